#ifndef ZIV_LINK_CRC_H
#define ZIV_LINK_CRC_H

#include <cstdint>

// Table-driven CRCs. Start values and final inversions are the caller's:
// each member takes the running value and returns the new one.
class CCrc
{
public:
    // The one global object; every CRC call goes through it.
    static CCrc* instance();

    // CRC-8, polynomial 0x07, most significant bit first (CRC-8/SMBUS from 0).
    uint8_t crc8UpdateByte(uint8_t crc, uint8_t byte) const;
    uint8_t crc8Update(uint8_t crc, const void* data, uint32_t len) const;
    uint8_t crc8UpdateString(uint8_t crc, const char* text) const;

    // Reflected CRC-16, polynomial 0xA001 (CRC-16/ARC from 0).
    uint16_t crc16UpdateByte(uint16_t crc, uint8_t byte) const;
    uint16_t crc16Update(uint16_t crc, const void* data, uint32_t len) const;
    uint16_t crc16UpdateString(uint16_t crc, const char* text) const;

    // CRC-16, polynomial 0x1021, most significant bit first (CRC-16/XMODEM from 0).
    uint16_t crc16CcittUpdateByte(uint16_t crc, uint8_t byte) const;
    uint16_t crc16CcittUpdate(uint16_t crc, const void* data, uint32_t len) const;
    uint16_t crc16CcittUpdateString(uint16_t crc, const char* text) const;

    // Reflected CRC-32, polynomial 0xEDB88320 (standard CRC-32 from 0xFFFFFFFF, inverted).
    uint32_t crc32UpdateByte(uint32_t crc, uint8_t byte) const;
    uint32_t crc32Update(uint32_t crc, const void* data, uint32_t len) const;
    uint32_t crc32UpdateString(uint32_t crc, const char* text) const;
};

// The four look-up tables, exposed so that they can be checked against their generation rule.
extern const uint8_t crc8Table[256];
extern const uint16_t crc16ReflectedTable[256];
extern const uint16_t crc16MsbTable[256];
extern const uint32_t crc32Table[256];

#endif
