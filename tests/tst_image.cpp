/*
 * Tests CProgrammer::loadImageFile on files made of a 16-byte header followed by payload bytes.
 * The header is the three bytes "ZIV", a variant byte, then a big-endian data size, check value
 * and CRC. The helpers build headers byte by byte, so one field at a time can be made wrong while
 * the others stay valid, and each row is written to its own file in a temporary directory. Most
 * tests load a carried resource image first, then the file under test, and compare iImageSize,
 * iImageCheck, iLastError and all KImageMax bytes of iImage, so either a reset or a kept earlier
 * image shows. A refused file is expected to leave size 0, check 0xFFFF and whatever payload was
 * already read, padded with 0xFF, while a path that does not exist leaves the earlier image as it
 * was.
 */
#include "link/crc.h"
#include "link/programmer.h"
#include "tests/support/patterntesting.h"

#include <QCryptographicHash>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstdint>

// Payload bytes; the carried images hold other filler, so that leftovers of an earlier load show.
using ziv_test::pattern;

namespace {

// Seed for every CRC here; rejected_data expects a CRC seeded with 0xFFFFFFFF, or inverted
// afterwards, to be refused, so files must use this seed with no final inversion.
constexpr uint32_t KCrcStart = 0x5555AAAA;
// Header length: three signature bytes, one variant byte and three 4-byte fields, 3 + 1 + 12 = 16.
constexpr int KHeader = 16;
// Payload length of both carried images, 3584 = 7 × 512, a size the accepted rows treat as valid.
constexpr int KCarriedSize = 3584;

// Writes the most significant byte first; each cast keeps the low 8 bits of the shifted value, so
// 3584 (0x00000E00) becomes 00 00 0E 00.
void appendU32BE(QByteArray& out, uint32_t value)
{
    out.append(static_cast<char>(value >> 24));
    out.append(static_cast<char>(value >> 16));
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value));
}

// Reverse of appendU32BE for the four bytes starting at at; the caller must leave at least four
// bytes there.
uint32_t readU32BE(const QByteArray& bytes, int at)
{
    uint32_t value = 0;
    // Each byte goes through uint8_t first, because a char holding 0xFF would otherwise widen to a
    // negative value and set every high bit when ORed in.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// CRC over the whole array as given, seeded with KCrcStart; rows that need a CRC of only part of a
// file pass a shorter array.
uint32_t imageCrc(const QByteArray& payload)
{
    return CCrc::instance()->crc32Update(KCrcStart, payload.constData(), static_cast<uint32_t>(payload.size()));
}

QByteArray rawImage(const QByteArray& data, uint32_t dataSize, uint32_t checkValue, uint32_t crc, char variant = 0x01,
                    const char* signature = "ZIV")
{
    QByteArray bytes(signature, 3);
    bytes.append(variant);
    appendU32BE(bytes, dataSize);
    appendU32BE(bytes, checkValue);
    appendU32BE(bytes, crc);
    return bytes + data;
}

// A well-formed image whose CRC covers all of data.
QByteArray image(const QByteArray& data, uint32_t dataSize, uint32_t checkValue = 0x1234)
{
    return rawImage(data, dataSize, checkValue, imageCrc(data));
}

// Copies the whole KImageMax-byte buffer, not just iImageSize bytes, so filler past the loaded
// part is compared too.
QByteArray imageBytes(const CProgrammer& programmer)
{
    return QByteArray(reinterpret_cast<const char*>(programmer.iImage), CProgrammer::KImageMax);
}

// What iImage must hold: the payload bytes read, then 0xFF up to the end.
QByteArray filledImage(const QByteArray& read)
{
    // read must not be longer than KImageMax; for 3584 bytes read, the remaining KImageMax - 3584
    // bytes are 0xFF.
    return read + QByteArray(CProgrammer::KImageMax - read.size(), '\xFF');
}

} // namespace

class TestImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void carriedImages_data();
    void carriedImages();

    void missingPath_data();
    void missingPath();

    void accepted_data();
    void accepted();

    void rejected_data();
    void rejected();

    void unopenable();

private:
    QString writeFile(const QByteArray& bytes);
    // Loads spi-generic.ziv first, so that a later reset or a kept image can be told apart.
    void preload(CProgrammer& programmer);

    // Holds every file that writeFile makes during the run; QTemporaryDir removes it when
    // destroyed.
    QTemporaryDir iDir;
    // Pre-incremented for each file, so names run image1.ziv, image2.ziv and so on, and no row
    // reuses an earlier file.
    int iFileCount = 0;
};

void TestImage::initTestCase()
{
    // Every data-driven test writes into iDir, so a directory that could not be made stops the run
    // here with its error text.
    QVERIFY2(iDir.isValid(), qPrintable(iDir.errorString()));
}

QString TestImage::writeFile(const QByteArray& bytes)
{
    const QString path = iDir.filePath(QStringLiteral("image%1.ziv").arg(++iFileCount));
    QFile file(path);
    // A short write counts as a failure too; qFatal ends the whole process instead of letting a
    // row load a truncated file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestImage::preload(CProgrammer& programmer)
{
    QCOMPARE(programmer.loadImageFile(QStringLiteral(":/asset/spi-generic.ziv")), 1);
    QCOMPARE(programmer.iImageSize, uint32_t(KCarriedSize));
}

void TestImage::carriedImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<char>("variant");
    QTest::addColumn<uint32_t>("checkValue");
    QTest::addColumn<uint32_t>("crc");
    QTest::addColumn<QByteArray>("md5");

    // Header values and digests of the committed files, from tools/make_images.py, zlib and md5sum.
    QTest::newRow("spi-generic.ziv") << QStringLiteral("spi-generic.ziv") << char(0x01) << uint32_t(0x00004A71)
                                     << uint32_t(0x5BD7D9C2) << QByteArray("319c20b91cfca43ff44243a0d1891e39");
    QTest::newRow("spi-sst.ziv") << QStringLiteral("spi-sst.ziv") << char(0x02) << uint32_t(0x0000B3C5)
                                 << uint32_t(0x6F14E181) << QByteArray("2f84ebeb8c14a0156e8eeb8d6d1c9043");
}

// Checks a carried image against a stored MD5, its header fields against the row and its CRC
// against one recomputed, then loads it both from the resource path and from the committed file.
void TestImage::carriedImages()
{
    QFETCH(QString, name);
    QFETCH(char, variant);
    QFETCH(uint32_t, checkValue);
    QFETCH(uint32_t, crc);
    QFETCH(QByteArray, md5);

    const QString resourcePath = QStringLiteral(":/asset/") + name;
    // The resource must be stored uncompressed; this is checked first, so a build that compresses
    // it fails here with a clear cause.
    QCOMPARE(QResource(resourcePath).compressionAlgorithm(), QResource::NoCompression);

    QFile resource(resourcePath);
    QVERIFY(resource.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();
    QCOMPARE(bytes.size(), KHeader + KCarriedSize);
    QCOMPARE(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(), md5);

    QCOMPARE(bytes.left(3), QByteArray("ZIV"));
    QCOMPARE(bytes.at(3), variant);
    QCOMPARE(readU32BE(bytes, 4), uint32_t(KCarriedSize));
    QCOMPARE(readU32BE(bytes, 8), checkValue);
    // The check value must fit in 16 bits, because iImageCheck keeps only the low 16.
    QCOMPARE(checkValue >> 16, 0u);
    QCOMPARE(readU32BE(bytes, 12), crc);
    const QByteArray data = bytes.mid(KHeader);
    QCOMPARE(imageCrc(data), crc);

    // The committed source file, by its plain path, is what the resource carries.
    const QString committed = QFINDTESTDATA(QStringLiteral("../resources/asset/") + name);
    QVERIFY(!committed.isEmpty());
    QFile file(committed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);

    for (const QString& path : {resourcePath, committed}) {
        CProgrammer programmer;
        QCOMPARE(programmer.loadImageFile(path), 1);
        QCOMPARE(programmer.iImageSize, uint32_t(KCarriedSize));
        QCOMPARE(programmer.iImageCheck, uint16_t(checkValue & 0xFFFF));
        QCOMPARE(imageBytes(programmer), filledImage(data));
    }
}

void TestImage::missingPath_data()
{
    QTest::addColumn<bool>("resource");

    QTest::newRow("file path") << false;
    QTest::newRow("resource path") << true;
}

// This test preloads spi-sst.ziv, not the image that preload gives. A missing file returns -1,
// names the path in iLastError and leaves size, check and every buffer byte unchanged.
void TestImage::missingPath()
{
    QFETCH(bool, resource);
    const QString path = resource ? QStringLiteral(":/asset/spi-missing.ziv") : iDir.filePath("missing/none.ziv");

    CProgrammer programmer;
    QCOMPARE(programmer.loadImageFile(QStringLiteral(":/asset/spi-sst.ziv")), 1);
    const uint16_t check = programmer.iImageCheck;
    const QByteArray loaded = imageBytes(programmer);

    QCOMPARE(programmer.loadImageFile(path), -1);
    QCOMPARE(programmer.iLastError, QStringLiteral("Fail to load image file. %1 not found.").arg(path));
    QCOMPARE(programmer.iImageSize, uint32_t(KCarriedSize));
    QCOMPARE(programmer.iImageCheck, check);
    QCOMPARE(imageBytes(programmer), loaded);
}

// The variant byte and the high 16 bits of the check value are not checked. A data size of zero,
// or one below the payload, is kept as it stands, while every payload byte read still lands in
// iImage.
void TestImage::accepted_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<uint16_t>("check");
    QTest::addColumn<QByteArray>("read");

    const QByteArray p3584 = pattern(3584);
    for (const char variant : {'\x00', 'V', '\xFF'})
        QTest::addRow("variant 0x%02x", static_cast<uint8_t>(variant))
            << rawImage(p3584, 3584, 0x0000BEEF, imageCrc(p3584), variant) << uint32_t(3584) << uint16_t(0xBEEF)
            << p3584;
    QTest::newRow("check value high bits ignored")
        << image(p3584, 3584, 0xABCD1234) << uint32_t(3584) << uint16_t(0x1234) << p3584;
    // Data size 0 still loads all 3584 payload bytes; only iImageSize becomes 0.
    QTest::newRow("data size 0") << image(p3584, 0) << uint32_t(0) << uint16_t(0x1234) << p3584;
    QTest::newRow("data size 0, header only")
        << image(QByteArray(), 0, 0x00000001) << uint32_t(0) << uint16_t(0x0001) << QByteArray();
    QTest::newRow("data size below payload") << image(p3584, 512) << uint32_t(512) << uint16_t(0x1234) << p3584;
    QTest::newRow("one block") << image(pattern(512), 512) << uint32_t(512) << uint16_t(0x1234) << pattern(512);

    const QByteArray p8192 = pattern(8192);
    QTest::newRow("8192 bytes") << image(p8192, 8192) << uint32_t(8192) << uint16_t(0x1234) << p8192;

    // Bytes past the first 8192 are neither read nor covered by the CRC.
    const QByteArray p9000 = pattern(9000);
    // 9000 - 8192 = 808 bytes are left over, and the read column shows iImage holds exactly the
    // first 8192.
    QTest::newRow("9000 bytes, CRC of the first 8192")
        << rawImage(p9000, 8192, 0x1234, imageCrc(p8192)) << uint32_t(8192) << uint16_t(0x1234) << p8192;
    QTest::newRow("9000 bytes, data size 4096")
        << rawImage(p9000, 4096, 0x1234, imageCrc(p8192)) << uint32_t(4096) << uint16_t(0x1234) << p8192;
}

// Each row starts from the preloaded image, so size, check and buffer must all come from the new
// file.
void TestImage::accepted()
{
    QFETCH(QByteArray, file);
    QFETCH(uint32_t, size);
    QFETCH(uint16_t, check);
    QFETCH(QByteArray, read);

    CProgrammer programmer;
    preload(programmer);
    QCOMPARE(programmer.loadImageFile(writeFile(file)), 1);
    QCOMPARE(programmer.iImageSize, size);
    QCOMPARE(programmer.iImageCheck, check);
    QCOMPARE(imageBytes(programmer), filledImage(read));
}

// Rows are grouped by the message they expect; "payload missing" and "data size 512, header only"
// together show that the CRC is checked before the data size.
void TestImage::rejected_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    // Payload bytes that the failed load has already put into iImage.
    QTest::addColumn<QByteArray>("read");

    const QString headerSize = QStringLiteral("Fail to load image file. Invalid header size.");
    const QString signature = QStringLiteral("Fail to load image file. Invalid header signature.");
    const QString crc = QStringLiteral("Fail to load image file. Invalid header CRC.");
    const QString dataSize = QStringLiteral("Fail to load image file. Invalid data size.");

    const QByteArray p3584 = pattern(3584);
    const QByteArray good = image(p3584, 3584);

    // With fewer than 16 bytes, including none, nothing is copied, so the read column is empty.
    QTest::newRow("empty file") << QByteArray() << headerSize << QByteArray();
    QTest::newRow("15 bytes") << good.left(15) << headerSize << QByteArray();

    // Signature rows keep a valid size and CRC, so only the first three bytes are wrong; the match
    // is case-sensitive, and a 'V' or 0xFF in byte 3 does not count toward it.
    QTest::newRow("zIV") << QByteArray("zIV") + good.mid(3) << signature << QByteArray();
    QTest::newRow("ZIX") << QByteArray("ZIX") + good.mid(3) << signature << QByteArray();
    QTest::newRow("ZI NUL") << rawImage(p3584, 3584, 0x1234, imageCrc(p3584), 'V', "ZI\0") << signature << QByteArray();
    QTest::newRow("XIV, byte 3 'V'") << rawImage(p3584, 3584, 0x1234, imageCrc(p3584), 'V', "XIV") << signature
                                     << QByteArray();
    QTest::newRow("ZIW, byte 3 0xFF") << rawImage(p3584, 3584, 0x1234, imageCrc(p3584), '\xFF', "ZIW") << signature
                                      << QByteArray();

    // Bit 0 is the low bit of file byte 16, and bit 28671 is the top bit (0x80) of file byte 3599.
    // The flipped payload is in iImage already, since it is copied before the CRC is checked.
    for (const int bit : {0, 3584 * 8 - 1}) {
        QByteArray flipped = good;
        flipped[KHeader + bit / 8] = static_cast<char>(flipped.at(KHeader + bit / 8) ^ (1 << (bit % 8)));
        QTest::addRow("payload bit %d flipped", bit) << flipped << crc << flipped.mid(KHeader);
    }
    // Near misses of the right CRC: inverted, byte-swapped, and seeded with 0xFFFFFFFF instead of
    // KCrcStart.
    QTest::newRow("CRC with final inversion") << rawImage(p3584, 3584, 0x1234, ~imageCrc(p3584)) << crc << p3584;
    QTest::newRow("CRC little-endian") << rawImage(p3584, 3584, 0x1234, qbswap(imageCrc(p3584))) << crc << p3584;
    QTest::newRow("CRC from 0xFFFFFFFF") << rawImage(p3584, 3584, 0x1234,
                                                     CCrc::instance()->crc32Update(0xFFFFFFFF, p3584.constData(), 3584))
                                         << crc << p3584;
    // Header alone with data size 3584: the header's CRC no longer matches zero payload bytes, and
    // the CRC error wins over the size error.
    QTest::newRow("payload missing") << good.left(KHeader) << crc << QByteArray();

    QTest::newRow("data size above payload") << image(p3584, 4096) << dataSize << p3584;
    QTest::newRow("data size 3585") << image(p3584, 3585) << dataSize << p3584;
    // 3585 fits inside a 4096-byte payload and 511 is small, yet both are refused: sizes that are
    // not multiples of 512 fail on their own.
    QTest::newRow("data size 3585 within payload") << image(pattern(4096), 3585) << dataSize << pattern(4096);
    QTest::newRow("data size 511") << image(p3584, 511) << dataSize << p3584;
    QTest::newRow("data size 0xFFFFFE00") << image(p3584, 0xFFFFFE00) << dataSize << p3584;
    // Byte-swapped 3584 reads as 0x000E0000, 917504, a multiple of 512 that is far above the
    // payload.
    QTest::newRow("data size little-endian") << image(p3584, qbswap(uint32_t(3584))) << dataSize << p3584;
    // The CRC of no bytes matches here, so the size 512 fails on the data size rule instead.
    QTest::newRow("data size 512, header only") << image(QByteArray(), 512) << dataSize << QByteArray();

    const QByteArray p9000 = pattern(9000);
    const QByteArray p8192 = p9000.left(8192);
    // Only 8192 bytes are read, so a CRC over all 9000 never matches.
    QTest::newRow("9000 bytes, CRC of all") << image(p9000, 8192) << crc << p8192;
    // 8704 is 17 × 512 but above the 8192 bytes read.
    QTest::newRow("9000 bytes, data size 8704") << rawImage(p9000, 8704, 0x1234, imageCrc(p8192)) << dataSize << p8192;
}

// Whatever the cause, a refused load resets iImageSize to 0 and iImageCheck to 0xFFFF, though
// preload had set both.
void TestImage::rejected()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(QByteArray, read);

    CProgrammer programmer;
    preload(programmer);
    QCOMPARE(programmer.loadImageFile(writeFile(file)), -1);
    QCOMPARE(programmer.iLastError, error);
    QCOMPARE(programmer.iImageSize, 0u);
    QCOMPARE(programmer.iImageCheck, uint16_t(0xFFFF));
    QCOMPARE(imageBytes(programmer), filledImage(read));
}

void TestImage::unopenable()
{
    // A directory exists but cannot be opened as a file, even by root.
    const QString path = iDir.filePath(QStringLiteral("directory.ziv"));
    QVERIFY(QDir().mkpath(path));
    QFile probe(path);
    // The probe confirms that QFile cannot open the directory and captures the error text the
    // loader must repeat.
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    QVERIFY(!probe.errorString().isEmpty());

    CProgrammer programmer;
    preload(programmer);
    QCOMPARE(programmer.loadImageFile(path), -1);
    QCOMPARE(programmer.iLastError, QStringLiteral("Fail to load image file. %1.").arg(probe.errorString()));
    QCOMPARE(programmer.iImageSize, 0u);
    QCOMPARE(programmer.iImageCheck, uint16_t(0xFFFF));
    // All 0xFF: the preloaded bytes are gone although nothing was read, unlike the missing-path
    // case, where they are kept.
    QCOMPARE(imageBytes(programmer), filledImage(QByteArray()));
}

// Runs under a QCoreApplication; nothing here needs widgets.
QTEST_GUILESS_MAIN(TestImage)
#include "tst_image.moc"
