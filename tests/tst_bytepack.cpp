/*
 * Unit tests for the big-endian field writers and readers, the fixed-width text writer and the
 * bounded string copy. Each test writes into a buffer filled with a guard byte, with the field
 * placed KOffset bytes in. It then compares the returned width and the field bytes with an
 * expected hex string, and checks that no guard byte outside the field changed. Data-driven slots
 * add rows in their _data slot and fetch them by column name, so column names and types must agree
 * between each pair.
 */
#include "link/bytepack.h"

#include <QByteArray>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

enum class Field
{
    U8,
    U16,
    U32,
    Float
};

// Filler for every byte of a guarded buffer; a stray write shows up as a byte that no longer
// equals it.
constexpr uint8_t KGuard = 0xCC;
// Guard width on each side; the field starts at this index.
constexpr int KOffset = 4;

// A destination with guard bytes on both sides of the field at KOffset.
QByteArray guarded(int fieldSize)
{
    // Size is fieldSize plus KOffset on each side: a 4-byte field gives 12 bytes with the field at
    // indices 4 to 7, and fieldSize 0 gives 8 guard bytes and no field.
    return QByteArray(KOffset + fieldSize + KOffset, static_cast<char>(KGuard));
}

uint8_t* bytes(QByteArray& a)
{
    // The non-const data() detaches a shared QByteArray, so writes through this pointer reach only
    // this array.
    return reinterpret_cast<uint8_t*>(a.data());
}

// True when everything outside [KOffset, KOffset + fieldSize) still holds the guard byte.
bool guardsIntact(const QByteArray& a, int fieldSize)
{
    for (int i = 0; i < a.size(); ++i) {
        if (i >= KOffset && i < KOffset + fieldSize)
            continue;
        // Cast first: at() returns a char, which may be signed, so comparing it with KGuard
        // directly would give -52 against 204 and report a broken guard.
        if (static_cast<uint8_t>(a.at(i)) != KGuard)
            return false;
    }
    return true;
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    // memcpy reads the float's object representation without reading it through a pointer of
    // another type.
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// Lets QTest columns and QFETCH carry the Field enum.
Q_DECLARE_METATYPE(Field)

class TestBytePack : public QObject
{
    Q_OBJECT

private slots:
    void numberRoundTrip_data();
    void numberRoundTrip();
    void fieldsChainByReturnedWidth();
    void putText_data();
    void putText();
    void copyString_data();
    void copyString();
};

void TestBytePack::numberRoundTrip_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<float>("floatValue");
    QTest::addColumn<QByteArray>("wire");

    // For integer rows floatValue is unused and set to 0; for float rows value is unused and 0.
    // wire is the expected big-endian encoding, and its size is the width the put must return.
    QTest::newRow("u8 00") << Field::U8 << 0x00u << 0.0f << QByteArray::fromHex("00");
    QTest::newRow("u8 ff") << Field::U8 << 0xFFu << 0.0f << QByteArray::fromHex("ff");
    QTest::newRow("u16 0102") << Field::U16 << 0x0102u << 0.0f << QByteArray::fromHex("0102");
    QTest::newRow("u16 fffe") << Field::U16 << 0xFFFEu << 0.0f << QByteArray::fromHex("fffe");
    QTest::newRow("u16 8000") << Field::U16 << 0x8000u << 0.0f << QByteArray::fromHex("8000");
    // A small value in a 32-bit field must still fill all four bytes, leading zeros first: 0x0102
    // becomes 00 00 01 02.
    QTest::newRow("u32 00000102") << Field::U32 << 0x0102u << 0.0f << QByteArray::fromHex("00000102");
    QTest::newRow("u32 12345678") << Field::U32 << 0x12345678u << 0.0f << QByteArray::fromHex("12345678");
    QTest::newRow("u32 80000001") << Field::U32 << 0x80000001u << 0.0f << QByteArray::fromHex("80000001");
    QTest::newRow("u32 ffffffff") << Field::U32 << 0xFFFFFFFFu << 0.0f << QByteArray::fromHex("ffffffff");
    QTest::newRow("float 1.0 3f800000") << Field::Float << 0u << 1.0f << QByteArray::fromHex("3f800000");
    QTest::newRow("float -2.5 c0200000") << Field::Float << 0u << -2.5f << QByteArray::fromHex("c0200000");
    QTest::newRow("float 0.1 3dcccccd") << Field::Float << 0u << 0.1f << QByteArray::fromHex("3dcccccd");
    QTest::newRow("float -0.0 80000000") << Field::Float << 0u << -0.0f << QByteArray::fromHex("80000000");
}

void TestBytePack::numberRoundTrip()
{
    QFETCH(Field, field);
    QFETCH(quint32, value);
    QFETCH(float, floatValue);
    QFETCH(QByteArray, wire);

    // The buffer holds exactly the bytes the field should take, so a put that writes one byte too
    // many overwrites a guard byte.
    QByteArray buf = guarded(wire.size());
    uint8_t* p = bytes(buf) + KOffset;
    int width = 0;
    switch (field) {
    case Field::U8:
        width = putU8(p, static_cast<uint8_t>(value));
        break;
    case Field::U16:
        width = putU16BE(p, static_cast<uint16_t>(value));
        break;
    case Field::U32:
        width = putU32BE(p, value);
        break;
    case Field::Float:
        width = putFloatBE(p, floatValue);
        break;
    }
    // Callers add the returned width to their write position (as fieldsChainByReturnedWidth does),
    // so it must equal the encoded size.
    QCOMPARE(width, wire.size());
    QCOMPARE(buf.mid(KOffset, wire.size()).toHex(), wire.toHex());
    QVERIFY(guardsIntact(buf, wire.size()));

    // Read the expected bytes themselves, not only what the put left.
    const auto* w = reinterpret_cast<const uint8_t*>(wire.constData());
    switch (field) {
    case Field::U8:
        QCOMPARE(quint32(getU8(w)), value);
        break;
    case Field::U16:
        QCOMPARE(quint32(getU16BE(w)), value);
        break;
    case Field::U32:
        QCOMPARE(quint32(getU32BE(w)), value);
        break;
    case Field::Float:
        // By bits, so that -0.0 and 0.0 differ.
        QCOMPARE(floatBits(getFloatBE(w)), floatBits(floatValue));
        break;
    }
}

void TestBytePack::fieldsChainByReturnedWidth()
{
    QByteArray buf = guarded(15);
    uint8_t* p = bytes(buf) + KOffset;
    int pos = 0;
    // Widths add up to 1 + 2 + 4 + 4 + 4 = 15, each field starting where the previous return left
    // pos; the three-character text takes its full width of 4 with zero fill after it.
    pos += putU8(p + pos, 0x83);
    pos += putU16BE(p + pos, 0x0400);
    pos += putU32BE(p + pos, 0x00012000);
    pos += putFloatBE(p + pos, 1.0f);
    // The global putText is named with :: because the test class has a slot of the same name that
    // would hide it.
    pos += ::putText(p + pos, "ZIV", 4, 0);

    QCOMPARE(pos, 15);
    QCOMPARE(buf.mid(KOffset, 15).toHex(), QByteArray("83040000012000"
                                                      "3f800000"
                                                      "5a495600"));
    QVERIFY(guardsIntact(buf, 15));
}

void TestBytePack::putText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<quint8>("fill");
    QTest::addColumn<QByteArray>("field");

    // A text at least width long is cut to width bytes with no terminator; a shorter one is padded
    // with fill up to width.
    QTest::newRow("longer: only width chars, no terminator")
        << QByteArray("ABCDEFGH") << 4 << quint8(0x00) << QByteArray("ABCD");
    QTest::newRow("exact width: no terminator") << QByteArray("ABCD") << 4 << quint8(0x00) << QByteArray("ABCD");
    QTest::newRow("shorter: rest is fill") << QByteArray("AB") << 6 << quint8(0x20) << QByteArray("AB    ");
    QTest::newRow("shorter, zero fill terminates")
        << QByteArray("AB") << 4 << quint8(0x00) << QByteArray::fromHex("41420000");
    QTest::newRow("empty text: all fill") << QByteArray("") << 3 << quint8(0xFF) << QByteArray::fromHex("ffffff");
    // Width 0 gives an empty expected field, and guarded(0) is all guard, so any write at all
    // fails the guard check.
    QTest::newRow("width 0: nothing written") << QByteArray("AB") << 0 << quint8(0x20) << QByteArray();
}

void TestBytePack::putText()
{
    QFETCH(QByteArray, text);
    QFETCH(int, width);
    QFETCH(quint8, fill);
    QFETCH(QByteArray, field);

    QByteArray buf = guarded(width);
    // The return value must equal width in every row, whatever the text length.
    QCOMPARE(::putText(bytes(buf) + KOffset, text.constData(), width, fill), width);
    QCOMPARE(buf.mid(KOffset, width).toHex(), field.toHex());
    QVERIFY(guardsIntact(buf, width));
}

void TestBytePack::copyString_data()
{
    QTest::addColumn<QByteArray>("src");
    QTest::addColumn<QByteArray>("dst");

    // With n bytes of room the test expects n - 1 source bytes copied as they are and the last
    // byte set to zero: here 16 characters become 15 and a terminator.
    QTest::newRow("16 non-zero bytes, n=16: 15 chars and a terminator")
        << QByteArray("ZIV-R31 PROGRAMR") << QByteArray("ZIV-R31 PROGRAM\0", 16);
    QTest::newRow("n=1: only a terminator") << QByteArray("Z") << QByteArray("\0", 1);
    // An early zero does not stop the copy: the bytes after it up to n - 1 are copied too, and
    // only the last byte is forced to zero.
    QTest::newRow("short name: all n bytes copied, also past its zero")
        << QByteArray("AB\0XYZWQ", 8) << QByteArray("AB\0XYZW\0", 8);
}

void TestBytePack::copyString()
{
    QFETCH(QByteArray, src);
    QFETCH(QByteArray, dst);
    // n is the source length, so the copy gets exactly as much room as the source has bytes; the
    // call below uses the global copyString, not the slot of the same name.
    const int n = src.size();

    // Exactly n source bytes on the heap, so that reading past them is caught by the sanitizer.
    const std::vector<uint8_t> source(src.begin(), src.end());
    QByteArray buf = guarded(n);
    ::copyString(bytes(buf) + KOffset, source.data(), n);
    QCOMPARE(buf.mid(KOffset, n).toHex(), dst.toHex());
    QVERIFY(guardsIntact(buf, n));
}

QTEST_GUILESS_MAIN(TestBytePack)
#include "tst_bytepack.moc"
