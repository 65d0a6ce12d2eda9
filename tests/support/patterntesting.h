#ifndef ZIV_TESTS_PATTERNTESTING_H
#define ZIV_TESTS_PATTERNTESTING_H

// The bytes the tests write, read and compare.

#include <QByteArray>

#include <cstdint>

namespace ziv_test {

// Reproducible bytes without a period a misplaced block could hide in: the top
// byte of each step of a 32-bit linear congruential generator (Numerical
// Recipes' constants) started from the seed, so that digest tables can be
// computed from the same rule outside the program. Different seeds give
// different bytes.
inline QByteArray pattern(int aSize, uint32_t aSeed = 1)
{
    QByteArray bytes(aSize, '\0');
    uint32_t x = aSeed * 0x9E3779B9u;
    for (int i = 0; i < aSize; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

} // namespace ziv_test

#endif
