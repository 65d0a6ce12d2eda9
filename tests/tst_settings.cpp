/*
 * Checks when and how the main window saves its port, last file path and chosen chip to an XML
 * settings file in the application's folder, and how it reads that file at start-up. Each test
 * function gets a window fixture from init, and cleanup fails any test that leaves a dialog open.
 * Modal dialogs are answered by a CModalAnswerer whose steps are queued with then() before the
 * button that opens them is triggered; iSeen records each dialog shown and allStepsTaken confirms
 * every queued step ran. The cases cover which actions write the file, its exact byte layout and
 * escaping, tolerant loading, and that failed or impossible writes keep the old file and report
 * nothing.
 */
#include "jobs/flashinfo.h"
#include "tests/support/faultydisk.h"
#include "tests/support/filetesting.h"
#include "tests/support/mainwindowtesting.h"
#include "ui/dialogselectdevice.h"
#include "ui/mainwindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace ziv_test;

namespace {

using TAttributes = QMap<QString, QString>;

// A complete file in the same layout exactFormat demands of a save: the root element, one settings
// element with all four attributes, and a line feed after each of the three lines.
const QByteArray KFullFile =
    "<ziv-r31>\n"
    " <settings Port=\"COM3\" LastPath=\"/data/dump.bin\" Brand=\"WINBOND\" Device=\"W25Q128\"/>\n"
    "</ziv-r31>\n";
// The four device labels expected once the W25Q128 row is the chosen chip, in the order
// deviceLabels returns them.
const QStringList KW25Q128Labels = {"WINBOND", "W25Q128", "EF 40 18", "16384 KiB"};
// With no chip chosen, each of the four labels shows a dash.
const QStringList KNoChipLabels = {"-", "-", "-", "-"};
// Far above any honest run, even under the sanitizers on a busy machine.
constexpr int KHangGuardMs = 30000;

// What a save writes when nothing at all was read.
TAttributes nothingRead()
{
    // Port and path empty and no chip passed, so neither Brand nor Device is expected in the file.
    return attributes(QString(), QString());
}

} // namespace

// Data-driven slots take their rows from the slot of the same name ending in _data, as QtTest
// pairs them.
class TestSettings : public CMainWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesNoFile();
    void writtenAfterEachTrigger_data();
    void writtenAfterEachTrigger();
    void notWrittenOtherwise_data();
    void notWrittenOtherwise();
    void exactFormat();
    void withoutChipOnlyPortAndLastPath();
    void valuesAreEscapedAndUtf8();
    void readOnceAtStartUp();
    void loading_data();
    void loading();
    void savedPortDoesNotAllowActions();
    void savedPortPreselectsPortDialog();
    void keptWholeWhenWriteFails_data();
    void keptWholeWhenWriteFails();
    void readOnlyFolder_data();
    void readOnlyFolder();
    void unusablePathIsIgnored_data();
    void unusablePathIsIgnored();

private:
    // Runs the device dialog and confirms what it preselected: a save that changes no value.
    void saveUnchanged(CModalAnswerer& answerer);
};

void TestSettings::init()
{
    // Every test needs the prepared window; a failure here stops the test function before its body
    // runs.
    QVERIFY(prepareWindow());
}

void TestSettings::cleanup()
{
    // closeWindow returns a description of whatever was left open; any non-empty text fails the
    // test and is printed, so a dialog left behind cannot go unnoticed.
    const QString leftOpen = closeWindow();
    QVERIFY2(leftOpen.isEmpty(), qPrintable(leftOpen));
}

void TestSettings::saveUnchanged(CModalAnswerer& answerer)
{
    // The step is queued before the click because the dialog runs modally and is answered from the
    // queue while trigger waits.
    answerer.then(press("buttonOk"));
    trigger(QStringLiteral("buttonSelectDevice"));
}

void TestSettings::firstStartCreatesNoFile()
{
    // The answerer exists before the window is built, so a dialog shown at start-up would land in
    // iSeen.
    CModalAnswerer answerer;
    // window() alone builds the window, which is when a settings file would be read.
    window();
    QCOMPARE(deviceLabels(window()), KNoChipLabels);
    QVERIFY(!settingsExist());
    QVERIFY(answerer.iSeen.isEmpty());
}

// Each action expected to write the settings file; writtenAfterEachTrigger runs once per value.
enum class Trigger
{
    ChipChosen,
    NoChipChosen,
    PortAccepted,
    FileOpened,
    FileSaved,
};
Q_DECLARE_METATYPE(Trigger)

void TestSettings::writtenAfterEachTrigger_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("chip chosen") << Trigger::ChipChosen;
    QTest::newRow("no chip chosen") << Trigger::NoChipChosen;
    QTest::newRow("port accepted") << Trigger::PortAccepted;
    QTest::newRow("file opened") << Trigger::FileOpened;
    QTest::newRow("file saved") << Trigger::FileSaved;
}

void TestSettings::writtenAfterEachTrigger()
{
    QFETCH(Trigger, trigger);
    const TFlashInfo* chip = row("W25Q128");
    const QString dataPath = iDir->filePath(QStringLiteral("data.bin"));
    QFile data(dataPath);
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write("0123456789");
    data.close();
    // Filling the buffer lets the save row go ahead; receiving data alone must not write the file,
    // as the next check confirms.
    window().handleDataReady(reinterpret_cast<const unsigned char*>("abcdef"), 6);
    QVERIFY(!settingsExist());

    CModalAnswerer answerer;
    TAttributes expected;
    switch (trigger) {
    case Trigger::ChipChosen:
        chooseChipThroughDialog(answerer, chip);
        // Only the chip is set, so Brand and Device carry its values while port and path stay
        // empty.
        expected = attributes(QString(), QString(), chip);
        break;
    case Trigger::NoChipChosen:
        // OK with nothing preselected hands back no chip, which still counts as a choice and
        // writes the all-empty values.
        saveUnchanged(answerer);
        expected = nothingRead();
        break;
    case Trigger::PortAccepted:
        // The port result is applied directly without a dialog, which is why this row expects zero
        // dialogs seen.
        window().handleConfigCommResult(QStringLiteral("COM7"));
        expected = attributes(QStringLiteral("COM7"), QString());
        break;
    case Trigger::FileOpened:
        answerer.then(chooseFile(dataPath));
        this->trigger(QStringLiteral("buttonOpenFile"));
        // LastPath is stored as the absolute path of the opened file.
        expected = attributes(QString(), QFileInfo(dataPath).absoluteFilePath());
        break;
    case Trigger::FileSaved: {
        const QString savePath = iDir->filePath(QStringLiteral("saved.bin"));
        answerer.then(chooseFile(savePath));
        this->trigger(QStringLiteral("buttonSaveBuffer"));
        // A saved file sets LastPath the same way an opened one does.
        expected = attributes(QString(), QFileInfo(savePath).absoluteFilePath());
        break;
    }
    }
    QVERIFY(answerer.allStepsTaken());
    // Every other row passes through exactly one dialog: the device dialog or a file chooser.
    QCOMPARE(answerer.iSeen.size(), trigger == Trigger::PortAccepted ? 0 : 1);
    QVERIFY(settingsExist());
    QCOMPARE(settingsAttributes(), expected);
}

// Actions that must leave no settings file behind: cancels, failures that end in a message box,
// buffer changes, a refused action and closing the window.
enum class NonTrigger
{
    DeviceDialogCancelled,
    PortDialogCancelled,
    OpenCancelled,
    SaveCancelled,
    OpenFailed,
    SaveFailed,
    SaveRefusedEmpty,
    DataReady,
    BufferCleared,
    ActionRefused,
    WindowClosed,
};
Q_DECLARE_METATYPE(NonTrigger)

void TestSettings::notWrittenOtherwise_data()
{
    QTest::addColumn<NonTrigger>("action");
    QTest::newRow("device dialog cancelled") << NonTrigger::DeviceDialogCancelled;
    QTest::newRow("port dialog cancelled") << NonTrigger::PortDialogCancelled;
    QTest::newRow("open cancelled") << NonTrigger::OpenCancelled;
    QTest::newRow("save cancelled") << NonTrigger::SaveCancelled;
    QTest::newRow("open failed") << NonTrigger::OpenFailed;
    QTest::newRow("save failed") << NonTrigger::SaveFailed;
    QTest::newRow("save refused, empty buffer") << NonTrigger::SaveRefusedEmpty;
    QTest::newRow("data read") << NonTrigger::DataReady;
    QTest::newRow("buffer cleared") << NonTrigger::BufferCleared;
    QTest::newRow("action refused") << NonTrigger::ActionRefused;
    QTest::newRow("window closed") << NonTrigger::WindowClosed;
}

void TestSettings::notWrittenOtherwise()
{
    QFETCH(NonTrigger, action);
    // Start from a chosen chip and port, so a stray save would have something to write.
    window().handleSelectDeviceResult(row("W25Q128"));
    window().handleConfigCommResult(QStringLiteral("COM3"));
    // Skipped for the empty-buffer row so that its save meets an empty buffer and is refused.
    if (action != NonTrigger::SaveRefusedEmpty)
        window().handleDataReady(reinterpret_cast<const unsigned char*>("abcdef"), 6);
    // The set-up above already wrote a file; removing it means any file found at the end came from
    // the action under test.
    removeSettings();

    CModalAnswerer answerer;
    auto click = [this](const char* name) { trigger(QString::fromLatin1(name)); };
    switch (action) {
    case NonTrigger::DeviceDialogCancelled:
        // The brand is changed before Cancel, so the dialog holds a pending choice that must be
        // thrown away unsaved.
        answerer.then([](QWidget* w) {
            if (auto* brands = requireChild<QComboBox>(w, "comboBrand"))
                brands->setCurrentIndex(0);
            return press("buttonCancel")(w);
        });
        click("buttonSelectDevice");
        break;
    case NonTrigger::PortDialogCancelled:
        answerer.then(reject());
        click("buttonConfigComm");
        break;
    case NonTrigger::OpenCancelled:
        answerer.then(reject());
        click("buttonOpenFile");
        break;
    case NonTrigger::SaveCancelled:
        answerer.then(reject());
        click("buttonSaveBuffer");
        break;
    case NonTrigger::OpenFailed: {
        // A file of 33554433 bytes is chosen; the second step answers the message box that follows
        // the failed open.
        const QString tooLarge = iDir->filePath(QStringLiteral("large.bin"));
        QFile file(tooLarge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(33554433));
        file.close();
        answerer.then(chooseFile(tooLarge));
        answerer.then(pressOk());
        click("buttonOpenFile");
        break;
    }
    case NonTrigger::SaveFailed:
        // A path under folders that do not exist makes the save fail; OK closes the error box.
        answerer.then(chooseFile(iDir->filePath(QStringLiteral("missing/dir/file.bin"))));
        answerer.then(pressOk());
        click("buttonSaveBuffer");
        break;
    case NonTrigger::SaveRefusedEmpty:
        // With an empty buffer only a message box is expected, answered by OK.
        answerer.then(pressOk());
        click("buttonSaveBuffer");
        break;
    case NonTrigger::DataReady:
        window().handleDataReady(reinterpret_cast<const unsigned char*>("xyz"), 3);
        break;
    case NonTrigger::BufferCleared:
        click("buttonClearBuffer");
        break;
    case NonTrigger::ActionRefused:
        // Clearing the chip writes the file itself, so it is removed again before Read is pressed
        // and refused with a message box.
        window().handleSelectDeviceResult(nullptr);
        removeSettings();
        answerer.then(pressOk());
        click("buttonRead");
        break;
    case NonTrigger::WindowClosed:
        // Closing and destroying the window must not save on the way out.
        window().close();
        iWindow.reset();
        break;
    }
    // Confirms every queued dialog step actually ran, so a row cannot pass by never reaching its
    // dialog.
    QVERIFY(answerer.allStepsTaken());
    QVERIFY(!settingsExist());
}

void TestSettings::exactFormat()
{
    writeSettings(KFullFile);
    // This save starts from the full file read at start-up: port and path come from it, brand and
    // device from the new chip.
    window().handleSelectDeviceResult(row("MX25L512"));

    const QByteArray bytes = settingsBytes();
    // No byte-order mark, XML declaration or DOCTYPE may precede the root element.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(!bytes.contains("<?xml"));
    QVERIFY(!bytes.contains("DOCTYPE"));
    QVERIFY(bytes.endsWith("\n"));
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 4); // three lines, each ended by a line feed
    QCOMPARE(lines[0], QByteArray("<ziv-r31>"));
    // The pattern allows exactly four attributes from the known names in any order; the loop below
    // then requires each name with its value.
    const QRegularExpression settingsLine(
        QStringLiteral("^ <settings( (Port|LastPath|Brand|Device)=\"[^\"]*\"){4}/>$"));
    QVERIFY2(settingsLine.match(QString::fromUtf8(lines[1])).hasMatch(), lines[1].constData());
    for (const char* attribute :
         {" Port=\"COM3\"", " LastPath=\"/data/dump.bin\"", " Brand=\"MXIC\"", " Device=\"MX25L512\""})
        QVERIFY2(lines[1].contains(attribute), attribute);
    QCOMPARE(lines[2], QByteArray("</ziv-r31>"));
    // split leaves an empty piece after the last line feed, and nothing may follow it.
    QCOMPARE(lines[3], QByteArray());
}

void TestSettings::withoutChipOnlyPortAndLastPath()
{
    writeSettings(KFullFile);
    CModalAnswerer answerer;
    answerer.then([](QWidget* w) {
        // Another brand leaves no device chosen; OK then hands back none.
        if (auto* brands = requireChild<QComboBox>(w, "comboBrand"))
            brands->setCurrentIndex(brands->findText(QStringLiteral("MXIC"), Qt::MatchExactly));
        return press("buttonOk")(w);
    });
    trigger(QStringLiteral("buttonSelectDevice"));
    // The window shows no chip, and the save keeps port and path from the file while leaving Brand
    // and Device out entirely.
    QCOMPARE(deviceLabels(window()), KNoChipLabels);
    QCOMPARE(settingsAttributes(), attributes(QStringLiteral("COM3"), QStringLiteral("/data/dump.bin")));
    QVERIFY(!settingsBytes().contains("Brand"));

    // Empty values are still written.
    removeSettings();
    // The new window is built with no file present, so port and path are empty when choosing no
    // chip saves.
    iWindow.reset();
    window().handleSelectDeviceResult(nullptr);
    QVERIFY(settingsBytes().contains(" Port=\"\""));
    QVERIFY(settingsBytes().contains(" LastPath=\"\""));
}

void TestSettings::valuesAreEscapedAndUtf8()
{
    // The port holds characters that must be escaped in an XML attribute plus a non-ASCII letter,
    // to check both escaping and UTF-8 output.
    const QString port = QStringLiteral("a&b<\"c\">'d \u00e9");
    window().handleConfigCommResult(port);
    const QByteArray bytes = settingsBytes();
    QVERIFY(bytes.contains("&amp;"));
    QVERIFY(bytes.contains("&lt;"));
    QVERIFY(bytes.contains("&quot;"));
    // The letter é in UTF-8 is the two bytes C3 A9.
    QVERIFY(bytes.contains("\xC3\xA9"));
    // Parsing the file back yields the original text, so the escapes round-trip.
    QCOMPARE(settingsAttributes(), attributes(port, QString()));

    // A later run reads it back and, as the values in memory win, writes it unchanged.
    iWindow.reset();
    // The window is gone before the file is rewritten, so the next window() reads these bytes at
    // start-up.
    removeSettings();
    writeSettings(bytes);
    CModalAnswerer answerer;
    saveUnchanged(answerer);
    QCOMPARE(settingsAttributes(), attributes(port, QString()));
}

void TestSettings::readOnceAtStartUp()
{
    writeSettings(KFullFile);
    window();
    QCOMPARE(deviceLabels(window()), KW25Q128Labels);

    // A file changed while the window runs is not read again; the next save overwrites it with the
    // values held since start-up.
    writeSettings("<ziv-r31>\n <settings Port=\"COM9\" LastPath=\"/other.bin\" Brand=\"MXIC\" "
                  "Device=\"MX25L512\"/>\n</ziv-r31>\n");
    CModalAnswerer answerer;
    saveUnchanged(answerer);
    QCOMPARE(deviceLabels(window()), KW25Q128Labels);
    QCOMPARE(settingsAttributes(),
             attributes(QStringLiteral("COM3"), QStringLiteral("/data/dump.bin"), row("W25Q128")));
}

// Each row gives the file bytes, the labels expected after start-up and the attributes an
// unchanged save writes back.
void TestSettings::loading_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<TAttributes>("writtenBack");

    const TAttributes full = attributes(QStringLiteral("COM3"), QStringLiteral("/data/dump.bin"), row("W25Q128"));
    const TAttributes portAndPath = attributes(QStringLiteral("COM3"), QStringLiteral("/data/dump.bin"));

    QTest::newRow("all values") << KFullFile << KW25Q128Labels << full;
    // A declaration, another attribute order, unknown attributes and child elements are all
    // tolerated.
    QTest::newRow("declaration, other order, extra content")
        << QByteArray("<?xml version=\"1.0\"?>\n<ziv-r31 version=\"2\"><other/>"
                      "<settings Device=\"W25Q128\" Extra=\"1\" LastPath=\"/data/dump.bin\" Brand=\"WINBOND\" "
                      "Port=\"COM3\"><child/></settings></ziv-r31>")
        << KW25Q128Labels << full;
    // Where Brand and Device do not name a known row exactly, with case and brand both counting,
    // no chip is chosen but port and path are still taken.
    QTest::newRow("unknown chip") << QByteArray("<ziv-r31><settings Port=\"COM3\" LastPath=\"/data/dump.bin\" "
                                                "Brand=\"WINBOND\" Device=\"W25Q999\"/></ziv-r31>")
                                  << KNoChipLabels << portAndPath;
    QTest::newRow("name in other letter case")
        << QByteArray("<ziv-r31><settings Port=\"COM3\" LastPath=\"/data/dump.bin\" Brand=\"WINBOND\" "
                      "Device=\"w25q128\"/></ziv-r31>")
        << KNoChipLabels << portAndPath;
    QTest::newRow("chip of another brand")
        << QByteArray("<ziv-r31><settings Port=\"COM3\" LastPath=\"/data/dump.bin\" Brand=\"MXIC\" "
                      "Device=\"W25Q128\"/></ziv-r31>")
        << KNoChipLabels << portAndPath;
    QTest::newRow("brand missing") << QByteArray("<ziv-r31><settings Port=\"COM3\" LastPath=\"/data/dump.bin\" "
                                                 "Device=\"W25Q128\"/></ziv-r31>")
                                   << KNoChipLabels << portAndPath;
    QTest::newRow("two settings elements, the first counts")
        << QByteArray("<ziv-r31><settings Port=\"COM3\" LastPath=\"/data/dump.bin\" Brand=\"WINBOND\" "
                      "Device=\"W25Q128\"/><settings Port=\"COM4\" LastPath=\"/b.bin\" Brand=\"MXIC\" "
                      "Device=\"MX25L512\"/></ziv-r31>")
        << KW25Q128Labels << full;
    QTest::newRow("missing attributes") << QByteArray("<ziv-r31><settings/></ziv-r31>") << KNoChipLabels
                                        << nothingRead();
    // The settings element is only taken as a direct child of a root named exactly ziv-r31;
    // otherwise nothing at all is read.
    QTest::newRow("other document element")
        << QByteArray("<zivr31><settings Port=\"COM3\" Brand=\"WINBOND\" Device=\"W25Q128\"/></zivr31>")
        << KNoChipLabels << nothingRead();
    QTest::newRow("settings not a direct child")
        << QByteArray("<ziv-r31><group><settings Port=\"COM3\" Brand=\"WINBOND\" Device=\"W25Q128\"/></group>"
                      "</ziv-r31>")
        << KNoChipLabels << nothingRead();
    QTest::newRow("no settings element") << QByteArray("<ziv-r31/>") << KNoChipLabels << nothingRead();
    QTest::newRow("not XML") << QByteArray("Port=COM3\nDevice=W25Q128\n") << KNoChipLabels << nothingRead();
    QTest::newRow("empty file") << QByteArray() << KNoChipLabels << nothingRead();
    // Whatever the parser built before the error still counts.
    QTest::newRow("end tag missing") << KFullFile.left(KFullFile.indexOf("</ziv-r31>")) << KW25Q128Labels << full;
}

void TestSettings::loading()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, labels);
    QFETCH(TAttributes, writtenBack);

    writeSettings(file);
    CModalAnswerer answerer;
    window();
    QCOMPARE(deviceLabels(window()), labels);
    QVERIFY(answerer.iSeen.isEmpty());
    // Reading alone writes nothing.
    QCOMPARE(settingsBytes(), file);

    // Confirming the preselection saves, so the file then holds what was understood rather than
    // the original bytes.
    saveUnchanged(answerer);
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(settingsAttributes(), writtenBack);
}

void TestSettings::savedPortDoesNotAllowActions()
{
    writeSettings(KFullFile);
    CModalAnswerer answerer;
    // A port read from the file is not treated as selected: Read stops at the no-port message and
    // the port label stays a dash.
    answerer.then(pressOk());
    trigger(QStringLiteral("buttonRead"));
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].text, QStringLiteral("No communication port selected."));
    QCOMPARE(labelText(window(), "labelCommPort"), QStringLiteral("-"));
}

void TestSettings::savedPortPreselectsPortDialog()
{
    // Needs a real serial port, since the dialog lists what QSerialPortInfo reports.
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        QSKIP("this system lists no serial port");
    const QString port = ports.first().portName();
    // The list is searched by prefix and without regard to case.
    writeSettings(QStringLiteral("<ziv-r31><settings Port=\"%1\"/></ziv-r31>").arg(port.toLower()).toUtf8());

    QString chosen;
    CModalAnswerer answerer;
    // The dialog's current entry is read and then the dialog is rejected, so the port stays
    // unselected.
    answerer.then([&chosen](QWidget* w) {
        if (const auto* ports = requireChild<QComboBox>(w, "comboPort"))
            chosen = ports->currentText();
        return reject()(w);
    });
    trigger(QStringLiteral("buttonConfigComm"));
    QVERIFY2(chosen.startsWith(port, Qt::CaseInsensitive), qPrintable(chosen));
    QCOMPARE(labelText(window(), "labelCommPort"), QStringLiteral("-"));
}

void TestSettings::keptWholeWhenWriteFails_data()
{
    QTest::addColumn<QString>("port");
    // The limit is handed to TFileSizeLimit as an rlim_t; syncFails asks TFaultyDisk to fail only
    // the sync.
    QTest::addColumn<int>("limit"); // what the disk takes; -1 for no limit
    QTest::addColumn<bool>("syncFails");

    // Small enough to wait in Qt's buffer, so only the flush before the rename fails.
    QTest::newRow("failed flush") << QStringLiteral("COM7") << 20 << false;
    // A 40000-character port makes the file larger than the 20000-byte limit, so the write itself
    // comes up short.
    QTest::newRow("short write") << QString(40000, QLatin1Char('P')) << 20000 << false;
    // A limit of 0 lets no byte reach the file.
    QTest::newRow("no room at all") << QStringLiteral("COM7") << 0 << false;
    // Every byte written, and only the sync says the disk lost them.
    QTest::newRow("sync fails") << QStringLiteral("COM7") << -1 << true;
}

// A save that does not fit leaves the earlier file byte for byte and nothing
// beside it, and says nothing.
void TestSettings::keptWholeWhenWriteFails()
{
    QFETCH(QString, port);
    QFETCH(int, limit);
    QFETCH(bool, syncFails);

    writeSettings(KFullFile);
    CModalAnswerer answerer;
    window();
    // The listing is taken with the window already built, so anything a failed save leaves beside
    // the file shows as a new entry.
    const QStringList entries = entriesOf(QCoreApplication::applicationDirPath());

    {
        // The limit and the fault last only for this block, so the later save runs on a normal
        // disk.
        TFileSizeLimit disk;
        if (limit >= 0)
            QVERIFY(disk.set(static_cast<rlim_t>(limit)));
        TFaultyDisk faults;
        if (syncFails)
            faults.failSync();
        window().handleConfigCommResult(port);
    }

    // Only the first 200 bytes are printed on failure, since the short-write row can leave a large
    // file.
    QVERIFY2(settingsBytes() == KFullFile, settingsBytes().left(200).constData());
    QCOMPARE(entriesOf(QCoreApplication::applicationDirPath()), entries);
    QVERIFY(answerer.iSeen.isEmpty());

    // The next save that fits writes the values.
    window().handleSelectDeviceResult(row("W25Q128"));
    // The port that failed to save stayed in memory and reaches the file with this next save.
    QCOMPARE(settingsAttributes(), attributes(port, QStringLiteral("/data/dump.bin"), row("W25Q128")));
}

void TestSettings::readOnlyFolder_data()
{
    QTest::addColumn<bool>("fileThere");

    QTest::newRow("file there, rewritten in place") << true;
    QTest::newRow("no file, none made") << false;
}

// A folder that takes no new file: the program runs on without a word, and
// a settings file already there still takes the new values.
void TestSettings::readOnlyFolder()
{
    QFETCH(bool, fileThere);

    if (fileThere)
        writeSettings(KFullFile);
    CModalAnswerer answerer;
    window();
    // The folder loses its write bits, and the scope guard restores its original mode even when
    // QSKIP or a failed check leaves early.
    const QByteArray folder = QFile::encodeName(QCoreApplication::applicationDirPath());
    struct stat status = {};
    QVERIFY(::stat(folder.constData(), &status) == 0);
    QVERIFY(::chmod(folder.constData(), 0555) == 0);
    const auto writableAgain = qScopeGuard([&] { ::chmod(folder.constData(), status.st_mode & 07777); });
    {
        TPermissionBitsBind bits;
        // If holds() is false the read-only mode would have no effect here, so the row is skipped.
        if (!bits.holds())
            QSKIP("cannot make the permission bits bind (root without the capability calls)");
        window().handleConfigCommResult(QStringLiteral("COM5"));
    }
    QVERIFY(answerer.iSeen.isEmpty());
    // An existing file is rewritten in place and takes COM5 beside the values read at start-up;
    // without one, no file appears.
    if (fileThere)
        QCOMPARE(settingsAttributes(),
                 attributes(QStringLiteral("COM5"), QStringLiteral("/data/dump.bin"), row("W25Q128")));
    else
        QVERIFY(!settingsExist());
}

void TestSettings::unusablePathIsIgnored_data()
{
    QTest::addColumn<TNode>("node");

    QTest::newRow("directory") << TNode::Folder;
    QTest::newRow("FIFO") << TNode::Fifo;
    QTest::newRow("Unix socket") << TNode::Socket;
    QTest::newRow("device node") << TNode::NullDevice;
}

// Neither the start nor a save waits on it, takes it away or says anything.
void TestSettings::unusablePathIsIgnored()
{
    QFETCH(TNode, node);

    // Folder and FIFO must always be creatable here and fail the test otherwise; a socket or
    // device node may be refused, which skips the row.
    const QString failed = makeNode(node, settingsPath());
    if (!failed.isEmpty()) {
        if (node == TNode::Folder || node == TNode::Fifo)
            QFAIL(qPrintable(failed));
        QSKIP(qPrintable(QStringLiteral("cannot make the node here (%1)").arg(failed)));
    }
    // The kind is recorded so later checks prove the node was neither replaced nor removed.
    const QString kind = nodeKind(settingsPath());

    CModalAnswerer answerer;
    {
        // Each guarded step has KHangGuardMs to finish, so blocking on a node such as a FIFO ends
        // the run instead of hanging it.
        THangGuard guard(KHangGuardMs);
        window();
    }
    QCOMPARE(deviceLabels(window()), KNoChipLabels);
    {
        THangGuard guard(KHangGuardMs);
        window().handleConfigCommResult(QStringLiteral("COM5"));
        window().handleSelectDeviceResult(row("W25Q128"));
    }
    QVERIFY(answerer.iSeen.isEmpty());
    QCOMPARE(nodeKind(settingsPath()), kind);
    // The chip choice applies in memory even though no save reached the file.
    QCOMPARE(deviceLabels(window()), KW25Q128Labels);

    // The values stayed in memory and reach the file at the next save once it can be written.
    removeSettings();
    QCOMPARE(nodeKind(settingsPath()), QStringLiteral("nothing"));
    saveUnchanged(answerer);
    // LastPath is empty because no file was opened or saved in this run.
    QCOMPARE(settingsAttributes(), attributes(QStringLiteral("COM5"), QString(), row("W25Q128")));
    QCOMPARE(answerer.iSeen.size(), 1);
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
