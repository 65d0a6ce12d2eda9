/*
 * Drives the main window's opening and saving of data files through its buttons and menu actions,
 * answering each modal it raises with steps queued on a CModalAnswerer. TFileDialogSeen records
 * how a file dialog looked, and inspectAndCancel, replace, chooseFile and pressOk build the steps;
 * the checks on iSeen read the modals in the order the steps were queued. Each test starts from a
 * window prepared in init and must leave no window open at cleanup. The checks cover the dialogs,
 * the labels, the table and scroll bar, the saved bytes, the settings file and the folder and name
 * the next dialog starts from.
 */
#include "tests/support/filetesting.h"
#include "tests/support/mainwindowtesting.h"
#include "tests/support/patterntesting.h"
#include "ui/mainwindow.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ziv_test;

namespace {

// Text of the message that comes up when saving or writing with an empty buffer; several tests
// compare against it.
const QString KEmpty = QStringLiteral("Data buffer is empty.");
// The name filters the open and save dialogs are checked against, in order; the first one is
// expected to be the selected filter.
const QStringList KFilters = {"Binary Files (*.bin)", "All Files (*)"};
// Far above any honest run, even under the sanitizers on a busy machine.
constexpr int KHangGuardMs = 30000;

// Formats one byte as two upper-case hex digits, as a table cell shows it. The cast to unsigned
// char stops a byte such as 0xAB from being sign-extended into a negative int, which %02X would
// print as eight digits.
QString hex(const QByteArray& bytes, int offset)
{
    return QString::asprintf("%02X", static_cast<unsigned char>(bytes.at(offset)));
}

// How a file dialog looked when it came up.
struct TFileDialogSeen
{
    QString title;
    QString directory;
    QString name;
    QStringList filters;
    QString selectedFilter;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool confirmsOverwrite = false;
    QWidget* parent = nullptr;

    // Returns a step that fills this struct from the dialog it is given. The lambda captures this,
    // so the struct must outlive every call of the step; the callers keep it on the stack until
    // trigger has returned.
    std::function<void(QFileDialog*)> inspect()
    {
        return [this](QFileDialog* d) {
            title = d->windowTitle();
            directory = d->directory().absolutePath();
            if (const auto* edit = requireChild<QLineEdit>(d, "fileNameEdit"))
                name = edit->text();
            filters = d->nameFilters();
            selectedFilter = d->selectedNameFilter();
            acceptMode = d->acceptMode();
            fileMode = d->fileMode();
            // The option is a negative one, so a dialog that keeps the default asks before
            // overwriting and records true here.
            confirmsOverwrite = !d->testOption(QFileDialog::DontConfirmOverwrite);
            parent = d->parentWidget();
        };
    }
};

// Looks at a file dialog, then cancels it.
CModalAnswerer::TStep inspectAndCancel(TFileDialogSeen& seen)
{
    // seen is reached through inspect by reference, so the caller's TFileDialogSeen must live
    // until the step has run. Any modal that is not a QFileDialog is dismissed without inspection.
    auto inspect = seen.inspect();
    return [inspect](QWidget* w) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w))
            inspect(dialog);
        dismiss(w);
        return true;
    };
}

// Answers the question whether to replace an existing file with Yes.
CModalAnswerer::TStep replace()
{
    return [](QWidget* w) {
        // Anything other than a box with a Yes button fails the test and is dismissed, so that the
        // modal still closes and the save can return.
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->button(QMessageBox::Yes)) {
            failTest(QStringLiteral("%1 came up where the question to replace was expected").arg(describe(w)));
            dismiss(w);
            return true;
        }
        box->button(QMessageBox::Yes)->click();
        return true;
    };
}

} // namespace

// Each test prepares the main window in init. Test files are written under iDir, the folder the
// dialogs are expected to start in once a file from it has been used.
class TestDataFiles : public CMainWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openShowsFile_data();
    void openShowsFile();
    void openCancelledChangesNothing();
    void openRefused_data();
    void openRefused();
    void openVanishedFile();
    void openEmptyFile();
    void saveWithoutData_data();
    void saveWithoutData();
    void saveAfterRead_data();
    void saveAfterRead();
    void saveOverExistingFileAsksFirst();
    void saveFailure();
    void saveFailureKeepsEarlierFile_data();
    void saveFailureKeepsEarlierFile();
    void lastPathFromSettings();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    // Opens path through the open dialog; returns how the dialog looked.
    TFileDialogSeen open(const QString& path, const QString& via = QStringLiteral("buttonOpenFile"));
};

void TestDataFiles::init()
{
    // A window that cannot be prepared stops the test before anything is triggered.
    QVERIFY(prepareWindow());
}

void TestDataFiles::cleanup()
{
    const QString leftOpen = closeWindow();
    // Any text that closeWindow returns fails the test and is printed as the reason.
    QVERIFY2(leftOpen.isEmpty(), qPrintable(leftOpen));
}

QString TestDataFiles::writeFile(const QString& name, const QByteArray& bytes)
{
    // A failure to open the file is not reported. The absolute path is returned either way, and
    // the tests compare it with the path the window stores in settings.
    const QString path = iDir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return QFileInfo(path).absoluteFilePath();
}

TFileDialogSeen TestDataFiles::open(const QString& path, const QString& via)
{
    TFileDialogSeen seen;
    CModalAnswerer answerer;
    // The step is queued before trigger, because the dialog comes up inside trigger and must find
    // its answer already waiting. seen is filled during trigger and is returned by value
    // afterwards.
    answerer.then(chooseFile(path, seen.inspect()));
    trigger(via);
    return seen;
}

void TestDataFiles::openShowsFile_data()
{
    QTest::addColumn<QString>("via");
    QTest::newRow("button") << "buttonOpenFile";
    QTest::newRow("menu") << "ActionOpen";
}

void TestDataFiles::openShowsFile()
{
    QFETCH(QString, via);
    // 1048576 bytes at 16 per row give 65536 rows, which is the scroll maximum checked below.
    const QByteArray bytes = pattern(1048576);
    const QString path = writeFile(QStringLiteral("dump.bin"), bytes);
    auto* table = child<QTableView>("tableDataBuffer");
    // This selection is made before loading, so the check below can prove that loading clears it.
    table->selectionModel()->select(model()->index(3, 3), QItemSelectionModel::Select);

    const TFileDialogSeen seen = open(path, via);
    QCOMPARE(seen.title, QStringLiteral("Open File"));
    // No file has been used yet, so the dialog starts in the application's folder.
    QCOMPARE(seen.directory, QCoreApplication::applicationDirPath());
    QCOMPARE(seen.filters, KFilters);
    QCOMPARE(seen.selectedFilter, KFilters[0]);
    QCOMPARE(seen.acceptMode, QFileDialog::AcceptOpen);
    QCOMPARE(seen.fileMode, QFileDialog::ExistingFile);
    QCOMPARE(seen.parent, &window());

    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("dump.bin"));
    // The size label shows the count and the last address: 1048576 − 1 = 0xFFFFF, printed as six
    // digits.
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("1048576 (0x000000- 0x0FFFFF)"));
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(scroll->minimum(), 0);
    QCOMPARE(scroll->maximum(), 65536);
    QCOMPARE(scroll->pageStep(), 16);
    QVERIFY(!table->selectionModel()->hasSelection());
    // Each row holds 16 bytes, so row 15 starts at address 15 × 16 = 0xF0.
    QCOMPARE(model()->headerData(15, Qt::Vertical).toString(), QStringLiteral("00000F0"));
    QCOMPARE(model()->index(0, 0).data().toString(), hex(bytes, 0));
    // Cell (15, 15) holds byte 15 × 16 + 15 = 255, the last of the 256 bytes that the 16 × 16
    // table shows.
    QCOMPARE(model()->index(15, 15).data().toString(), hex(bytes, 255));
    const QString digests = labelText(window(), "labelHashResult");
    // Only the start of the digest label, the MD5 line, is checked against a digest computed here.
    QVERIFY(digests.startsWith(QStringLiteral("   MD5: ") +
                               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())));
    QCOMPARE(settingsAttributes(), attributes(QString(), path));

    // The next dialog, open or save, starts at that file.
    TFileDialogSeen next;
    CModalAnswerer answerer;
    answerer.then(inspectAndCancel(next));
    trigger(QStringLiteral("buttonSaveBuffer"));
    QCOMPARE(next.title, QStringLiteral("Save File"));
    // Once a file is open, the next dialog starts in that file's folder with its name filled in,
    // even when the next dialog is a save dialog.
    QCOMPARE(next.directory, iDir->path());
    QCOMPARE(next.name, QStringLiteral("dump.bin"));
}

void TestDataFiles::openCancelledChangesNothing()
{
    const QString path = writeFile(QStringLiteral("first.bin"), pattern(100));
    open(path);
    // The settings are removed after the open, so the settingsExist check below proves that the
    // cancelled open wrote none.
    removeSettings();
    const QString digests = labelText(window(), "labelHashResult");

    TFileDialogSeen seen;
    CModalAnswerer answerer;
    answerer.then(inspectAndCancel(seen));
    trigger(QStringLiteral("ActionOpen"));
    // A cancelled open still starts at the last file. The labels and digests stay those of
    // first.bin: 100 bytes, whose last address is 99 = 0x63.
    QCOMPARE(seen.directory, iDir->path());
    QCOMPARE(seen.name, QStringLiteral("first.bin"));
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("first.bin"));
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("100 (0x000000- 0x000063)"));
    QCOMPARE(labelText(window(), "labelHashResult"), digests);
    QVERIFY(!settingsExist());
}

void TestDataFiles::openRefused_data()
{
    QTest::addColumn<QString>("path"); // a bare name: a file made one byte over the capacity
    QTest::addColumn<QString>("error");

    QTest::newRow("too large") << QStringLiteral("large.bin")
                               << QStringLiteral("File too large.\nMaximum size is 33554432");
    QTest::newRow("device node") << QStringLiteral("/dev/null") << QStringLiteral("Not a regular file.\n/dev/null");
    // Reports size 0 but holds bytes.
    QTest::newRow("/proc file longer than reported")
        << QStringLiteral("/proc/cpuinfo") << QStringLiteral("Read file error.");
}

// The warning shows the refusal, the buffer is empty and the table shows an
// empty window from address 0 although the scroll bar keeps its place; the
// digests and the last path stay.
void TestDataFiles::openRefused()
{
    QFETCH(QString, path);
    QFETCH(QString, error);

    // A relative name becomes a file of 33554433 bytes in iDir, one over the maximum that the
    // error text names. Absolute paths are used as they are, and the row is skipped where the node
    // is missing or reports a nonzero size.
    if (QFileInfo(path).isRelative()) {
        path = iDir->filePath(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(33554433));
        file.close();
    } else if (!QFileInfo::exists(path) || QFileInfo(path).size() != 0) {
        QSKIP("needs the file, reporting size 0");
    }

    // 4096 bytes are loaded first, which is 256 rows, so the refusal has a buffer to clear and a
    // scroll position to keep.
    open(writeFile(QStringLiteral("first.bin"), pattern(4096)));
    child<QScrollBar>("scrollDataBuffer")->setValue(7);
    // Scroll value 7 puts row 7 at the top, and 7 × 16 = 0x70.
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000070"));
    const QString digests = labelText(window(), "labelHashResult");
    removeSettings();

    CModalAnswerer answerer;
    answerer.then(chooseFile(path));
    answerer.then(pressOk());
    trigger(QStringLiteral("buttonOpenFile"));
    // Two modals come up: the file dialog, then the warning about the refusal.
    QCOMPARE(answerer.iSeen.size(), 2);
    QCOMPARE(answerer.iSeen[1].title, QStringLiteral("ERROR"));
    QCOMPARE(answerer.iSeen[1].text, error);
    QCOMPARE(answerer.iSeen[1].icon, QMessageBox::Warning);
    QCOMPARE(answerer.iSeen[1].parent, &window());
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelHashResult"), digests);
    // The maximum stays 256 = 4096 / 16 from first.bin and the value stays 7, yet the header
    // restarts at address 0 and the cells are empty.
    QCOMPARE(child<QScrollBar>("scrollDataBuffer")->maximum(), 256);
    QCOMPARE(child<QScrollBar>("scrollDataBuffer")->value(), 7);
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000000"));
    QCOMPARE(model()->index(0, 0).data().toString(), QString());
    QVERIFY(!settingsExist());

    // The buffer is empty now, and the last path is still the earlier file.
    answerer.then(pressOk());
    // With the buffer emptied by the refusal, buttonWrite brings up only the empty-buffer message.
    trigger(QStringLiteral("buttonWrite"));
    QCOMPARE(answerer.iSeen.last().text, KEmpty);
    TFileDialogSeen next;
    answerer.then(inspectAndCancel(next));
    // The refused path is not remembered, so the next open still names first.bin.
    trigger(QStringLiteral("buttonOpenFile"));
    QCOMPARE(next.name, QStringLiteral("first.bin"));
}

void TestDataFiles::openVanishedFile()
{
    const QByteArray earlier = pattern(2048, 5);
    open(writeFile(QStringLiteral("earlier.bin"), earlier));
    const QString digests = labelText(window(), "labelHashResult");
    removeSettings();
    const QString vanishing = writeFile(QStringLiteral("vanishing.bin"), pattern(64));

    CModalAnswerer answerer;
    // The fileSelected handler deletes the file once the dialog has accepted it, so the window
    // finds the file gone when it loads.
    answerer.then(chooseFile(vanishing, [vanishing](QFileDialog* d) {
        // Gone after the dialog accepted it, before the window loads it.
        QObject::connect(d, &QFileDialog::fileSelected, [vanishing] { QFile::remove(vanishing); });
    }));
    answerer.then(pressOk());
    trigger(QStringLiteral("buttonOpenFile"));
    QCOMPARE(answerer.iSeen.size(), 2);
    QCOMPARE(answerer.iSeen[1].text, QStringLiteral("File no found.\n") + vanishing);
    QCOMPARE(answerer.iSeen[1].icon, QMessageBox::Warning);
    // The labels fall back to "-" while the table still shows the earlier bytes; the save below
    // proves those bytes are still in the buffer.
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelHashResult"), digests);
    QCOMPARE(model()->index(0, 0).data().toString(), hex(earlier, 0));
    QVERIFY(!settingsExist());

    // The earlier bytes are still there to be saved.
    const QString copy = iDir->filePath(QStringLiteral("copy.bin"));
    // The same answerer is reused. copy.bin does not exist yet, so no question about replacing it
    // comes up.
    answerer.then(chooseFile(copy));
    trigger(QStringLiteral("buttonSaveBuffer"));
    QFile saved(copy);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), earlier);
}

void TestDataFiles::openEmptyFile()
{
    const QString path = writeFile(QStringLiteral("empty.bin"), QByteArray());
    open(path);
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("empty.bin"));
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("0"));
    // These are the digests of zero bytes, with a CRC32b of 0.
    QCOMPARE(labelText(window(), "labelHashResult"),
             QStringLiteral("   MD5: d41d8cd98f00b204e9800998ecf8427e\n"
                            "  SHA1: da39a3ee5e6b4b0d3255bfef95601890afd80709\n"
                            "SHA256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
                            "CRC32b: 00000000"));
    // There are no rows, so the scroll maximum is 0.
    QCOMPARE(child<QScrollBar>("scrollDataBuffer")->maximum(), 0);
    QCOMPARE(settingsAttributes(), attributes(QString(), path));

    CModalAnswerer answerer;
    answerer.then(pressOk());
    // With an empty buffer, Save As raises only the message box and no file dialog.
    trigger(QStringLiteral("actionSave_as"));
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].className, QStringLiteral("QMessageBox"));
    QCOMPARE(answerer.iSeen[0].text, KEmpty);
}

void TestDataFiles::saveWithoutData_data()
{
    QTest::addColumn<QString>("via");
    QTest::newRow("button") << "buttonSaveBuffer";
    QTest::newRow("menu") << "actionSave_as";
}

void TestDataFiles::saveWithoutData()
{
    QFETCH(QString, via);
    CModalAnswerer answerer;
    answerer.then(pressOk());
    trigger(via);
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].className, QStringLiteral("QMessageBox"));
    QCOMPARE(answerer.iSeen[0].title, QStringLiteral("ERROR"));
    QCOMPARE(answerer.iSeen[0].text, KEmpty);
    // Unlike the file warnings, this message uses the Critical icon and has no parent. Nothing is
    // saved and no settings file appears.
    QCOMPARE(answerer.iSeen[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.iSeen[0].parent, nullptr);
    QVERIFY(!settingsExist());
}

void TestDataFiles::saveAfterRead_data()
{
    QTest::addColumn<QString>("via");
    QTest::newRow("button") << "buttonSaveBuffer";
    QTest::newRow("menu") << "actionSave_as";
}

void TestDataFiles::saveAfterRead()
{
    QFETCH(QString, via);
    const QByteArray bytes = pattern(70000, 11);
    // handleDataReady feeds 70000 bytes, 4375 rows of 16, into the window as if they had been
    // read, with no file behind them.
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    const QString sizeText = labelText(window(), "labelDataSize");
    const QString digests = labelText(window(), "labelHashResult");
    auto* table = child<QTableView>("tableDataBuffer");
    table->selectionModel()->select(model()->index(1, 2), QItemSelectionModel::Select);
    child<QScrollBar>("scrollDataBuffer")->setValue(7);

    const QString path = QFileInfo(iDir->filePath(QStringLiteral("saved.bin"))).absoluteFilePath();
    TFileDialogSeen seen;
    CModalAnswerer answerer;
    answerer.then(chooseFile(path, seen.inspect()));
    trigger(via);
    QCOMPARE(seen.title, QStringLiteral("Save File"));
    // Nothing has been opened or saved yet, so the dialog starts in the application's folder.
    QCOMPARE(seen.directory, QCoreApplication::applicationDirPath());
    QCOMPARE(seen.filters, KFilters);
    QCOMPARE(seen.selectedFilter, KFilters[0]);
    QCOMPARE(seen.acceptMode, QFileDialog::AcceptSave);
    QVERIFY(seen.confirmsOverwrite);
    QCOMPARE(seen.parent, &window());

    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), bytes);
    // Saving puts the file's name on the label, keeps the size, the digests and the scroll
    // position, clears the selection and stores the path in settings.
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("saved.bin"));
    QCOMPARE(labelText(window(), "labelDataSize"), sizeText);
    QCOMPARE(labelText(window(), "labelHashResult"), digests);
    QCOMPARE(child<QScrollBar>("scrollDataBuffer")->value(), 7);
    QVERIFY(!table->selectionModel()->hasSelection());
    QCOMPARE(settingsAttributes(), attributes(QString(), path));

    TFileDialogSeen next;
    answerer.then(inspectAndCancel(next));
    trigger(QStringLiteral("buttonOpenFile"));
    // The saved file becomes the last path, so the next open starts there.
    QCOMPARE(next.directory, iDir->path());
    QCOMPARE(next.name, QStringLiteral("saved.bin"));
}

void TestDataFiles::saveOverExistingFileAsksFirst()
{
    const QString path = writeFile(QStringLiteral("old.bin"), "old contents");
    // Three new bytes replace the buffer; the file holds twelve older ones.
    window().handleDataReady(reinterpret_cast<const unsigned char*>("new"), 3);

    CModalAnswerer answerer;
    answerer.then(chooseFile(path));
    // The second modal must be the question about replacing the file; replace fails the test
    // otherwise.
    answerer.then(replace());
    trigger(QStringLiteral("buttonSaveBuffer"));
    QCOMPARE(answerer.iSeen.size(), 2);
    QCOMPARE(answerer.iSeen[1].className, QStringLiteral("QMessageBox"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("new"));
}

void TestDataFiles::saveFailure()
{
    const QByteArray bytes = pattern(500);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    // The folders under iDir do not exist, so opening this path for writing fails.
    const QString unwritable = iDir->filePath(QStringLiteral("no/such/folder/out.bin"));

    CModalAnswerer answerer;
    answerer.then(chooseFile(unwritable));
    answerer.then(pressOk());
    trigger(QStringLiteral("buttonSaveBuffer"));
    QCOMPARE(answerer.iSeen.size(), 2);
    QCOMPARE(answerer.iSeen[1].title, QStringLiteral("ERROR"));
    QCOMPARE(answerer.iSeen[1].icon, QMessageBox::Warning);
    // The expected text is whatever QFile reports for the same path, so the check does not depend
    // on the platform's wording.
    QFile probe(unwritable);
    QVERIFY(!probe.open(QIODevice::WriteOnly));
    QCOMPARE(answerer.iSeen[1].text, probe.errorString());
    // A failed save sets no file label, writes no settings, and leaves the next dialog in the
    // application's folder.
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("-"));
    QVERIFY(!settingsExist());

    TFileDialogSeen next;
    answerer.then(inspectAndCancel(next));
    trigger(QStringLiteral("buttonSaveBuffer"));
    QCOMPARE(next.directory, QCoreApplication::applicationDirPath());
}

void TestDataFiles::saveFailureKeepsEarlierFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit"); // what the disk takes; -1 for no limit
    QTest::addColumn<bool>("fifo"); // a FIFO stands where the file is saved
    QTest::addColumn<QString>("error");

    const QString writeError = QStringLiteral("Write file error.");
    QTest::newRow("short write: 1 MiB, room for 64 KiB") << 1048576 << 65536 << false << writeError;
    QTest::newRow("failed flush: 500 bytes, room for 100") << 500 << 100 << false << writeError;
    QTest::newRow("FIFO without a reader") << 500 << -1 << true << QStringLiteral("Not a regular file.\n");
}

// The warning names the failure; the earlier file, the folder, the labels,
// the last path and the settings file all stay as they were.
void TestDataFiles::saveFailureKeepsEarlierFile()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QFETCH(bool, fifo);
    QFETCH(QString, error);

    // Opening first.bin sets the labels, a settings file and a last path, all of which the failed
    // save must leave unchanged.
    open(writeFile(QStringLiteral("first.bin"), pattern(size)));
    const QStringList labels = {labelText(window(), "labelDataFile"), labelText(window(), "labelDataSize"),
                                labelText(window(), "labelHashResult")};
    const QByteArray settings = settingsBytes();
    // The open must have written settings; otherwise an unchanged settings file would prove
    // nothing.
    QVERIFY(!settings.isEmpty());
    const QString target = QFileInfo(iDir->filePath(QStringLiteral("target.bin"))).absoluteFilePath();
    const QByteArray earlier = pattern(4096, 3);
    // In the FIFO row the target is a FIFO node and the expected text ends with its path. In the
    // other rows target.bin holds 4096 earlier bytes that the save would replace.
    if (fifo) {
        const QString failed = makeNode(TNode::Fifo, target);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        error += target;
    } else {
        writeFile(QStringLiteral("target.bin"), earlier);
    }
    // The folder listing is taken before the save and compared afterwards, so no extra file may
    // remain.
    const QStringList entries = entriesOf(iDir->path());

    // The disk fills only once the dialog has gone, and with it Qt's own settings write.
    TFileSizeLimit disk;
    // Without a limit there is nothing to set, so diskSet starts out true.
    bool diskSet = limit < 0;
    CModalAnswerer answerer;
    answerer.then(chooseFile(target, [&](QFileDialog* d) {
        if (limit >= 0)
            QObject::connect(d, &QObject::destroyed, [&] { diskSet = disk.set(static_cast<rlim_t>(limit)); });
    }));
    // The target already exists in every row, so the replace question comes up before the warning.
    answerer.then(replace());
    answerer.then([&disk](QWidget* w) {
        // The limit is lifted before the warning is answered, so writes made after the failure are
        // not cut short.
        disk.lift();
        return pressOk()(w);
    });
    {
        THangGuard guard(KHangGuardMs);
        // Only the save runs inside the guard's scope, bounded by KHangGuardMs; the FIFO without a
        // reader is the row where opening for writing can block.
        trigger(QStringLiteral("buttonSaveBuffer"));
    }
    // The limit is lifted again in case the warning step never ran. diskSet then confirms the
    // limit really took hold in the limited rows.
    disk.lift();
    QVERIFY(diskSet);
    QVERIFY(answerer.allStepsTaken());
    // Three modals come up: the file dialog, the replace question and the warning.
    QCOMPARE(answerer.iSeen.size(), 3);
    QCOMPARE(answerer.iSeen[2].title, QStringLiteral("ERROR"));
    QCOMPARE(answerer.iSeen[2].text, error);
    QCOMPARE(answerer.iSeen[2].icon, QMessageBox::Warning);
    QCOMPARE(answerer.iSeen[2].parent, &window());

    // The target keeps its kind, and a regular file keeps its earlier 4096 bytes.
    QCOMPARE(nodeKind(target), fifo ? QStringLiteral("FIFO") : QStringLiteral("file"));
    if (!fifo) {
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY2(kept.readAll() == earlier, "the earlier file changed");
    }
    QCOMPARE(entriesOf(iDir->path()), entries);
    QCOMPARE(QStringList({labelText(window(), "labelDataFile"), labelText(window(), "labelDataSize"),
                          labelText(window(), "labelHashResult")}),
             labels);
    // The settings file must match byte for byte.
    QCOMPARE(settingsBytes(), settings);

    TFileDialogSeen next;
    answerer.then(inspectAndCancel(next));
    trigger(QStringLiteral("buttonSaveBuffer"));
    QCOMPARE(next.directory, iDir->path());
    // The failed target is not remembered, so the next dialog still names first.bin.
    QCOMPARE(next.name, QStringLiteral("first.bin"));
}

void TestDataFiles::lastPathFromSettings()
{
    const QString path = writeFile(QStringLiteral("remembered.bin"), pattern(10));
    // The settings are written directly as XML, with LastPath set to the file and Port left empty.
    writeSettings(QStringLiteral("<ziv-r31>\n <settings Port=\"\" LastPath=\"%1\"/>\n</ziv-r31>\n").arg(path).toUtf8());

    TFileDialogSeen seen;
    CModalAnswerer answerer;
    answerer.then(inspectAndCancel(seen));
    trigger(QStringLiteral("buttonOpenFile"));
    // The open dialog starts in the remembered file's folder with its name filled in.
    QCOMPARE(seen.directory, iDir->path());
    QCOMPARE(seen.name, QStringLiteral("remembered.bin"));
}

QTEST_MAIN(TestDataFiles)
#include "tst_datafiles.moc"
