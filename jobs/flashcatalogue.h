#ifndef ZIV_JOBS_FLASHCATALOGUE_H
#define ZIV_JOBS_FLASHCATALOGUE_H

#include "jobs/flashinfo.h"

#include <cstdint>
#include <set>
#include <string>

// The brand and chip-name lists of flashInfoTable and its lookups. One object
// exists, built during static initialisation. Strings compare byte by byte as
// unsigned codes, so upper case sorts before lower case.
class CFlashCatalogue
{
public:
    CFlashCatalogue(const CFlashCatalogue&) = delete;
    CFlashCatalogue& operator=(const CFlashCatalogue&) = delete;

    // The catalogue; never null.
    static CFlashCatalogue* instance();

    // The first row with this brand and name, or null; a null argument matches nothing.
    const TFlashInfo* findDevice(const char* brand, const char* name) const;
    // The first row with this JEDEC id, or null; 0 is never found.
    const TFlashInfo* findDeviceById(uint32_t id) const;
    // The largest capacity of the table, in bytes.
    int32_t maxFlashSize() const;
    // Fills iDevices with the chip names of brand; an unknown or null brand leaves it empty.
    void selectBrand(const char* brand);

    // Every brand of the table once.
    std::set<std::string> iBrands;
    // The chip names of the brand given to the last selectBrand.
    std::set<std::string> iDevices;

private:
    CFlashCatalogue();

    static CFlashCatalogue sInstance;
};

#endif
