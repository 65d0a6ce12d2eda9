/*
 * Checks the resource bundle under :/asset/. It must list exactly the pictures and device images
 * named here, and each entry must be stored uncompressed with the same bytes as its committed
 * file. Each picture must be a PNG whose header gives the listed size, 8 bits per channel and
 * RGBA, and which QImage decodes with an alpha channel. The two tables feed both the whole-bundle
 * listing and the per-entry data rows.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QResource>
#include <QtTest>

namespace {

const QString KPrefix = QStringLiteral(":/asset/");

// A picture of the bundle and the pixel size that both its PNG header and its decoded image must
// have.
struct TPicture
{
    const char* name;
    int width;
    int height;
};

const TPicture KPictures[] = {
    {"program.png", 32, 32}, {"config.png", 16, 16},  {"info.png", 16, 16},     {"read.png", 16, 16},
    {"write.png", 16, 16},   {"verify.png", 16, 16},  {"erase.png", 16, 16},    {"detect.png", 16, 16},
    {"yes.png", 16, 16},     {"zif16.png", 128, 128}, {"logo_ziv.png", 68, 32}, {"logo_tasnov.png", 32, 32},
};

// Entries that are not pictures; they are checked only for presence and for their stored bytes.
const char* const KDeviceImages[] = {"spi-generic.ziv", "spi-sst.ziv"};

// Every name the bundle must hold, pictures first; it serves both the exact listing and the
// per-entry rows.
QStringList allEntries()
{
    QStringList names;
    for (const TPicture& picture : KPictures)
        names << QString::fromLatin1(picture.name);
    for (const char* name : KDeviceImages)
        names << QString::fromLatin1(name);
    return names;
}

// Reads four bytes from at as a big-endian number, the way PNG stores lengths and sizes: 00 00 00
// 0D gives 13. The caller keeps at + 3 inside bytes.
quint32 readU32BE(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
    return value;
}

} // namespace

class TestAssets : public QObject
{
    Q_OBJECT

private slots:
    void bundleHoldsExactlyTheEntries();
    void entryStoredAsItsFile_data();
    void entryStoredAsItsFile();
    void picture_data();
    void picture();
};

void TestAssets::bundleHoldsExactlyTheEntries()
{
    // Hidden and System entries are listed too, so no stray entry escapes the comparison. Both
    // lists are sorted because entryList and the tables need not share an order.
    QStringList listed = QDir(KPrefix).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    QStringList expected = allEntries();
    listed.sort();
    expected.sort();
    QCOMPARE(listed, expected);
}

void TestAssets::entryStoredAsItsFile_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : allEntries())
        QTest::newRow(qPrintable(name)) << name;
}

// The bundle is built without compression, so the bytes it maps are the
// committed file itself; a compressed entry, or an alias naming another file,
// would differ here.
void TestAssets::entryStoredAsItsFile()
{
    QFETCH(QString, name);

    const QResource resource(KPrefix + name);
    QVERIFY(resource.isValid());
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(resource.uncompressedSize(), resource.size());

    // Finds the committed file relative to the test's sources; an empty path means it is absent.
    const QString committed = QFINDTESTDATA(QStringLiteral("../resources/asset/") + name);
    QVERIFY2(!committed.isEmpty(), qPrintable(name));
    QFile file(committed);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray source = file.readAll();
    QVERIFY(!source.isEmpty());
    // fromRawData wraps the mapped bytes without copying; size() can be used as the length because
    // the entry is uncompressed.
    const QByteArray mapped =
        QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), static_cast<int>(resource.size()));
    QCOMPARE(mapped, source);
}

void TestAssets::picture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    for (const TPicture& picture : KPictures)
        QTest::newRow(picture.name) << QString::fromLatin1(picture.name) << QSize(picture.width, picture.height);
}

void TestAssets::picture()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);

    QFile file(KPrefix + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    // Signature, then IHDR as the first chunk: length 13, width, height,
    // bit depth, colour type.
    QVERIFY(bytes.size() > 33);
    // 33 bytes reach the end of the IHDR chunk's CRC (8 signature, 4 length, 4 type, 13 data, 4
    // CRC), so the size check keeps every offset read here inside the file.
    QCOMPARE(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QCOMPARE(readU32BE(bytes, 8), 13u);
    QCOMPARE(bytes.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(readU32BE(bytes, 16), quint32(size.width()));
    QCOMPARE(readU32BE(bytes, 20), quint32(size.height()));
    QCOMPARE(int(quint8(bytes.at(24))), 8); // bits per channel
    QCOMPARE(int(quint8(bytes.at(25))), 6); // RGBA

    // Beyond the header bytes, the file must also decode, at the listed size and with alpha.
    const QImage image(KPrefix + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

QTEST_GUILESS_MAIN(TestAssets)
#include "tst_assets.moc"
