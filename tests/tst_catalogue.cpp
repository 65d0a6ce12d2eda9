#include "jobs/flashcatalogue.h"
#include "jobs/flashinfo.h"

#include <QSet>
#include <QStringList>
#include <QTest>

namespace {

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
    while (flashInfoTable[n].id != 0)
        ++n;
    return n;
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
    void everyRowFoundByNameAndId();
    void maxFlashSize();
    void tableShape();
    void tableRow_data();
    void tableRow();
    void genericRow();
};

void TestCatalogue::brandsInByteOrder()
{
    const QStringList expected{"AMIC", "ATMEL", "China", "EON", "MXIC", "SPANSION", "SST", "WINBOND"};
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
    QTest::newRow("WINBOND") << QByteArray("WINBOND")
                             << QStringList{"W25Q128", "W25Q16", "W25Q256", "W25X10", "W25X16",
                                            "W25X20",  "W25X32", "W25X40",  "W25X64", "W25X80"};
}

void TestCatalogue::devicesOfBrand()
{
    QFETCH(QByteArray, brand);
    QFETCH(QStringList, devices);

    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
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
    QCOMPARE(catalogue->iDevices.size(), std::size_t(10));
    QCOMPARE(*catalogue->iDevices.begin(), std::string("W25Q128"));
    QCOMPARE(*catalogue->iDevices.rbegin(), std::string("W25X80"));

    catalogue->selectBrand("EON");
    QCOMPARE(toList(catalogue->iDevices), (QStringList{"EN25D80", "EN25F80", "EN25T80"}));
}

void TestCatalogue::selectUnknownBrand()
{
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    catalogue->selectBrand("MXIC");
    QVERIFY(!catalogue->iDevices.empty());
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
    QTest::addColumn<int>("row"); // 1-based table row, 0 for none

    QTest::newRow("hit MXIC MX25L8005") << QByteArray("MXIC") << QByteArray("MX25L8005") << 5;
    QTest::newRow("hit China 25L064") << QByteArray("China") << QByteArray("25L064") << 53;
    QTest::newRow("hit SST with parentheses") << QByteArray("SST") << QByteArray("SST25(PF/VF)020B") << 47;
    QTest::newRow("generic is not in the table") << QByteArray("Generic") << QByteArray("GENERIC") << 0;
    QTest::newRow("brand and name of different rows") << QByteArray("MXIC") << QByteArray("W25X10") << 0;
    QTest::newRow("brand in lower case") << QByteArray("winbond") << QByteArray("W25X10") << 0;
    QTest::newRow("name in lower case") << QByteArray("WINBOND") << QByteArray("w25x10") << 0;
    QTest::newRow("name prefix") << QByteArray("WINBOND") << QByteArray("W25X1") << 0;
    QTest::newRow("name longer") << QByteArray("WINBOND") << QByteArray("W25X100") << 0;
    QTest::newRow("null brand") << QByteArray() << QByteArray("W25X10") << 0;
    QTest::newRow("null name") << QByteArray("WINBOND") << QByteArray() << 0;
    QTest::newRow("empty strings") << QByteArray("") << QByteArray("") << 0;
}

void TestCatalogue::findDevice()
{
    QFETCH(QByteArray, brand);
    QFETCH(QByteArray, name);
    QFETCH(int, row);

    const TFlashInfo* found = CFlashCatalogue::instance()->findDevice(brand.isNull() ? nullptr : brand.constData(),
                                                                      name.isNull() ? nullptr : name.constData());
    QCOMPARE(found, row ? &flashInfoTable[row - 1] : nullptr);
}

void TestCatalogue::findDeviceById_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("row"); // 1-based table row, 0 for none

    QTest::newRow("C22014") << 0xC22014u << 5;
    QTest::newRow("EF4015") << 0xEF4015u << 14;
    QTest::newRow("010212") << 0x010212u << 29;
    QTest::newRow("BF254A") << 0xBF254Au << 52;
    QTest::newRow("C86017") << 0xC86017u << 53;
    QTest::newRow("0, though terminator and generic carry it") << 0u << 0;
    QTest::newRow("FFFFFF") << 0xFFFFFFu << 0;
    QTest::newRow("upper byte set") << 0x01C22014u << 0;
}

void TestCatalogue::findDeviceById()
{
    QFETCH(uint, id);
    QFETCH(int, row);

    QCOMPARE(CFlashCatalogue::instance()->findDeviceById(id), row ? &flashInfoTable[row - 1] : nullptr);
}

void TestCatalogue::everyRowFoundByNameAndId()
{
    // Also shows that no two rows share an id or a name: the first match would hide the second.
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    QSet<uint> ids;
    QSet<QByteArray> names;
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        QVERIFY2(!ids.contains(row->id), row->name);
        QVERIFY2(!names.contains(row->name), row->name);
        ids.insert(row->id);
        names.insert(row->name);
        QCOMPARE(catalogue->findDeviceById(row->id), row);
        QCOMPARE(catalogue->findDevice(row->brand, row->name), row);
        QVERIFY2(catalogue->iBrands.count(row->brand) == 1, row->brand);
    }
}

void TestCatalogue::maxFlashSize()
{
    QCOMPARE(CFlashCatalogue::instance()->maxFlashSize(), 33554432);
}

void TestCatalogue::tableShape()
{
    QCOMPARE(tableRows(), 53);
    const TFlashInfo& end = flashInfoTable[53];
    QVERIFY(!end.brand);
    QVERIFY(!end.name);
    QVERIFY(!end.imageFile);
    QCOMPARE(end.sizeKiB, 0);
    QCOMPARE(end.eraseTime, 0u);

    for (int i = 0; i < 53; ++i) {
        const TFlashInfo& row = flashInfoTable[i];
        QVERIFY2(row.id <= 0xFFFFFF, row.name);
        QCOMPARE(row.sectorSize, 4096u);
        QCOMPARE(row.pageSize, 256u);
        QCOMPARE(row.voltage, 3.3);
        QCOMPARE(row.sectorCount, static_cast<uint32_t>(row.sizeKiB / 4));
        const bool sst = i >= 43 && i <= 51;
        QCOMPARE(QByteArray(row.brand) == "SST", sst);
        QCOMPARE(QByteArray(row.imageFile), sst ? QByteArray("spi-sst.ziv") : QByteArray("spi-generic.ziv"));
    }
}

void TestCatalogue::tableRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("brand");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("id");
    QTest::addColumn<int>("sizeKiB");
    QTest::addColumn<uint>("eraseTime");

    // Every row of the table, in table order.
    QTest::newRow("MX25L512") << 1 << QByteArray("MXIC") << QByteArray("MX25L512") << 0xC22010u << 64 << 60u;
    QTest::newRow("MX25L1005") << 2 << QByteArray("MXIC") << QByteArray("MX25L1005") << 0xC22011u << 128 << 60u;
    QTest::newRow("MX25L2005") << 3 << QByteArray("MXIC") << QByteArray("MX25L2005") << 0xC22012u << 256 << 60u;
    QTest::newRow("MX25L4005") << 4 << QByteArray("MXIC") << QByteArray("MX25L4005") << 0xC22013u << 512 << 60u;
    QTest::newRow("MX25L8005") << 5 << QByteArray("MXIC") << QByteArray("MX25L8005") << 0xC22014u << 1024 << 60u;
    QTest::newRow("MX25L1605") << 6 << QByteArray("MXIC") << QByteArray("MX25L1605") << 0xC22015u << 2048 << 60u;
    QTest::newRow("MX25L3205") << 7 << QByteArray("MXIC") << QByteArray("MX25L3205") << 0xC22016u << 4096 << 60u;
    QTest::newRow("MX25L6405") << 8 << QByteArray("MXIC") << QByteArray("MX25L6405") << 0xC22017u << 8192 << 60u;
    QTest::newRow("W25X10") << 9 << QByteArray("WINBOND") << QByteArray("W25X10") << 0xEF3011u << 128 << 6u;
    QTest::newRow("W25X20") << 10 << QByteArray("WINBOND") << QByteArray("W25X20") << 0xEF3012u << 256 << 6u;
    QTest::newRow("W25X40") << 11 << QByteArray("WINBOND") << QByteArray("W25X40") << 0xEF3013u << 512 << 10u;
    QTest::newRow("W25X80") << 12 << QByteArray("WINBOND") << QByteArray("W25X80") << 0xEF3014u << 1024 << 20u;
    QTest::newRow("W25X16") << 13 << QByteArray("WINBOND") << QByteArray("W25X16") << 0xEF3015u << 2048 << 40u;
    QTest::newRow("W25Q16") << 14 << QByteArray("WINBOND") << QByteArray("W25Q16") << 0xEF4015u << 2048 << 40u;
    QTest::newRow("W25X32") << 15 << QByteArray("WINBOND") << QByteArray("W25X32") << 0xEF3016u << 4096 << 80u;
    QTest::newRow("W25X64") << 16 << QByteArray("WINBOND") << QByteArray("W25X64") << 0xEF3017u << 8192 << 80u;
    QTest::newRow("W25Q128") << 17 << QByteArray("WINBOND") << QByteArray("W25Q128") << 0xEF4018u << 16384 << 200u;
    QTest::newRow("W25Q256") << 18 << QByteArray("WINBOND") << QByteArray("W25Q256") << 0xEF4019u << 32768 << 400u;
    QTest::newRow("AT25DF021") << 19 << QByteArray("ATMEL") << QByteArray("AT25DF021") << 0x1F4300u << 256 << 60u;
    QTest::newRow("AT25DF041A") << 20 << QByteArray("ATMEL") << QByteArray("AT25DF041A") << 0x1F4401u << 512 << 60u;
    QTest::newRow("AT25DF081") << 21 << QByteArray("ATMEL") << QByteArray("AT25DF081") << 0x1F4502u << 1024 << 60u;
    QTest::newRow("AT25DF161") << 22 << QByteArray("ATMEL") << QByteArray("AT25DF161") << 0x1F4602u << 2048 << 60u;
    QTest::newRow("AT(25/26)DF321") << 23 << QByteArray("ATMEL") << QByteArray("AT(25/26)DF321") << 0x1F4700u << 4096
                                    << 60u;
    QTest::newRow("AT25DF321A") << 24 << QByteArray("ATMEL") << QByteArray("AT25DF321A") << 0x1F4701u << 4096 << 60u;
    QTest::newRow("AT25DF641") << 25 << QByteArray("ATMEL") << QByteArray("AT25DF641") << 0x1F4800u << 8192 << 60u;
    QTest::newRow("AT26DF081A") << 26 << QByteArray("ATMEL") << QByteArray("AT26DF081A") << 0x1F4501u << 1024 << 60u;
    QTest::newRow("AT26DF161") << 27 << QByteArray("ATMEL") << QByteArray("AT26DF161") << 0x1F4600u << 2048 << 60u;
    QTest::newRow("AT26DF161A") << 28 << QByteArray("ATMEL") << QByteArray("AT26DF161A") << 0x1F4601u << 2048 << 60u;
    QTest::newRow("S25FL004A/040A") << 29 << QByteArray("SPANSION") << QByteArray("S25FL004A/040A") << 0x010212u << 512
                                    << 60u;
    QTest::newRow("S25FL008A") << 30 << QByteArray("SPANSION") << QByteArray("S25FL008A") << 0x010213u << 1024 << 60u;
    QTest::newRow("S25FL016A") << 31 << QByteArray("SPANSION") << QByteArray("S25FL016A") << 0x010214u << 2048 << 60u;
    QTest::newRow("S25FL032A") << 32 << QByteArray("SPANSION") << QByteArray("S25FL032A") << 0x010215u << 4096 << 60u;
    QTest::newRow("S25FL064A") << 33 << QByteArray("SPANSION") << QByteArray("S25FL064A") << 0x010216u << 8192 << 60u;
    QTest::newRow("EN25D80") << 34 << QByteArray("EON") << QByteArray("EN25D80") << 0x1C3014u << 1024 << 60u;
    QTest::newRow("EN25F80") << 35 << QByteArray("EON") << QByteArray("EN25F80") << 0x1C3114u << 1024 << 60u;
    QTest::newRow("EN25T80") << 36 << QByteArray("EON") << QByteArray("EN25T80") << 0x1C5114u << 1024 << 60u;
    QTest::newRow("A25L512") << 37 << QByteArray("AMIC") << QByteArray("A25L512") << 0x373010u << 64 << 60u;
    QTest::newRow("A25L010") << 38 << QByteArray("AMIC") << QByteArray("A25L010") << 0x373011u << 128 << 60u;
    QTest::newRow("A25L020") << 39 << QByteArray("AMIC") << QByteArray("A25L020") << 0x373012u << 256 << 60u;
    QTest::newRow("A25L040") << 40 << QByteArray("AMIC") << QByteArray("A25L040") << 0x373013u << 512 << 60u;
    QTest::newRow("A25L080") << 41 << QByteArray("AMIC") << QByteArray("A25L080") << 0x373014u << 1024 << 60u;
    QTest::newRow("A25L016") << 42 << QByteArray("AMIC") << QByteArray("A25L016") << 0x373015u << 2048 << 60u;
    QTest::newRow("A25L032") << 43 << QByteArray("AMIC") << QByteArray("A25L032") << 0x373016u << 4096 << 60u;
    QTest::newRow("SST25VF512/A") << 44 << QByteArray("SST") << QByteArray("SST25VF512/A") << 0xBF48FFu << 64 << 60u;
    QTest::newRow("SST25(LF/VF)010/A") << 45 << QByteArray("SST") << QByteArray("SST25(LF/VF)010/A") << 0xBF49FFu << 128
                                       << 60u;
    QTest::newRow("SST25(LF/VF)020/A") << 46 << QByteArray("SST") << QByteArray("SST25(LF/VF)020/A") << 0xBF43FFu << 256
                                       << 60u;
    QTest::newRow("SST25(PF/VF)020B") << 47 << QByteArray("SST") << QByteArray("SST25(PF/VF)020B") << 0xBF258Cu << 256
                                      << 60u;
    QTest::newRow("SST25(LF/VF)040/A") << 48 << QByteArray("SST") << QByteArray("SST25(LF/VF)040/A") << 0xBF44FFu << 512
                                       << 60u;
    QTest::newRow("SST25(PF/VF)040B") << 49 << QByteArray("SST") << QByteArray("SST25(PF/VF)040B") << 0xBF258Du << 512
                                      << 60u;
    QTest::newRow("SST25(PF/VF)080B") << 50 << QByteArray("SST") << QByteArray("SST25(PF/VF)080B") << 0xBF258Eu << 1024
                                      << 60u;
    QTest::newRow("SST25VF016B") << 51 << QByteArray("SST") << QByteArray("SST25VF016B") << 0xBF2541u << 2048 << 60u;
    QTest::newRow("SST25VF032B") << 52 << QByteArray("SST") << QByteArray("SST25VF032B") << 0xBF254Au << 4096 << 60u;
    QTest::newRow("25L064") << 53 << QByteArray("China") << QByteArray("25L064") << 0xC86017u << 8192 << 60u;
}

void TestCatalogue::tableRow()
{
    QFETCH(int, row);
    QFETCH(QByteArray, brand);
    QFETCH(QByteArray, name);
    QFETCH(uint, id);
    QFETCH(int, sizeKiB);
    QFETCH(uint, eraseTime);

    const TFlashInfo& info = flashInfoTable[row - 1];
    QCOMPARE(QByteArray(info.brand), brand);
    QCOMPARE(QByteArray(info.name), name);
    QCOMPARE(info.id, id);
    QCOMPARE(info.sizeKiB, sizeKiB);
    QCOMPARE(info.eraseTime, eraseTime);
}

void TestCatalogue::genericRow()
{
    QCOMPARE(QByteArray(genericFlashInfo.brand), QByteArray("Generic"));
    QCOMPARE(QByteArray(genericFlashInfo.name), QByteArray("GENERIC"));
    QCOMPARE(genericFlashInfo.id, 0u);
    QCOMPARE(genericFlashInfo.sectorSize, 4096u);
    QCOMPARE(genericFlashInfo.sectorCount, 16u);
    QCOMPARE(genericFlashInfo.pageSize, 256u);
    QCOMPARE(genericFlashInfo.sizeKiB, 64);
    QCOMPARE(genericFlashInfo.eraseTime, 60u);
    QCOMPARE(genericFlashInfo.voltage, 3.3);
    QCOMPARE(QByteArray(genericFlashInfo.imageFile), QByteArray("spi-generic.ziv"));
}

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
