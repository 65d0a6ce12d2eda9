#ifndef ZIV_LINK_SLEEP_H
#define ZIV_LINK_SLEEP_H

#include <cstdint>

// Blocks the calling thread for at least the given time.
void sleepMilliseconds(uint32_t ms);

#endif
