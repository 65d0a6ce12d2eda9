/*
 * Sleeps through the standard library's thread sleep, in whole milliseconds.
 */
#include "link/sleep.h"

#include <chrono>
#include <thread>

void sleepMilliseconds(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
