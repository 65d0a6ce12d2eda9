#ifndef ZIV_LINK_BYTEPACK_H
#define ZIV_LINK_BYTEPACK_H

#include <cstdint>

// Big-endian packing into byte arrays that have room. Every put returns the
// number of bytes it wrote, so payloads are built field by field.

int putU8(uint8_t* p, uint8_t value);
int putU16BE(uint8_t* p, uint16_t value);
int putU32BE(uint8_t* p, uint32_t value);
int putFloatBE(uint8_t* p, float value);
// Fills width bytes with fill, then copies at most width characters of text; adds no terminator of its own.
int putText(uint8_t* p, const char* text, int32_t width, uint8_t fill);

uint8_t getU8(const uint8_t* p);
uint16_t getU16BE(const uint8_t* p);
uint32_t getU32BE(const uint8_t* p);
float getFloatBE(const uint8_t* p);

// Copies n bytes and zeroes dst[n-1], so a fixed-width name field always ends in a terminator.
void copyString(void* dst, const void* src, int32_t n);

#endif
