/*
 * Tests the CRC singleton CCrc and its four lookup tables: an 8-bit, a reflected 16-bit, an
 * MSB-first 16-bit and a 32-bit kind, each with buffer, zero-terminated string and single-byte
 * update forms. The helpers map a Kind to the matching table or method, so each data-driven slot
 * runs the same checks for all four. Results are compared with published check values, with tables
 * regenerated bit by bit, and with each other: split buffers, byte steps and string forms must
 * give what one buffer pass gives. The tests expect the raw running value back and apply any final
 * XOR themselves.
 */
#include "link/crc.h"

#include <QByteArray>
#include <QtTest>

namespace {

enum class Kind
{
    Crc8,
    Crc16,
    Crc16Ccitt,
    Crc32
};

// The running value as the caller of each kind sees it: 8, 16 or 32 bits.
quint32 widthMask(Kind kind)
{
    switch (kind) {
    case Kind::Crc8:
        return 0xFF;
    case Kind::Crc16:
    case Kind::Crc16Ccitt:
        return 0xFFFF;
    case Kind::Crc32:
        break;
    }
    // Crc32 falls out of the switch to here, so every path returns without a default label.
    return 0xFFFFFFFF;
}

quint32 viaBuffer(Kind kind, quint32 crc, const void* data, uint32_t len)
{
    // Narrowing casts keep only the width of the kind; results widen back to quint32 for
    // comparison.
    const CCrc* c = CCrc::instance();
    switch (kind) {
    case Kind::Crc8:
        return c->crc8Update(static_cast<uint8_t>(crc), data, len);
    case Kind::Crc16:
        return c->crc16Update(static_cast<uint16_t>(crc), data, len);
    case Kind::Crc16Ccitt:
        return c->crc16CcittUpdate(static_cast<uint16_t>(crc), data, len);
    case Kind::Crc32:
        break;
    }
    return c->crc32Update(crc, data, len);
}

quint32 viaBuffer(Kind kind, quint32 crc, const QByteArray& data)
{
    return viaBuffer(kind, crc, data.constData(), static_cast<uint32_t>(data.size()));
}

quint32 viaString(Kind kind, quint32 crc, const char* text)
{
    const CCrc* c = CCrc::instance();
    switch (kind) {
    case Kind::Crc8:
        return c->crc8UpdateString(static_cast<uint8_t>(crc), text);
    case Kind::Crc16:
        return c->crc16UpdateString(static_cast<uint16_t>(crc), text);
    case Kind::Crc16Ccitt:
        return c->crc16CcittUpdateString(static_cast<uint16_t>(crc), text);
    case Kind::Crc32:
        break;
    }
    return c->crc32UpdateString(crc, text);
}

quint32 viaByte(Kind kind, quint32 crc, uint8_t byte)
{
    const CCrc* c = CCrc::instance();
    switch (kind) {
    case Kind::Crc8:
        return c->crc8UpdateByte(static_cast<uint8_t>(crc), byte);
    case Kind::Crc16:
        return c->crc16UpdateByte(static_cast<uint16_t>(crc), byte);
    case Kind::Crc16Ccitt:
        return c->crc16CcittUpdateByte(static_cast<uint16_t>(crc), byte);
    case Kind::Crc32:
        break;
    }
    return c->crc32UpdateByte(crc, byte);
}

// Call with 0 to 255 only; the tables are indexed directly.
quint32 tableEntry(Kind kind, int i)
{
    switch (kind) {
    case Kind::Crc8:
        return crc8Table[i];
    case Kind::Crc16:
        return crc16ReflectedTable[i];
    case Kind::Crc16Ccitt:
        return crc16MsbTable[i];
    case Kind::Crc32:
        break;
    }
    return crc32Table[i];
}

// Bitwise generation of each table, written independently of the shipped constants.
quint32 generatedEntry(Kind kind, quint32 i)
{
    quint32 c = 0;
    switch (kind) {
    case Kind::Crc8:
        // MSB-first 8-bit rule: shift left, XOR 0x07 when the top bit leaves. i = 1 reaches 0x80
        // after seven steps and the eighth gives 0x07, entry1 of its row; i = 2 gives 0x0E.
        c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80) ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
        break;
    case Kind::Crc16:
        // Reflected rule: shift right, XOR 0xA001 when the low bit leaves; i = 1 sets the low bit
        // on each of the eight steps and ends at 0xC0C1.
        c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        break;
    case Kind::Crc16Ccitt:
        // The index enters the top byte of the 16-bit register: i = 1 starts at 0x0100, reaches
        // 0x8000 after seven steps and the eighth gives 0x1021.
        c = i << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? ((c << 1) ^ 0x1021) & 0xFFFF : (c << 1) & 0xFFFF;
        break;
    case Kind::Crc32:
        // Same reflected rule with the 32-bit constant; no mask is needed, since right shifts
        // never widen the value.
        c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320 : c >> 1;
        break;
    }
    return c;
}

// Shared _data body for slots whose rows differ only in kind.
void addKindRows()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("crc8") << Kind::Crc8;
    QTest::newRow("crc16 reflected") << Kind::Crc16;
    QTest::newRow("crc16 0x1021") << Kind::Crc16Ccitt;
    QTest::newRow("crc32") << Kind::Crc32;
}

QByteArray allByteValues()
{
    // Bytes 0x00 to 0xFF in order, zero byte included, so rows using this input are checked only
    // through the buffer form.
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<char>(i);
    return bytes;
}

} // namespace

// Lets QTest columns and QFETCH carry the Kind enum.
Q_DECLARE_METATYPE(Kind)

class TestCrc : public QObject
{
    Q_OBJECT

private slots:
    void instanceIsOneObject();
    void knownAnswers_data();
    void knownAnswers();
    void tableFollowsGenerationRule_data();
    void tableFollowsGenerationRule();
    void splitFeedEqualsOnePass_data();
    void splitFeedEqualsOnePass();
    void byteStepEqualsBufferOfOneByte_data();
    void byteStepEqualsBufferOfOneByte();
    void stringFormsStopAtZeroByte_data();
    void stringFormsStopAtZeroByte();
    void emptyInputReturnsStartValue_data();
    void emptyInputReturnsStartValue();
};

void TestCrc::instanceIsOneObject()
{
    QVERIFY(CCrc::instance() != nullptr);
    // Two calls must yield the same pointer, so every helper works on one object.
    QCOMPARE(CCrc::instance(), CCrc::instance());
}

void TestCrc::knownAnswers_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("xorOut");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<quint32>("expected");

    const QByteArray check("123456789");
    const QByteArray all = allByteValues();

    // Check values of the published CRC catalogue.
    QTest::newRow("CRC-8/SMBUS check") << Kind::Crc8 << 0u << 0u << check << 0xF4u;
    QTest::newRow("CRC-16/ARC check") << Kind::Crc16 << 0u << 0u << check << 0xBB3Du;
    QTest::newRow("CRC-16/MODBUS check") << Kind::Crc16 << 0xFFFFu << 0u << check << 0x4B37u;
    QTest::newRow("CRC-16/XMODEM check") << Kind::Crc16Ccitt << 0u << 0u << check << 0x31C3u;
    QTest::newRow("CRC-16/CCITT-FALSE check") << Kind::Crc16Ccitt << 0xFFFFu << 0u << check << 0x29B1u;
    // Same input and start without the final XOR: 0x340BC6D9 ^ 0xFFFFFFFF = 0xCBF43926, the row
    // above, so the update methods must not invert the result themselves.
    QTest::newRow("CRC-32 check") << Kind::Crc32 << 0xFFFFFFFFu << 0xFFFFFFFFu << check << 0xCBF43926u;
    QTest::newRow("CRC-32/JAMCRC check") << Kind::Crc32 << 0xFFFFFFFFu << 0u << check << 0x340BC6D9u;

    // Computed once with Python's zlib.crc32.
    QTest::newRow("CRC-32 empty") << Kind::Crc32 << 0xFFFFFFFFu << 0xFFFFFFFFu << QByteArray() << 0x00000000u;
    QTest::newRow("CRC-32 \"a\"") << Kind::Crc32 << 0xFFFFFFFFu << 0xFFFFFFFFu << QByteArray("a") << 0xE8B7BE43u;
    QTest::newRow("CRC-32 bytes 00..FF") << Kind::Crc32 << 0xFFFFFFFFu << 0xFFFFFFFFu << all << 0x29058C73u;
    // The device image check: start 0x5555AAAA, no final inversion.
    QTest::newRow("image CRC-32 \"a\"") << Kind::Crc32 << 0x5555AAAAu << 0u << QByteArray("a") << 0x0CE34E92u;
    QTest::newRow("image CRC-32 bytes 00..FF") << Kind::Crc32 << 0x5555AAAAu << 0u << all << 0x6437309Eu;

    // Computed once with Python's binascii.crc_hqx (start 0 is XMODEM, 0xFFFF is CCITT-FALSE).
    QTest::newRow("CRC-16/XMODEM empty") << Kind::Crc16Ccitt << 0u << 0u << QByteArray() << 0x0000u;
    QTest::newRow("CRC-16/XMODEM \"a\"") << Kind::Crc16Ccitt << 0u << 0u << QByteArray("a") << 0x7C87u;
    QTest::newRow("CRC-16/XMODEM bytes 00..FF") << Kind::Crc16Ccitt << 0u << 0u << all << 0x7E55u;
    QTest::newRow("CRC-16/CCITT-FALSE \"a\"") << Kind::Crc16Ccitt << 0xFFFFu << 0u << QByteArray("a") << 0x9D77u;
    QTest::newRow("CRC-16/CCITT-FALSE bytes 00..FF") << Kind::Crc16Ccitt << 0xFFFFu << 0u << all << 0x3FBDu;
}

void TestCrc::knownAnswers()
{
    QFETCH(Kind, kind);
    QFETCH(quint32, start);
    QFETCH(quint32, xorOut);
    QFETCH(QByteArray, input);
    QFETCH(quint32, expected);

    // xorOut is applied here, outside the library call, because the methods return the running
    // value.
    QCOMPARE(viaBuffer(kind, start, input) ^ xorOut, expected);

    // QByteArray keeps a terminator after its data, so inputs without a zero byte double as text.
    if (!input.contains('\0'))
        QCOMPARE(viaString(kind, start, input.constData()) ^ xorOut, expected);
}

void TestCrc::tableFollowsGenerationRule_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<quint32>("entry1");
    QTest::addColumn<quint32>("entry2");
    // Entries 1 and 2 are pinned by value, so a generator that erred the same way as a table would
    // still fail.
    QTest::newRow("crc8Table") << Kind::Crc8 << 0x07u << 0x0Eu;
    QTest::newRow("crc16ReflectedTable") << Kind::Crc16 << 0xC0C1u << 0xC181u;
    QTest::newRow("crc16MsbTable") << Kind::Crc16Ccitt << 0x1021u << 0x2042u;
    QTest::newRow("crc32Table") << Kind::Crc32 << 0x77073096u << 0xEE0E612Cu;
}

void TestCrc::tableFollowsGenerationRule()
{
    QFETCH(Kind, kind);
    QFETCH(quint32, entry1);
    QFETCH(quint32, entry2);

    QCOMPARE(tableEntry(kind, 0), 0u);
    QCOMPARE(tableEntry(kind, 1), entry1);
    QCOMPARE(tableEntry(kind, 2), entry2);
    // All 256 entries are compared, with the index and both values in the failure message.
    for (int i = 0; i < 256; ++i) {
        const quint32 actual = tableEntry(kind, i);
        const quint32 wanted = generatedEntry(kind, static_cast<quint32>(i));
        QVERIFY2(actual == wanted,
                 qPrintable(
                     QStringLiteral("entry %1 is 0x%2, rule gives 0x%3").arg(i).arg(actual, 0, 16).arg(wanted, 0, 16)));
    }
}

void TestCrc::splitFeedEqualsOnePass_data()
{
    addKindRows();
}

void TestCrc::splitFeedEqualsOnePass()
{
    QFETCH(Kind, kind);

    // Zero bytes and high-bit bytes included, so that neither is special-cased.
    const QByteArray data = QByteArray::fromHex("00ff0180c35a7e3c00a5deadbeef7f01fe20");
    // One 32-bit start masked to the kind: 0xAA for crc8, 0xAAAA for the 16-bit kinds.
    const quint32 start = 0x5555AAAAu & widthMask(kind);
    const quint32 whole = viaBuffer(kind, start, data);

    // Split runs from 0 to size inclusive, so an empty first and an empty second part are both
    // covered; the first result fed in as the start must continue the same computation.
    for (int split = 0; split <= data.size(); ++split) {
        const quint32 first = viaBuffer(kind, start, data.constData(), static_cast<uint32_t>(split));
        const quint32 second =
            viaBuffer(kind, first, data.constData() + split, static_cast<uint32_t>(data.size() - split));
        QVERIFY2(second == whole, qPrintable(QStringLiteral("split at %1").arg(split)));
    }
}

void TestCrc::byteStepEqualsBufferOfOneByte_data()
{
    addKindRows();
}

void TestCrc::byteStepEqualsBufferOfOneByte()
{
    QFETCH(Kind, kind);

    // Starts wider than the kind are masked, so 0xFFFFFFFF becomes 0xFF for crc8 and some starts
    // repeat, which only repeats checks.
    const quint32 starts[] = {0u, 0x55u, 0xFFFFu, 0x5555AAAAu, 0xFFFFFFFFu};
    for (quint32 start : starts) {
        start &= widthMask(kind);
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<uint8_t>(b);
            // A one-byte buffer is the reference; every start and byte pair must agree.
            QVERIFY2(viaByte(kind, start, byte) == viaBuffer(kind, start, &byte, 1),
                     qPrintable(QStringLiteral("start 0x%1, byte 0x%2").arg(start, 0, 16).arg(b, 0, 16)));
        }
    }
}

void TestCrc::stringFormsStopAtZeroByte_data()
{
    addKindRows();
}

void TestCrc::stringFormsStopAtZeroByte()
{
    QFETCH(Kind, kind);
    const quint32 start = 0xFFFFFFFFu & widthMask(kind);

    const char text[] = {'a', 'b', '\0', 'c', 'd', '\0'};
    // The string form must stop at the first zero and give what the two bytes 'a', 'b' give.
    QCOMPARE(viaString(kind, start, text), viaBuffer(kind, start, "ab", 2));
    // The bytes after the zero would change the value if they were read.
    QVERIFY(viaString(kind, start, text) != viaBuffer(kind, start, text, 5));

    // One character, also above 0x7F where a plain char is negative.
    for (int b = 1; b < 256; ++b) {
        // b starts at 1 because a zero byte would make an empty string, not a one-character one.
        const char one[] = {static_cast<char>(b), '\0'};
        const auto byte = static_cast<uint8_t>(b);
        QVERIFY2(viaString(kind, start, one) == viaBuffer(kind, start, &byte, 1),
                 qPrintable(QStringLiteral("character 0x%1").arg(b, 0, 16)));
    }
}

void TestCrc::emptyInputReturnsStartValue_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("crc8") << Kind::Crc8 << 0xA7u << 0xA7u;
    QTest::newRow("crc16 reflected") << Kind::Crc16 << 0x1234u << 0x1234u;
    QTest::newRow("crc16 0x1021") << Kind::Crc16Ccitt << 0x1234u << 0x1234u;
    QTest::newRow("crc32") << Kind::Crc32 << 0x89ABCDEFu << 0x89ABCDEFu;
}

void TestCrc::emptyInputReturnsStartValue()
{
    QFETCH(Kind, kind);
    QFETCH(quint32, start);
    QFETCH(quint32, expected);

    const char data[] = "xyz";
    // Length 0 with a valid pointer, and "" for the string form: both must read nothing and return
    // the start unchanged.
    QCOMPARE(viaBuffer(kind, start, data, 0), expected);
    QCOMPARE(viaString(kind, start, ""), expected);
}

QTEST_GUILESS_MAIN(TestCrc)
#include "tst_crc.moc"
