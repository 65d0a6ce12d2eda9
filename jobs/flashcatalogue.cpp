/*
 * Walks flashInfoTable up to its first row whose id is 0. The constructor collects every brand
 * into iBrands once. The lookups scan the table again on each call, and selectBrand refills
 * iDevices for callers to read afterwards.
 */
#include "jobs/flashcatalogue.h"

#include <cstring>

CFlashCatalogue CFlashCatalogue::sInstance;

CFlashCatalogue::CFlashCatalogue()
{
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row)
        iBrands.insert(row->brand);
}

CFlashCatalogue* CFlashCatalogue::instance()
{
    return &sInstance;
}

const TFlashInfo* CFlashCatalogue::findDevice(const char* brand, const char* name) const
{
    if (!brand || !name)
        return nullptr;
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        if (std::strcmp(row->brand, brand) == 0 && std::strcmp(row->name, name) == 0)
            return row;
    }
    return nullptr;
}

const TFlashInfo* CFlashCatalogue::findDeviceById(uint32_t id) const
{
    if (id == 0)
        return nullptr;
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        if (row->id == id)
            return row;
    }
    return nullptr;
}

int32_t CFlashCatalogue::maxFlashSize() const
{
    int32_t sizeKiB = 0;
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        if (row->sizeKiB > sizeKiB)
            sizeKiB = row->sizeKiB;
    }
    // Converts KiB to bytes: a largest row of 32768 KiB gives 33554432, and a table with no rows
    // gives 0.
    return sizeKiB << 10;
}

void CFlashCatalogue::selectBrand(const char* brand)
{
    // Cleared before the null check, so a null or unmatched brand leaves no names from an earlier
    // call.
    iDevices.clear();
    if (!brand)
        return;
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        if (std::strcmp(row->brand, brand) == 0)
            iDevices.insert(row->name);
    }
}
