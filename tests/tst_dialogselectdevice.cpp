/*
 * Tests the device-selection dialog against the flash catalogue: its form, its meta-object
 * interface, how choosing a brand refills the device list, how setDeviceInfo preselects a row, and
 * which row resultDeviceInfo hands back when the dialog closes. Fixture wraps one dialog and
 * records every emitted row in order, plus whether the dialog was still visible at the last
 * emission. Rows are compared through rowText, which tags table rows with their index, so an equal
 * copy of a row fails where the catalogue's own row is expected. init gives each test a fresh
 * parent widget, and cleanup checks that no window is left open before destroying it.
 */
#include "jobs/flashcatalogue.h"
#include "jobs/flashinfo.h"
#include "tests/support/metatesting.h"
#include "tests/support/modaltesting.h"
#include "tests/support/textfit.h"
#include "ui/dialogselectdevice.h"
#include "ui_dialogselectdevice.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <QVector>

#include <memory>

using ziv_test::execWith;
using ziv_test::KTitleButtons;

namespace {

// Item texts in combo order, so a comparison also checks the order.
QStringList items(const QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

// A std::set iterates in ascending byte order, so comparing a combo's items with this list also
// requires the combo to be sorted that way, e.g. "ATMEL" before "China" because 'A' < 'C'.
QStringList toList(const std::set<std::string>& strings)
{
    QStringList list;
    for (const std::string& s : strings)
        list << QString::fromStdString(s);
    return list;
}

// A row as a failure message shows it; table rows carry their index, so a
// copy of a row does not pass for the row itself.
QString rowText(const TFlashInfo* row)
{
    if (!row)
        return "null";
    // The table ends at the first row whose id is 0; that terminator is itself treated as foreign.
    const TFlashInfo* end = flashInfoTable;
    while (end->id != 0)
        ++end;
    // Any pointer outside the table, even to a row with the same brand and name, is reported as
    // foreign so it cannot equal a table row's text.
    if (row < flashInfoTable || row >= end)
        return QString("foreign %1 %2").arg(row->brand, row->name);
    // A table row shows as brand, name and index, e.g. the fourth row as "... #3".
    return QString("%1 %2 #%3").arg(row->brand, row->name).arg(row - flashInfoTable);
}

QStringList rowTexts(const QVector<const TFlashInfo*>& rows)
{
    QStringList list;
    for (const TFlashInfo* row : rows)
        list << rowText(row);
    return list;
}

// A null array stands for a null string.
const char* orNull(const QByteArray& text)
{
    return text.isNull() ? nullptr : text.constData();
}

// Picks the item with exactly this text, as a user would; an empty text picks none.
void choose(QComboBox* combo, const QString& text)
{
    // findText gives -1 for an unknown text, so an unmatched text also leaves nothing chosen.
    combo->setCurrentIndex(text.isEmpty() ? -1 : combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The dialog and what it handed back, as the main window would receive it.
struct Fixture
{
    // The lambda captures this, so a Fixture must stay where it was built; it is never copied or
    // moved in these tests.
    explicit Fixture(QWidget* parent) : dialog(parent)
    {
        // The dialog is the connection's context, so the connection is removed when the dialog is
        // destroyed with the fixture.
        QObject::connect(&dialog, &CDialogSelectDevice::resultDeviceInfo, &dialog, [this](const TFlashInfo* aInfo) {
            results << aInfo;
            // Overwritten on each emission, so it holds the dialog's visibility at the last one.
            visibleWhenEmitted = dialog.isVisible();
        });
    }

    QComboBox* brand() const { return dialog.findChild<QComboBox*>("comboBrand"); }
    QComboBox* device() const { return dialog.findChild<QComboBox*>("comboDevice"); }
    QString idText() const { return dialog.findChild<QLabel*>("labelDeviceId")->text(); }
    QString sizeText() const { return dialog.findChild<QLabel*>("labelDeviceSize")->text(); }
    QPushButton* button(const char* name) const { return dialog.findChild<QPushButton*>(name); }

    // Constructed with the test's parent widget but owned by the fixture, so it is destroyed at
    // the end of each scope, before cleanup resets the parent.
    CDialogSelectDevice dialog;
    QVector<const TFlashInfo*> results;
    bool visibleWhenEmitted = false;
};

} // namespace

class TestDialogSelectDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void form();
    void metaInterface_data();
    void metaInterface();
    void opensWithNoChoice();
    void brandRefillsDevices_data();
    void brandRefillsDevices();
    void brandClearedLeavesNoChoice();
    void preselect_data();
    void preselect();
    void everyRowPreselectsItself();
    void result_data();
    void result();
    void longTextsFindNothing();
    void textsWhole_data();
    void textsWhole();

private:
    // Recreated before and destroyed after every test function, giving each test its own parent.
    std::unique_ptr<QWidget> iParent;
};

void TestDialogSelectDevice::init()
{
    iParent.reset(new QWidget);
}

void TestDialogSelectDevice::cleanup()
{
    QVERIFY2(ziv_test::noWindowLeftOpen(), qPrintable(ziv_test::openWindows()));
    iParent.reset();
}

void TestDialogSelectDevice::form()
{
    Fixture f(iParent.get());
    QCOMPARE(f.dialog.objectName(), QString("CDialogSelectDevice"));
    QCOMPARE(f.dialog.parentWidget(), iParent.get());
    QCOMPARE(f.dialog.windowTitle(), QString("Select Device"));
    QCOMPARE(f.dialog.findChild<QLabel*>("label_2")->text(), QString("Brand:"));
    QCOMPARE(f.dialog.findChild<QLabel*>("label_3")->text(), QString("Device:"));
    QCOMPARE(f.dialog.findChild<QLabel*>("label_5")->text(), QString("ID:"));
    QCOMPARE(f.dialog.findChild<QLabel*>("label_12")->text(), QString("Size:"));
    QCOMPARE(f.button("buttonOk")->text(), QString("OK"));
    QCOMPARE(f.button("buttonCancel")->text(), QString("Cancel"));
    QVERIFY(!f.dialog.windowIcon().isNull());

    // A plain QDialog with the same parent supplies the default flags: the dialog must differ from
    // them only by lacking the title-bar buttons.
    QDialog plain(iParent.get());
    QCOMPARE(f.dialog.windowFlags() & KTitleButtons, Qt::WindowFlags());
    QCOMPARE(f.dialog.windowFlags(), plain.windowFlags() & ~KTitleButtons);

    // Fixed after its texts are set, and it stays so when shown.
    QVERIFY(!f.dialog.size().isEmpty());
    QCOMPARE(f.dialog.minimumSize(), f.dialog.size());
    QCOMPARE(f.dialog.maximumSize(), f.dialog.size());
    const QSize fixed = f.dialog.size();
    QVERIFY(execWith(f.dialog, [&]() {
        QCOMPARE(f.dialog.size(), fixed);
        f.button("buttonCancel")->click();
    }));
}

void TestDialogSelectDevice::metaInterface_data()
{
    // Adds the columns each row below fills: the signature, the method type and its access.
    ziv_test::addMetaMethodColumns();

    QTest::newRow("resultDeviceInfo") << QByteArray("resultDeviceInfo(const TFlashInfo*)") << int(QMetaMethod::Signal)
                                      << int(QMetaMethod::Public);
    QTest::newRow("on_buttonOk_clicked") << QByteArray("on_buttonOk_clicked()") << int(QMetaMethod::Slot)
                                         << int(QMetaMethod::Private);
    QTest::newRow("on_buttonCancel_clicked")
        << QByteArray("on_buttonCancel_clicked()") << int(QMetaMethod::Slot) << int(QMetaMethod::Private);
    QTest::newRow("on_comboBrand_currentIndexChanged") << QByteArray("on_comboBrand_currentIndexChanged(QString)")
                                                       << int(QMetaMethod::Slot) << int(QMetaMethod::Private);
    QTest::newRow("on_comboDevice_currentIndexChanged") << QByteArray("on_comboDevice_currentIndexChanged(QString)")
                                                        << int(QMetaMethod::Slot) << int(QMetaMethod::Private);
}

void TestDialogSelectDevice::metaInterface()
{
    // Checks the current row's signature, type and access against the dialog's own meta-object.
    ziv_test::checkMetaMethod(CDialogSelectDevice::staticMetaObject);
}

void TestDialogSelectDevice::opensWithNoChoice()
{
    // A fresh dialog and one given a null row must open in the same empty state.
    for (bool withNullRow : {false, true}) {
        Fixture f(iParent.get());
        if (withNullRow)
            f.dialog.setDeviceInfo(nullptr);
        // The brand list is pinned both to fixed names and to the catalogue's set, so a change to
        // either fails here.
        const QStringList brands{"AMIC", "ATMEL", "China", "EON", "MXIC", "SPANSION", "SST", "WINBOND"};
        QCOMPARE(items(f.brand()), brands);
        QCOMPARE(items(f.brand()), toList(CFlashCatalogue::instance()->iBrands));
        QCOMPARE(f.brand()->currentIndex(), -1);
        QCOMPARE(f.device()->count(), 0);
        QCOMPARE(f.idText(), QString("-"));
        QCOMPARE(f.sizeText(), QString("-"));

        // OK with nothing chosen still emits, exactly once, with a null row.
        f.button("buttonOk")->click();
        QCOMPARE(rowTexts(f.results), QStringList{rowText(nullptr)});
    }
}

void TestDialogSelectDevice::brandRefillsDevices_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("count");

    QTest::newRow("AMIC") << "AMIC"
                          << "A25L010"
                          << "A25L512" << 7;
    QTest::newRow("ATMEL") << "ATMEL"
                           << "AT(25/26)DF321"
                           << "AT26DF161A" << 10;
    QTest::newRow("China") << "China"
                           << "25L064"
                           << "25L064" << 1;
    QTest::newRow("EON") << "EON"
                         << "EN25D80"
                         << "EN25T80" << 3;
    QTest::newRow("MXIC") << "MXIC"
                          << "MX25L1005"
                          << "MX25L8005" << 8;
    QTest::newRow("SPANSION") << "SPANSION"
                              << "S25FL004A/040A"
                              << "S25FL064A" << 5;
    QTest::newRow("SST") << "SST"
                         << "SST25(LF/VF)010/A"
                         << "SST25VF512/A" << 9;
    QTest::newRow("WINBOND") << "WINBOND"
                             << "W25Q128"
                             << "W25X80" << 10;
}

void TestDialogSelectDevice::brandRefillsDevices()
{
    QFETCH(QString, brand);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, count);

    // Start with a device of another brand shown.
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    // Starts from a device of another brand so the brand change has a shown ID and size to clear;
    // WINBOND uses an MXIC device instead.
    const TFlashInfo* shown =
        catalogue->findDevice(brand == "WINBOND" ? "MXIC" : "WINBOND", brand == "WINBOND" ? "MX25L512" : "W25Q128");
    QVERIFY(shown);
    Fixture f(iParent.get());
    f.dialog.setDeviceInfo(shown);
    QVERIFY(f.idText() != "-");

    choose(f.brand(), brand);
    QCOMPARE(f.brand()->currentText(), brand);
    QCOMPARE(f.device()->count(), count);
    QCOMPARE(f.device()->itemText(0), first);
    QCOMPARE(f.device()->itemText(count - 1), last);
    // After the choice, the device list equals the catalogue's device set, read now, in its sorted
    // order.
    QCOMPARE(items(f.device()), toList(catalogue->iDevices));
    // A new brand leaves no device chosen, so the ID and size go back to "-".
    QCOMPARE(f.device()->currentIndex(), -1);
    QCOMPARE(f.idText(), QString("-"));
    QCOMPARE(f.sizeText(), QString("-"));

    // Any name of the list turns into its row.
    choose(f.device(), last);
    // The row looked up by brand and name must be the very pointer the dialog emits.
    const TFlashInfo* row = catalogue->findDevice(brand.toUtf8().constData(), last.toUtf8().constData());
    QVERIFY(row);
    // The size shows as the row's sizeKiB followed by " KiB".
    QCOMPARE(f.sizeText(), QString("%1 KiB").arg(row->sizeKiB));
    f.button("buttonOk")->click();
    QCOMPARE(rowTexts(f.results), QStringList{rowText(row)});
}

void TestDialogSelectDevice::brandClearedLeavesNoChoice()
{
    Fixture f(iParent.get());
    f.dialog.setDeviceInfo(CFlashCatalogue::instance()->findDevice("WINBOND", "W25Q128"));
    // The ID is the three bytes of the row's id in upper-case hex, high byte first, separated by
    // spaces.
    QCOMPARE(f.idText(), QString("EF 40 18"));

    // Clearing the brand empties the device list as well, so OK then emits null.
    f.brand()->setCurrentIndex(-1);
    QCOMPARE(f.device()->count(), 0);
    QCOMPARE(f.idText(), QString("-"));
    QCOMPARE(f.sizeText(), QString("-"));
    f.button("buttonOk")->click();
    QCOMPARE(rowTexts(f.results), QStringList{rowText(nullptr)});
}

void TestDialogSelectDevice::preselect_data()
{
    QTest::addColumn<QByteArray>("brand");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shownBrand");
    QTest::addColumn<QString>("shownDevice");
    QTest::addColumn<int>("deviceCount");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QByteArray>("rowName");

    // Each row gives the brand and name set on a stack row, the brand and device then shown, the
    // device count of that brand, the shown ID and size, and the catalogue name expected from OK,
    // null for none.
    QTest::newRow("W25Q128") << QByteArray("WINBOND") << QByteArray("W25Q128") << "WINBOND"
                             << "W25Q128" << 10 << "EF 40 18"
                             << "16384 KiB" << QByteArray("W25Q128");
    // A name and the same name with one more letter must each select themselves and not the other.
    QTest::newRow("name that prefixes another") << QByteArray("ATMEL") << QByteArray("AT26DF161") << "ATMEL"
                                                << "AT26DF161" << 10 << "1F 46 00"
                                                << "2048 KiB" << QByteArray("AT26DF161");
    QTest::newRow("longer name") << QByteArray("ATMEL") << QByteArray("AT26DF161A") << "ATMEL"
                                 << "AT26DF161A" << 10 << "1F 46 01"
                                 << "2048 KiB" << QByteArray("AT26DF161A");
    // The match ignores case, and the row comes from the items' own texts.
    QTest::newRow("lower case") << QByteArray("winbond") << QByteArray("w25q128") << "WINBOND"
                                << "W25Q128" << 10 << "EF 40 18"
                                << "16384 KiB" << QByteArray("W25Q128");
    QTest::newRow("mixed-case brand") << QByteArray("CHINA") << QByteArray("25l064") << "China"
                                      << "25L064" << 1 << "C8 60 17"
                                      << "8192 KiB" << QByteArray("25L064");
    // A prefix picks the first item that begins with it.
    QTest::newRow("brand prefix") << QByteArray("S") << QByteArray("S25FL0") << "SPANSION"
                                  << "S25FL004A/040A" << 5 << "01 02 12"
                                  << "512 KiB" << QByteArray("S25FL004A/040A");
    QTest::newRow("name prefix") << QByteArray("SST") << QByteArray("SST25") << "SST"
                                 << "SST25(LF/VF)010/A" << 9 << "BF 49 FF"
                                 << "128 KiB" << QByteArray("SST25(LF/VF)010/A");
    // "A" picks AMIC, the first brand starting with it; the name is then sought only among AMIC's
    // devices, so ATMEL's AT25 devices are never reached.
    QTest::newRow("first brand wins though it lacks the name") << QByteArray("A") << QByteArray("AT25") << "AMIC"
                                                               << "" << 7 << "-"
                                                               << "-" << QByteArray();
    QTest::newRow("brand only") << QByteArray("WINBOND") << QByteArray("") << "WINBOND"
                                << "" << 10 << "-"
                                << "-" << QByteArray();
    // The name is sought only within the chosen brand, so another brand's device leaves the device
    // unchosen.
    QTest::newRow("name of another brand") << QByteArray("WINBOND") << QByteArray("MX25L512") << "WINBOND"
                                           << "" << 10 << "-"
                                           << "-" << QByteArray();
    QTest::newRow("unknown brand") << QByteArray("XYZ") << QByteArray("W25Q128") << ""
                                   << "" << 0 << "-"
                                   << "-" << QByteArray();
    QTest::newRow("empty brand") << QByteArray("") << QByteArray("W25Q128") << ""
                                 << "" << 0 << "-"
                                 << "-" << QByteArray();
    // orNull turns both into null pointers; the dialog must then show nothing rather than fail.
    QTest::newRow("null strings") << QByteArray() << QByteArray() << ""
                                  << "" << 0 << "-"
                                  << "-" << QByteArray();
    QTest::newRow("generic row") << QByteArray(genericFlashInfo.brand) << QByteArray(genericFlashInfo.name) << ""
                                 << "" << 0 << "-"
                                 << "-" << QByteArray();
}

void TestDialogSelectDevice::preselect()
{
    QFETCH(QByteArray, brand);
    QFETCH(QByteArray, name);
    QFETCH(QString, shownBrand);
    QFETCH(QString, shownDevice);
    QFETCH(int, deviceCount);
    QFETCH(QString, id);
    QFETCH(QString, size);
    QFETCH(QByteArray, rowName);

    // A row outside the table: its id 0x123456 and size 4096 never show, since the shown ID and
    // size and the emitted row come from the catalogue row its brand and name select.
    const TFlashInfo row{orNull(brand), 0x123456, orNull(name), 4096, 1, 256, 4, 60, 3.3, "spi-generic.ziv"};
    Fixture f(iParent.get());
    f.dialog.setDeviceInfo(&row);

    QCOMPARE(f.brand()->currentText(), shownBrand);
    // The index is -1 exactly when no text is expected.
    QCOMPARE(f.brand()->currentIndex() == -1, shownBrand.isEmpty());
    QCOMPARE(f.device()->currentText(), shownDevice);
    QCOMPARE(f.device()->currentIndex() == -1, shownDevice.isEmpty());
    QCOMPARE(f.device()->count(), deviceCount);
    QCOMPARE(f.idText(), id);
    QCOMPARE(f.sizeText(), size);

    // The expected row is looked up with the catalogue's spelling as shown, not the mixed-case
    // input.
    const TFlashInfo* expected =
        rowName.isNull()
            ? nullptr
            : CFlashCatalogue::instance()->findDevice(shownBrand.toUtf8().constData(), rowName.constData());
    // A named row that the catalogue cannot find fails here, so a misspelt name cannot quietly
    // turn into a null expectation.
    QVERIFY(rowName.isNull() || expected);
    f.button("buttonOk")->click();
    QCOMPARE(rowTexts(f.results), QStringList{rowText(expected)});
}

void TestDialogSelectDevice::everyRowPreselectsItself()
{
    // Walks every table row up to the id-0 terminator, each in a fresh dialog.
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row) {
        Fixture f(iParent.get());
        f.dialog.setDeviceInfo(row);
        QCOMPARE(f.brand()->currentText(), QString(row->brand));
        QCOMPARE(f.device()->currentText(), QString(row->name));
        QCOMPARE(f.idText(),
                 QString::asprintf("%02X %02X %02X", (row->id >> 16) & 0xFFu, (row->id >> 8) & 0xFFu, row->id & 0xFFu));
        QCOMPARE(f.sizeText(), QString::number(row->sizeKiB) + " KiB");
        f.button("buttonOk")->click();
        QCOMPARE(rowTexts(f.results), QStringList{rowText(row)});
    }
}

void TestDialogSelectDevice::result_data()
{
    // A null startName starts with no row; a null brand or device leaves that combo as it is,
    // while an empty device text clears the device.
    QTest::addColumn<QByteArray>("startName"); // a WINBOND row, or null for none
    QTest::addColumn<QString>("brand");        // chosen while the dialog runs; null keeps it
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("close"); // "ok", "cancel" or "escape"
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QByteArray>("resultBrand");
    QTest::addColumn<QByteArray>("resultName");

    QTest::newRow("chosen, OK") << QByteArray() << "WINBOND"
                                << "W25X40"
                                << "ok" << true << QByteArray("WINBOND") << QByteArray("W25X40");
    QTest::newRow("preselected, OK at once") << QByteArray("W25Q128") << QString() << QString() << "ok" << true
                                             << QByteArray("WINBOND") << QByteArray("W25Q128");
    QTest::newRow("other device of the brand, OK") << QByteArray("W25Q128") << QString() << "W25X10"
                                                   << "ok" << true << QByteArray("WINBOND") << QByteArray("W25X10");
    // Changing the brand drops the preselected device, so OK emits null.
    QTest::newRow("other brand after a device, OK")
        << QByteArray("W25Q128") << "EON" << QString() << "ok" << true << QByteArray() << QByteArray();
    QTest::newRow("brand only, OK") << QByteArray() << "SST" << QString() << "ok" << true << QByteArray()
                                    << QByteArray();
    QTest::newRow("nothing, OK") << QByteArray() << QString() << QString() << "ok" << true << QByteArray()
                                 << QByteArray();
    // Cancel and Escape emit nothing, whatever was chosen.
    QTest::newRow("changed, Cancel") << QByteArray("W25Q128") << "EON"
                                     << "EN25F80"
                                     << "cancel" << false << QByteArray() << QByteArray();
    QTest::newRow("device cleared, Cancel") << QByteArray("W25Q128") << QString() << ""
                                            << "cancel" << false << QByteArray() << QByteArray();
    QTest::newRow("changed, Escape") << QByteArray("W25Q128") << "MXIC"
                                     << "MX25L512"
                                     << "escape" << false << QByteArray() << QByteArray();
    QTest::newRow("nothing, Cancel") << QByteArray() << QString() << QString() << "cancel" << false << QByteArray()
                                     << QByteArray();
}

void TestDialogSelectDevice::result()
{
    QFETCH(QByteArray, startName);
    QFETCH(QString, brand);
    QFETCH(QString, device);
    QFETCH(QString, close);
    QFETCH(bool, emitted);
    QFETCH(QByteArray, resultBrand);
    QFETCH(QByteArray, resultName);

    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    Fixture f(iParent.get());
    // Start rows are looked up among WINBOND's devices only.
    f.dialog.setDeviceInfo(startName.isNull() ? nullptr : catalogue->findDevice("WINBOND", startName.constData()));

    QVERIFY(execWith(f.dialog, [&]() {
        // QString() is null and skips the step, while "" is not null and so clears the choice
        // through choose.
        if (!brand.isNull())
            choose(f.brand(), brand);
        if (!device.isNull())
            choose(f.device(), device);
        if (close == "ok")
            QTest::mouseClick(f.button("buttonOk"), Qt::LeftButton);
        else if (close == "cancel")
            QTest::mouseClick(f.button("buttonCancel"), Qt::LeftButton);
        else
            QTest::keyClick(&f.dialog, Qt::Key_Escape);
    }));
    QVERIFY(!f.dialog.isVisible());

    // Rows that close without OK require that no row was emitted at all.
    if (!emitted) {
        QCOMPARE(rowTexts(f.results), QStringList());
        return;
    }
    const TFlashInfo* expected =
        resultName.isNull() ? nullptr : catalogue->findDevice(resultBrand.constData(), resultName.constData());
    // Guards against a result row the catalogue cannot find, as in preselect.
    QVERIFY(resultName.isNull() || expected);
    QCOMPARE(rowTexts(f.results), QStringList{rowText(expected)});
    // The receiver runs before the dialog closes.
    QVERIFY(f.visibleWhenEmitted);
}

void TestDialogSelectDevice::longTextsFindNothing()
{
    // A tail of 100 'ä' characters makes texts that begin with a real name but are far longer.
    const QString tail = QString(100, QChar(0x00E4));

    Fixture f(iParent.get());
    f.dialog.setDeviceInfo(CFlashCatalogue::instance()->findDevice("WINBOND", "W25Q128"));
    // The dialog must not take a longer text for the catalogue name it begins with: W25Q128 plus
    // the tail selects no row.
    f.device()->addItem("W25Q128" + tail);
    choose(f.device(), "W25Q128" + tail);
    QCOMPARE(f.idText(), QString("-"));
    QCOMPARE(f.sizeText(), QString("-"));

    f.brand()->addItem("WINBOND" + tail);
    // Choosing an unknown brand empties the device list.
    choose(f.brand(), "WINBOND" + tail);
    QCOMPARE(f.device()->count(), 0);
    // Under the unknown brand even a real device name finds no row.
    f.device()->addItem("W25Q128");
    choose(f.device(), "W25Q128");
    QCOMPARE(f.idText(), QString("-"));

    // With no row found, OK emits null.
    f.button("buttonOk")->click();
    QCOMPARE(rowTexts(f.results), QStringList{rowText(nullptr)});
}

void TestDialogSelectDevice::textsWhole_data()
{
    ziv_test::addDesktopFontRows();
}

// The widest chip chosen, at any desktop's font: its name whole in the list, its id and size beside.
void TestDialogSelectDevice::textsWhole()
{
    QFETCH(int, points);
    ziv_test::CDesktopFont font(points);

    Fixture f(iParent.get());
    // The chip is picked by the device combo's font, after CDesktopFont above has set the desktop
    // font for this row.
    const TFlashInfo* chip = ziv_test::widestChip(f.device()->font());
    f.dialog.setDeviceInfo(chip);
    QCOMPARE(f.device()->currentText(), QString::fromUtf8(chip->name));
    QDialog bare;
    Ui_CDialogSelectDevice form;
    form.setupUi(&bare);
    // Compares the filled dialog with the unfilled form at the current row's font size.
    ZIV_VERIFY_DESKTOP_FONT(ziv_test::checkAtDesktopFont(f.dialog, bare), points);
}

QTEST_MAIN(TestDialogSelectDevice)
#include "tst_dialogselectdevice.moc"
