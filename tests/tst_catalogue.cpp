/*
 * Tests the flash chip catalogue: the singleton CFlashCatalogue with its sorted brand set, its
 * device list for one selected brand, its lookups by brand and name or by id, and the table
 * flashInfoTable it reads, which ends at a row with id 0. Lookup tests check exact, case-sensitive
 * matching and a null result for unknown, null or empty input. Table tests check each row's id
 * against manufacturer codes and capacity encodings, its sector and page geometry, erase time and
 * image file. The catalogue is one shared object, so selectBrand in one slot leaves its device
 * list for the next, and slots that read iDevices select a brand first.
 */
#include "jobs/flashcatalogue.h"
#include "jobs/flashinfo.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTest>

namespace {

// Copies the set in its iteration order, which for std::string is byte-wise ascending, so
// comparing the result with a QStringList also checks that order.
QStringList toList(const std::set<std::string>& strings)
{
    QStringList list;
    for (const std::string& s : strings)
        list << QString::fromStdString(s);
    return list;
}

int tableRows()
{
    int n = 0;
    // Counts rows up to the terminator; without a row whose id is 0 this would read past the
    // table.
    while (flashInfoTable[n].id != 0)
        ++n;
    return n;
}

// A device-side image that the programmer could be sent: present, with a header and a payload.
bool loadableImage(const char* file)
{
    // Looks in the Qt resource tree under :/asset/; a missing file fails to open and gives false,
    // and a file of 16 bytes or fewer also counts as not loadable.
    QFile image(QStringLiteral(":/asset/") + QString::fromLatin1(file));
    return image.open(QIODevice::ReadOnly) && image.size() > 16;
}

// JEDEC manufacturer codes, the first byte of every id a chip reports.
const QMap<QByteArray, uint> KManufacturer = {{"AMIC", 0x37}, {"ATMEL", 0x1F},    {"China", 0xC8}, {"EON", 0x1C},
                                              {"MXIC", 0xC2}, {"SPANSION", 0x01}, {"SST", 0xBF},   {"WINBOND", 0xEF}};

// Memory types, the middle id byte, of the families whose last byte is the
// capacity's power of two (Spansion's counts one less).
struct TFamily
{
    // Name prefix that puts a row in this family; familyOf tests it with startsWith.
    const char* prefix;
    // Expected value of bits 8 to 15 of the id.
    uint memoryType;
    // Added to the low id byte before it is used as a power of two: 0 for most families, 1 where
    // that byte counts one less.
    int capacityShift;
};
// None of these prefixes begins another, so no name can start with two of them and the order of
// the entries does not change what familyOf returns.
const TFamily KFamilies[] = {{"MX25L", 0x20, 0}, {"W25X", 0x30, 0}, {"W25Q", 0x40, 0},
                             {"A25L", 0x30, 0},  {"25L", 0x60, 0},  {"S25FL", 0x02, 1}};

// Returns the family whose prefix starts the name, or null; rows of no listed family then get only
// the manufacturer check, plus the density check for the ATMEL brand.
const TFamily* familyOf(const char* name)
{
    for (const TFamily& family : KFamilies) {
        if (QByteArray(name).startsWith(family.prefix))
            return &family;
    }
    return nullptr;
}

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void brandsInByteOrder();
    void devicesOfBrand_data();
    void devicesOfBrand();
    void selectBrandReplacesList();
    void selectUnknownBrand();
    void findDevice_data();
    void findDevice();
    void findDeviceById_data();
    void findDeviceById();
    void knownChips_data();
    void knownChips();
    void everyRowFoundByNameAndId();
    void everyRowMatchesItsId();
    void maxFlashSize();
    void tableShape();
    void genericRow();
};

void TestCatalogue::brandsInByteOrder()
{
    const QStringList expected{"AMIC", "ATMEL", "China", "EON", "MXIC", "SPANSION", "SST", "WINBOND"};
    // std::set orders by byte value, so the mixed-case "China" sorts among the upper-case names by
    // its first letter, after "ATMEL" and before "EON".
    QCOMPARE(toList(CFlashCatalogue::instance()->iBrands), expected);
}

void TestCatalogue::devicesOfBrand_data()
{
    QTest::addColumn<QByteArray>("brand");
    QTest::addColumn<QStringList>("devices");

    QTest::newRow("AMIC") << QByteArray("AMIC")
                          << QStringList{"A25L010", "A25L016", "A25L020", "A25L032", "A25L040", "A25L080", "A25L512"};
    QTest::newRow("ATMEL") << QByteArray("ATMEL")
                           << QStringList{"AT(25/26)DF321", "AT25DF021", "AT25DF041A", "AT25DF081", "AT25DF161",
                                          "AT25DF321A",     "AT25DF641", "AT26DF081A", "AT26DF161", "AT26DF161A"};
    QTest::newRow("China") << QByteArray("China") << QStringList{"25L064"};
    QTest::newRow("EON") << QByteArray("EON") << QStringList{"EN25D80", "EN25F80", "EN25T80"};
    QTest::newRow("MXIC") << QByteArray("MXIC") << QStringList{"MX25L1005", "MX25L1605", "MX25L2005", "MX25L3205",
                                                               "MX25L4005", "MX25L512",  "MX25L6405", "MX25L8005"};
    QTest::newRow("SPANSION") << QByteArray("SPANSION")
                              << QStringList{"S25FL004A/040A", "S25FL008A", "S25FL016A", "S25FL032A", "S25FL064A"};
    QTest::newRow("SST") << QByteArray("SST")
                         << QStringList{"SST25(LF/VF)010/A", "SST25(LF/VF)020/A", "SST25(LF/VF)040/A",
                                        "SST25(PF/VF)020B",  "SST25(PF/VF)040B",  "SST25(PF/VF)080B",
                                        "SST25VF016B",       "SST25VF032B",       "SST25VF512/A"};
    // Names are in byte order, not by capacity: "W25Q128" comes before "W25Q16" because at the
    // sixth character '2' is less than '6'.
    QTest::newRow("WINBOND") << QByteArray("WINBOND")
                             << QStringList{"W25Q128", "W25Q16", "W25Q256", "W25X10", "W25X16",
                                            "W25X20",  "W25X32", "W25X40",  "W25X64", "W25X80"};
}

void TestCatalogue::devicesOfBrand()
{
    QFETCH(QByteArray, brand);
    QFETCH(QStringList, devices);

    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    // selectBrand replaces iDevices with the names of that brand's rows; each listed name must
    // then resolve back to a row of the same brand.
    catalogue->selectBrand(brand.constData());
    QCOMPARE(toList(catalogue->iDevices), devices);
    for (const QString& name : devices) {
        const TFlashInfo* row = catalogue->findDevice(brand.constData(), name.toUtf8().constData());
        QVERIFY2(row, qPrintable(name));
        QCOMPARE(QByteArray(row->brand), brand);
    }
}

void TestCatalogue::selectBrandReplacesList()
{
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    catalogue->selectBrand("WINBOND");
    // Ten rows of this brand; begin and rbegin are the smallest and largest names in byte order.
    QCOMPARE(catalogue->iDevices.size(), std::size_t(10));
    QCOMPARE(*catalogue->iDevices.begin(), std::string("W25Q128"));
    QCOMPARE(*catalogue->iDevices.rbegin(), std::string("W25X80"));

    // Selecting a second brand must replace the list, not add to it: only the three names of the
    // second brand remain.
    catalogue->selectBrand("EON");
    QCOMPARE(toList(catalogue->iDevices), (QStringList{"EN25D80", "EN25F80", "EN25T80"}));
}

void TestCatalogue::selectUnknownBrand()
{
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    catalogue->selectBrand("MXIC");
    QVERIFY(!catalogue->iDevices.empty());
    // Unknown, wrong-case and null brands each leave an empty list; selecting a valid brand before
    // each case shows that the old list is cleared rather than kept.
    catalogue->selectBrand("Generic");
    QVERIFY(catalogue->iDevices.empty());
    catalogue->selectBrand("MXIC");
    catalogue->selectBrand("winbond");
    QVERIFY(catalogue->iDevices.empty());
    catalogue->selectBrand("MXIC");
    catalogue->selectBrand(nullptr);
    QVERIFY(catalogue->iDevices.empty());
}

void TestCatalogue::findDevice_data()
{
    QTest::addColumn<QByteArray>("brand"); // a null QByteArray passes a null pointer
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("id"); // of the row found, 0 for none

    // A hit names the id of the row found; 0 stands for no row, since every row before the
    // terminator has a non-zero id.
    QTest::newRow("hit MXIC MX25L8005") << QByteArray("MXIC") << QByteArray("MX25L8005") << 0xC22014u;
    QTest::newRow("hit China 25L064") << QByteArray("China") << QByteArray("25L064") << 0xC86017u;
    QTest::newRow("hit SST with parentheses") << QByteArray("SST") << QByteArray("SST25(PF/VF)020B") << 0xBF258Cu;
    QTest::newRow("generic is not in the table") << QByteArray("Generic") << QByteArray("GENERIC") << 0u;
    // Brand and name must belong to the same row; a valid name under another brand is a miss.
    QTest::newRow("brand and name of different rows") << QByteArray("MXIC") << QByteArray("W25X10") << 0u;
    QTest::newRow("brand in lower case") << QByteArray("winbond") << QByteArray("W25X10") << 0u;
    QTest::newRow("name in lower case") << QByteArray("WINBOND") << QByteArray("w25x10") << 0u;
    // Matching is on the whole name: neither a prefix nor an extension of a name matches.
    QTest::newRow("name prefix") << QByteArray("WINBOND") << QByteArray("W25X1") << 0u;
    QTest::newRow("name longer") << QByteArray("WINBOND") << QByteArray("W25X100") << 0u;
    QTest::newRow("null brand") << QByteArray() << QByteArray("W25X10") << 0u;
    QTest::newRow("null name") << QByteArray("WINBOND") << QByteArray() << 0u;
    QTest::newRow("empty strings") << QByteArray("") << QByteArray("") << 0u;
}

void TestCatalogue::findDevice()
{
    QFETCH(QByteArray, brand);
    QFETCH(QByteArray, name);
    QFETCH(uint, id);

    // A null QByteArray is passed as nullptr while QByteArray("") is not null, so the null rows
    // and the empty-string row test different inputs.
    const TFlashInfo* found = CFlashCatalogue::instance()->findDevice(brand.isNull() ? nullptr : brand.constData(),
                                                                      name.isNull() ? nullptr : name.constData());
    // On a hit, the brand and name of the row must be exactly the ones asked for.
    QCOMPARE(found ? found->id : 0u, id);
    if (found) {
        QCOMPARE(QByteArray(found->brand), brand);
        QCOMPARE(QByteArray(found->name), name);
    }
}

void TestCatalogue::findDeviceById_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<QByteArray>("name"); // of the row found, empty for none

    QTest::newRow("C22014") << 0xC22014u << QByteArray("MX25L8005");
    QTest::newRow("EF4015") << 0xEF4015u << QByteArray("W25Q16");
    QTest::newRow("010212") << 0x010212u << QByteArray("S25FL004A/040A");
    QTest::newRow("BF254A") << 0xBF254Au << QByteArray("SST25VF032B");
    QTest::newRow("C86017") << 0xC86017u << QByteArray("25L064");
    QTest::newRow("0, though terminator and generic carry it") << 0u << QByteArray();
    QTest::newRow("FFFFFF") << 0xFFFFFFu << QByteArray();
    // Lookup is by the full value: an id with bits above the low 24 set does not match the row of
    // its low 24 bits.
    QTest::newRow("upper byte set") << 0x01C22014u << QByteArray();
}

void TestCatalogue::findDeviceById()
{
    QFETCH(uint, id);
    QFETCH(QByteArray, name);

    const TFlashInfo* found = CFlashCatalogue::instance()->findDeviceById(id);
    QCOMPARE(found ? QByteArray(found->name) : QByteArray(), name);
    if (found)
        QCOMPARE(found->id, id);
}

void TestCatalogue::knownChips_data()
{
    QTest::addColumn<QByteArray>("brand");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("sizeKiB");
    QTest::addColumn<uint>("eraseTime"); // as the erase log line states it
    QTest::addColumn<QByteArray>("image");

    const QByteArray generic("spi-generic.ziv");
    const QByteArray sst("spi-sst.ziv");
    // Adds one row named after the chip; names are unique (everyRowFoundByNameAndId), so row names
    // do not clash.
    const auto chip = [](const char* brand, const char* name, uint id, int sizeKiB, uint eraseTime,
                         const QByteArray& image) {
        QTest::newRow(name) << QByteArray(brand) << QByteArray(name) << id << sizeKiB << eraseTime << image;
    };

    // Every chip of the catalogue, its id and capacity from its maker's data sheet, so that
    // names swapped between two rows of one maker fail here.
    chip("MXIC", "MX25L512", 0xC22010, 64, 60, generic);
    chip("MXIC", "MX25L1005", 0xC22011, 128, 60, generic);
    chip("MXIC", "MX25L2005", 0xC22012, 256, 60, generic);
    chip("MXIC", "MX25L4005", 0xC22013, 512, 60, generic);
    chip("MXIC", "MX25L8005", 0xC22014, 1024, 60, generic);
    chip("MXIC", "MX25L1605", 0xC22015, 2048, 60, generic);
    chip("MXIC", "MX25L3205", 0xC22016, 4096, 60, generic);
    chip("MXIC", "MX25L6405", 0xC22017, 8192, 60, generic);

    // Erase times differ from row to row in this brand only; rows of every other brand carry 60,
    // which tableShape requires.
    chip("WINBOND", "W25X10", 0xEF3011, 128, 6, generic);
    chip("WINBOND", "W25X20", 0xEF3012, 256, 6, generic);
    chip("WINBOND", "W25X40", 0xEF3013, 512, 10, generic);
    chip("WINBOND", "W25X80", 0xEF3014, 1024, 20, generic);
    chip("WINBOND", "W25X16", 0xEF3015, 2048, 40, generic);
    chip("WINBOND", "W25X32", 0xEF3016, 4096, 80, generic);
    chip("WINBOND", "W25X64", 0xEF3017, 8192, 80, generic);
    chip("WINBOND", "W25Q16", 0xEF4015, 2048, 40, generic);
    chip("WINBOND", "W25Q128", 0xEF4018, 16384, 200, generic);
    chip("WINBOND", "W25Q256", 0xEF4019, 32768, 400, generic);

    chip("ATMEL", "AT25DF021", 0x1F4300, 256, 60, generic);
    chip("ATMEL", "AT25DF041A", 0x1F4401, 512, 60, generic);
    chip("ATMEL", "AT25DF081", 0x1F4502, 1024, 60, generic);
    chip("ATMEL", "AT26DF081A", 0x1F4501, 1024, 60, generic);
    chip("ATMEL", "AT25DF161", 0x1F4602, 2048, 60, generic);
    chip("ATMEL", "AT26DF161", 0x1F4600, 2048, 60, generic);
    chip("ATMEL", "AT26DF161A", 0x1F4601, 2048, 60, generic);
    chip("ATMEL", "AT(25/26)DF321", 0x1F4700, 4096, 60, generic);
    chip("ATMEL", "AT25DF321A", 0x1F4701, 4096, 60, generic);
    chip("ATMEL", "AT25DF641", 0x1F4800, 8192, 60, generic);

    chip("SPANSION", "S25FL004A/040A", 0x010212, 512, 60, generic);
    chip("SPANSION", "S25FL008A", 0x010213, 1024, 60, generic);
    chip("SPANSION", "S25FL016A", 0x010214, 2048, 60, generic);
    chip("SPANSION", "S25FL032A", 0x010215, 4096, 60, generic);
    chip("SPANSION", "S25FL064A", 0x010216, 8192, 60, generic);

    chip("EON", "EN25D80", 0x1C3014, 1024, 60, generic);
    chip("EON", "EN25F80", 0x1C3114, 1024, 60, generic);
    chip("EON", "EN25T80", 0x1C5114, 1024, 60, generic);

    chip("AMIC", "A25L512", 0x373010, 64, 60, generic);
    chip("AMIC", "A25L010", 0x373011, 128, 60, generic);
    chip("AMIC", "A25L020", 0x373012, 256, 60, generic);
    chip("AMIC", "A25L040", 0x373013, 512, 60, generic);
    chip("AMIC", "A25L080", 0x373014, 1024, 60, generic);
    chip("AMIC", "A25L016", 0x373015, 2048, 60, generic);
    chip("AMIC", "A25L032", 0x373016, 4096, 60, generic);

    // Rows of this brand take spi-sst.ziv; every other row takes the generic image.
    chip("SST", "SST25VF512/A", 0xBF48FF, 64, 60, sst);
    chip("SST", "SST25(LF/VF)010/A", 0xBF49FF, 128, 60, sst);
    chip("SST", "SST25(LF/VF)020/A", 0xBF43FF, 256, 60, sst);
    chip("SST", "SST25(PF/VF)020B", 0xBF258C, 256, 60, sst);
    chip("SST", "SST25(LF/VF)040/A", 0xBF44FF, 512, 60, sst);
    chip("SST", "SST25(PF/VF)040B", 0xBF258D, 512, 60, sst);
    chip("SST", "SST25(PF/VF)080B", 0xBF258E, 1024, 60, sst);
    chip("SST", "SST25VF016B", 0xBF2541, 2048, 60, sst);
    chip("SST", "SST25VF032B", 0xBF254A, 4096, 60, sst);

    // 53 rows in all, 8 + 10 + 10 + 5 + 3 + 7 + 9 + 1, the count tableShape expects, so every
    // table row is listed here.
    chip("China", "25L064", 0xC86017, 8192, 60, generic);
}

// What the device dialog hands on and Detect finds for a chip in the socket.
void TestCatalogue::knownChips()
{
    QFETCH(QByteArray, brand);
    QFETCH(QByteArray, name);
    QFETCH(uint, id);
    QFETCH(int, sizeKiB);
    QFETCH(uint, eraseTime);
    QFETCH(QByteArray, image);

    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    const TFlashInfo* byName = catalogue->findDevice(brand.constData(), name.constData());
    QVERIFY(byName);
    // The row found by name must be the same object the id lookup returns, so name and id address
    // one row.
    QCOMPARE(catalogue->findDeviceById(id), byName);
    QCOMPARE(byName->id, id);
    QCOMPARE(byName->sizeKiB, sizeKiB);
    QCOMPARE(byName->eraseTime, eraseTime);
    QCOMPARE(QByteArray(byName->imageFile), image);
}

void TestCatalogue::everyRowFoundByNameAndId()
{
    // Also shows that no two rows share an id or a name: the first match would hide the second.
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    QSet<uint> ids;
    QSet<QByteArray> names;
    // The loop stops at the terminator, so the terminator itself is checked only in tableShape.
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        QVERIFY2(!ids.contains(row->id), row->name);
        QVERIFY2(!names.contains(row->name), row->name);
        ids.insert(row->id);
        names.insert(row->name);
        QCOMPARE(catalogue->findDeviceById(row->id), row);
        QCOMPARE(catalogue->findDevice(row->brand, row->name), row);
        // Each row's brand must appear exactly once in the brand set, so selectBrand can reach
        // every row.
        QVERIFY2(catalogue->iBrands.count(row->brand) == 1, row->brand);
    }
}

// Every id as its maker defines it: the manufacturer code, and where the
// family says so the memory type and the capacity; Atmel's density code.
void TestCatalogue::everyRowMatchesItsId()
{
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        const QByteArray brand(row->brand);
        // sizeKiB in bytes, held in 64 bits so the shifts below do not overflow for the largest
        // capacities.
        const int64_t bytes = int64_t(row->sizeKiB) << 10;
        QVERIFY2(KManufacturer.contains(brand), row->brand);
        // Ids fit in 24 bits: manufacturer, memory type and capacity bytes.
        QVERIFY2(row->id <= 0xFFFFFF, row->name);
        // Top byte is the manufacturer code: 0xC22014 >> 16 = 0xC2, the code mapped to that row's
        // brand.
        QVERIFY2(row->id >> 16 == KManufacturer.value(brand), row->name);
        if (const TFamily* family = familyOf(row->name)) {
            QVERIFY2(((row->id >> 8) & 0xFF) == family->memoryType, row->name);
            // Low byte plus capacityShift is log2 of the size in bytes: 0xC22014 has 0x14 = 20, 1
            // << 20 bytes = 1024 KiB; with shift 1, 0x010212 gives 0x12 + 1 = 19, 512 KiB.
            QVERIFY2(bytes == int64_t(1) << ((row->id & 0xFF) + uint(family->capacityShift)), row->name);
        }
        // Density in the low five bits of the middle byte, plus 15: 0x1F4502 gives 0x45 & 0x1F =
        // 5, and 1 << 20 bytes = 1024 KiB.
        if (brand == "ATMEL")
            QVERIFY2(bytes == int64_t(1) << (((row->id >> 8) & 0x1F) + 15), row->name);
    }
}

void TestCatalogue::maxFlashSize()
{
    // 32768 KiB, the largest sizeKiB in knownChips, times 1024 bytes.
    QCOMPARE(CFlashCatalogue::instance()->maxFlashSize(), 33554432);
}

void TestCatalogue::tableShape()
{
    // flashInfoTable[53] is then the terminator, whose pointer fields must be null and whose
    // numbers must be zero.
    QCOMPARE(tableRows(), 53);
    const TFlashInfo& end = flashInfoTable[53];
    QVERIFY(!end.brand);
    QVERIFY(!end.name);
    QVERIFY(!end.imageFile);
    QCOMPARE(end.sizeKiB, 0);
    QCOMPARE(end.eraseTime, 0u);

    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        // Every row uses 4096-byte sectors and 256-byte pages at 3.3 V.
        QCOMPARE(row->sectorSize, 4096u);
        QCOMPARE(row->pageSize, 256u);
        QCOMPARE(row->voltage, 3.3);
        QVERIFY2(row->sizeKiB > 0, row->name);
        // sectorCount must cover the chip exactly: 1024 KiB is 1048576 bytes, 256 sectors of 4096.
        QCOMPARE(uint64_t(row->sectorCount) * row->sectorSize, uint64_t(row->sizeKiB) << 10);
        // Only Winbond's chips promise an erase time of their own (all of them are among the known chips).
        if (QByteArray(row->brand) != "WINBOND")
            QVERIFY2(row->eraseTime == 60, row->name);
        // SST chips take an image of their own, every other chip the generic one.
        const QByteArray expected = QByteArray(row->brand) == "SST" ? "spi-sst.ziv" : "spi-generic.ziv";
        QCOMPARE(QByteArray(row->imageFile), expected);
        // Each row's image file must exist in the resources and be larger than 16 bytes.
        QVERIFY2(loadableImage(row->imageFile), row->imageFile);
    }
}

void TestCatalogue::genericRow()
{
    // Detect starts from it: not offered to the user, never found, and refused for
    // chip jobs by its id; its image is the generic one that every other maker's chip takes.
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    // Count 0 means the generic row's brand is not in the brand set, so selectBrand never lists
    // it.
    QCOMPARE(catalogue->iBrands.count(genericFlashInfo.brand), std::size_t(0));
    QCOMPARE(catalogue->findDevice(genericFlashInfo.brand, genericFlashInfo.name), nullptr);
    QCOMPARE(genericFlashInfo.id, 0u);
    // Compared with a row that takes the generic image, so both must name the same file.
    QCOMPARE(QByteArray(genericFlashInfo.imageFile), QByteArray(catalogue->findDevice("MXIC", "MX25L512")->imageFile));
    QVERIFY(loadableImage(genericFlashInfo.imageFile));
    // The same geometry rule as for the table rows: sectors must cover the whole capacity.
    QCOMPARE(uint64_t(genericFlashInfo.sectorCount) * genericFlashInfo.sectorSize, uint64_t(genericFlashInfo.sizeKiB)
                                                                                       << 10);
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
