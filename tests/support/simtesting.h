#ifndef ZIV_TESTS_SIMTESTING_H
#define ZIV_TESTS_SIMTESTING_H

// Helpers for the tests that run jobs on the simulated programmer.

#include "jobs/flashinfo.h"
#include "tests/support/simprogrammer.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace ziv_test {

// Commands of a clean preparation: identify, clear, seven image blocks, verify, start, identify.
inline const QByteArray KPrepare = QByteArray::fromHex("008182828282828282838400");

// The catalogue row of the chip with this name; null when there is none.
inline const TFlashInfo* row(const char* aName)
{
    for (const TFlashInfo* r = flashInfoTable; r->id != 0; ++r) {
        if (std::strcmp(r->name, aName) == 0)
            return r;
    }
    return nullptr;
}

// The codes of the commands the simulator received, in order, as bytes.
inline QByteArray codes(const CSimProgrammer& aSim)
{
    QByteArray out;
    for (uint8_t code : aSim.commandCodes())
        out.append(static_cast<char>(code));
    return out;
}

} // namespace ziv_test

#endif
