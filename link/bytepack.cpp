/*
 * Packs and unpacks big-endian integers, floats and fixed-width text at raw byte pointers whose
 * room the caller guarantees. Floats travel as their 32-bit pattern, moved with memcpy rather than
 * through a cast pointer.
 */
#include "link/bytepack.h"

#include <cstring>

int putU8(uint8_t* p, uint8_t value)
{
    p[0] = value;
    return 1;
}

int putU16BE(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
    return 2;
}

int putU32BE(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
    return 4;
}

int putFloatBE(uint8_t* p, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return putU32BE(p, bits);
}

// Example: text "AB", width 4, fill 0x20 gives 41 42 20 20 and returns 4; text longer than width
// is cut at width bytes.
int putText(uint8_t* p, const char* text, int32_t width, uint8_t fill)
{
    std::memset(p, fill, static_cast<size_t>(width));
    const size_t n = strnlen(text, static_cast<size_t>(width));
    std::memcpy(p, text, n);
    return width;
}

uint8_t getU8(const uint8_t* p)
{
    return p[0];
}

uint16_t getU16BE(const uint8_t* p)
{
    // High byte first: bytes 0x12 0x34 give 0x1234.
    return static_cast<uint16_t>(p[0] * 256 + p[1]);
}

uint32_t getU32BE(const uint8_t* p)
{
    // Byte 0 is the most significant: 0x01 0x02 0x03 0x04 give 0x01020304.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

float getFloatBE(const uint8_t* p)
{
    const uint32_t bits = getU32BE(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void copyString(void* dst, const void* src, int32_t n)
{
    std::memcpy(dst, src, static_cast<size_t>(n));
    static_cast<uint8_t*>(dst)[n - 1] = 0;
}
