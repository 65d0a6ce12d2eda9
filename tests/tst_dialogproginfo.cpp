/*
 * Tests the programmer-information dialog: its form, how it fills its three value labels from a
 * TProgrammerInfo record, whether its longest texts fit at each desktop font size, and closing it
 * with OK or Escape. Each test builds a record with makeInfo, constructs CDialogProgInfo with it
 * or with null, and reads the labels back by object name through labelText. The firmware rows fix
 * the shown text as the high byte, a dot, then the low byte in decimal with at least two digits:
 * 0x010A gives "1.10", 0xFF64 gives "255.100". cleanup runs after every test and fails it if any
 * window is still open, so each test must close what it shows.
 */
#include "tests/support/modaltesting.h"
#include "tests/support/textfit.h"
#include "ui/dialogproginfo.h"
#include "ui_dialogproginfo.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cstring>

namespace {

// Copies no more than each field holds, so a longer input is cut off, and an input exactly as long
// as the field leaves it with no terminating zero.
TProgrammerInfo makeInfo(const QByteArray& model, uint16_t firmware, const QByteArray& serial)
{
    // Value-initialising zeroes every byte, so a shorter model or serial is followed by zeros and
    // an empty one leaves its field all zero.
    TProgrammerInfo info{};
    std::memcpy(info.model, model.constData(), size_t(qMin(model.size(), int(sizeof info.model))));
    info.firmware = firmware;
    std::memcpy(info.serialNumber, serial.constData(), size_t(qMin(serial.size(), int(sizeof info.serialNumber))));
    return info;
}

// A missing child gives a placeholder that names it, so the QCOMPARE failure message shows which
// label is missing instead of dereferencing null.
QString labelText(QWidget& d, const char* name)
{
    auto* label = d.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

} // namespace

class TestDialogProgInfo : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void form();
    void nullInfo();
    void texts_data();
    void texts();
    void longestTextsFit_data();
    void longestTextsFit();
    void closing_data();
    void closing();
};

void TestDialogProgInfo::cleanup()
{
    // Runs after every test function, so a dialog left open by any test fails that test and not a
    // later one.
    QVERIFY2(ziv_test::noWindowLeftOpen(), qPrintable(ziv_test::openWindows()));
}

void TestDialogProgInfo::form()
{
    QWidget window;
    const TProgrammerInfo info = makeInfo("ZIV-R31", 0x0102, QByteArray(16, '\0'));
    CDialogProgInfo d(&window, &info);
    QCOMPARE(d.objectName(), QString("CDialogProgInfo"));
    QCOMPARE(d.windowTitle(), QString("Programmer Information"));
    QCOMPARE(d.font().family(), QString("Verdana"));
    // The form gives it no icon of its own, so it shows its parent's.
    QVERIFY(!d.testAttribute(Qt::WA_SetWindowIcon));
    // None of the title-bar buttons in the KTitleButtons mask may be set on this dialog.
    QCOMPARE(d.windowFlags() & ziv_test::KTitleButtons, Qt::WindowFlags());
    // A minimum and maximum both equal to the current size mean the dialog cannot be resized.
    QCOMPARE(d.minimumSize(), d.size());
    QCOMPARE(d.maximumSize(), d.size());

    QCOMPARE(labelText(d, "label_2"), QString("Model:"));
    QCOMPARE(labelText(d, "label_3"), QString("Firmware:"));
    QCOMPARE(labelText(d, "label_5"), QString("Serial Number:"));
    QCOMPARE(d.findChild<QLabel*>("label_2")->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(d.findChild<QLabel*>("label_5")->alignment(), Qt::AlignRight | Qt::AlignTop);
    QCOMPARE(d.findChild<QPushButton*>("buttonOk")->text(), QString("OK"));
}

void TestDialogProgInfo::nullInfo()
{
    // With no record at all, every value label shows "-" rather than empty or stale text.
    CDialogProgInfo d(nullptr, nullptr);
    QCOMPARE(labelText(d, "labelModel"), QString("-"));
    QCOMPARE(labelText(d, "labelFirmware"), QString("-"));
    QCOMPARE(labelText(d, "labelSerialNumber"), QString("-"));
}

void TestDialogProgInfo::texts_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("modelText");
    QTest::addColumn<QString>("firmwareText");
    QTest::addColumn<QString>("serialText");

    // Sixteen bytes 00 to 0F must come out as 32 upper-case hex digits with no separators; the
    // firmware rows below change only the firmware.
    const QByteArray ascending = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QTest::newRow("firmware 0x0102") << QByteArray("ZIV-R31") << 0x0102 << ascending << "ZIV-R31"
                                     << "1.02"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("firmware 0x0105") << QByteArray("ZIV-R31") << 0x0105 << ascending << "ZIV-R31"
                                     << "1.05"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("firmware 0x010A") << QByteArray("ZIV-R31") << 0x010A << ascending << "ZIV-R31"
                                     << "1.10"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("firmware 0x01FF") << QByteArray("ZIV-R31") << 0x01FF << ascending << "ZIV-R31"
                                     << "1.255"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("firmware 0x0203") << QByteArray("ZIV-R31") << 0x0203 << ascending << "ZIV-R31"
                                     << "2.03"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("firmware 0x0000") << QByteArray("ZIV-R31") << 0x0000 << ascending << "ZIV-R31"
                                     << "0.00"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("firmware 0xFF64") << QByteArray("ZIV-R31") << 0xFF64 << ascending << "ZIV-R31"
                                     << "255.100"
                                     << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("serial all 00") << QByteArray("ZIV-R31") << 0x0102 << QByteArray(16, '\0') << "ZIV-R31"
                                   << "1.02" << QString(32, '0');
    QTest::newRow("serial all FF") << QByteArray("ZIV-R31") << 0x0102 << QByteArray(16, '\xff') << "ZIV-R31"
                                   << "1.02" << QString(32, 'F');
    QTest::newRow("serial upper-case") << QByteArray("ZIV-R31") << 0x0102
                                       << QByteArray::fromHex("a5b6c7d8e9fa0b1c2d3e4f5061728394") << "ZIV-R31"
                                       << "1.02"
                                       << "A5B6C7D8E9FA0B1C2D3E4F5061728394";
    QTest::newRow("model of 15 characters") << QByteArray("ABCDEFGHIJKLMNO") << 0x0102 << ascending << "ABCDEFGHIJKLMNO"
                                            << "1.02"
                                            << "000102030405060708090A0B0C0D0E0F";
    QTest::newRow("model in UTF-8") << QByteArray("Z\xc3\xbcrich") << 0x0102 << ascending << QString::fromUtf8("Zürich")
                                    << "1.02"
                                    << "000102030405060708090A0B0C0D0E0F";
    // Only the bytes before the first zero count: "ZIV\0XYZ" shows "ZIV".
    QTest::newRow("model bytes after the zero") << QByteArray("ZIV\0XYZ", 7) << 0x0102 << ascending << "ZIV"
                                                << "1.02"
                                                << "000102030405060708090A0B0C0D0E0F";
    // A record without its terminating zero must not be read past its field.
    QTest::newRow("model without zero") << QByteArray("ABCDEFGHIJKLMNOP") << 0x0102 << ascending << "ABCDEFGHIJKLMNOP"
                                        << "1.02"
                                        << "000102030405060708090A0B0C0D0E0F";
    // An empty array copies nothing, so the model field stays all zero and the label shows empty
    // text.
    QTest::newRow("empty model") << QByteArray() << 0x0102 << ascending << ""
                                 << "1.02"
                                 << "000102030405060708090A0B0C0D0E0F";
}

void TestDialogProgInfo::texts()
{
    QFETCH(QByteArray, model);
    QFETCH(int, firmware);
    QFETCH(QByteArray, serial);
    QFETCH(QString, modelText);
    QFETCH(QString, firmwareText);
    QFETCH(QString, serialText);

    // The column is int so the rows can use plain literals; the cast narrows it back to the
    // record's 16-bit field.
    const TProgrammerInfo info = makeInfo(model, uint16_t(firmware), serial);
    CDialogProgInfo d(nullptr, &info);
    QCOMPARE(labelText(d, "labelModel"), modelText);
    QCOMPARE(labelText(d, "labelFirmware"), firmwareText);
    QCOMPARE(labelText(d, "labelSerialNumber"), serialText);
}

void TestDialogProgInfo::longestTextsFit_data()
{
    ziv_test::addDesktopFontRows();
}

void TestDialogProgInfo::longestTextsFit()
{
    QFETCH(int, points);
    ziv_test::CDesktopFont font(points);

    // The size is fixed after the labels are filled, so nothing is cut off,
    // the captions included, whatever the desktop's font.
    const TProgrammerInfo info = makeInfo("WWWWWWWWWWWWWWW", 0xFFFF, QByteArray(16, '\xdd'));
    CDialogProgInfo d(nullptr, &info);
    // bare is the form set up from the designer file alone with nothing filled in, handed to
    // checkAtDesktopFont beside the filled dialog.
    QDialog bare;
    Ui_CDialogProgInfo form;
    form.setupUi(&bare);
    ZIV_VERIFY_DESKTOP_FONT(ziv_test::checkAtDesktopFont(d, bare), points);
}

void TestDialogProgInfo::closing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("OK") << false;
    QTest::newRow("Escape") << true;
}

void TestDialogProgInfo::closing()
{
    QFETCH(bool, escape);

    QWidget window;
    const TProgrammerInfo info = makeInfo("ZIV-R31", 0x0102, QByteArray(16, '\0'));
    CDialogProgInfo d(&window, &info);
    // execWith runs the dialog modally and performs the lambda while it is open; the test fails if
    // the dialog is not closed.
    QVERIFY(ziv_test::execWith(
        d,
        [&] {
            if (escape)
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                QTest::mouseClick(d.findChild<QPushButton*>("buttonOk"), Qt::LeftButton);
        },
        10000));
    // Either way of closing must leave the dialog hidden.
    QVERIFY(!d.isVisible());
}

QTEST_MAIN(TestDialogProgInfo)
#include "tst_dialogproginfo.moc"
