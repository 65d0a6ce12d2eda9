#ifndef ZIV_JOBS_FLASHINFO_H
#define ZIV_JOBS_FLASHINFO_H

#include <cstdint>

// One chip the programmer can work on. Rows are constant for the whole run and
// are passed around as const TFlashInfo*.
struct TFlashInfo
{
    const char* brand;     // chip maker as shown to the user
    uint32_t id;           // 24-bit JEDEC id: manufacturer, memory type, capacity; 0 ends the table
    const char* name;      // the maker's part number
    uint32_t sectorSize;   // erase sector size in bytes
    uint32_t sectorCount;  // number of erase sectors
    uint32_t pageSize;     // program page size in bytes
    int32_t sizeKiB;       // capacity in KiB
    uint32_t eraseTime;    // longest whole-chip erase, in seconds
    double voltage;        // supply voltage in volts
    const char* imageFile; // device-side image in ":/asset/"
};

// The chip table, ended by a row whose fields are all zero.
extern const TFlashInfo flashInfoTable[];

// The row Detect starts with before any chip is known; not part of the table.
extern const TFlashInfo genericFlashInfo;

#endif
