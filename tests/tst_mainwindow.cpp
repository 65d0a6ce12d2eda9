/*
 * Widget tests for CMainWindow, built on CMainWindowFixture: init prepares a window, and cleanup
 * closes it and fails the test if anything was left open. Some tests set up Ui_CMainWindow on a
 * bare QMainWindow to check the form alone; the rest drive the finished window through its handle
 * slots (port, device, programmer record, data buffer) or through its buttons. Modal windows are
 * met by a CModalAnswerer, which records each one it sees and answers them with the steps queued
 * by then, in order; TActionRun is such a step for a whole action dialog. Full read, write,
 * verify, erase and detect runs go to a CSimProgrammer. Tests call removeSettings after their
 * setup and settingsExist at the end to show which steps write the settings.
 */
#include "jobs/flashcatalogue.h"
#include "jobs/flashinfo.h"
#include "tests/support/mainwindowtesting.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/textfit.h"
#include "ui/dialogconfigcomm.h"
#include "ui/dialogdoaction.h"
#include "ui/dialogselectdevice.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFontInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace ziv_test;

namespace {

constexpr int KHangGuardMs = 30000;
// A port name handed straight to handleConfigCommResult; nothing answers on it, so it only serves
// checks that stop before any transfer.
const QString KTestPort = QStringLiteral("ttyTEST0");
// These texts are compared whole against the message boxes, so a change of wording in the window
// must be made here too.
const QString KNoPort = QStringLiteral("No communication port selected.");
const QString KNoDevice = QStringLiteral("No device selected.");
const QString KEmpty = QStringLiteral("Data buffer is empty.");
const QString KTooLarge = QStringLiteral("Buffer size larger than FLASH size.");
// Digest label with captions but no values, each caption right-aligned to six characters as in
// dataReadyDigestText.
const QString KCaptionsOnly = QStringLiteral("   MD5: \n  SHA1: \nSHA256: \nCRC32b: ");

// Lower-case hex, the form the digest label uses, so contains() can find it there.
QString hexOf(QCryptographicHash::Algorithm algorithm, const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

// Where a widget shows on its window, in the window's coordinates.
QRect seenOn(const QWidget& aWindow, const QWidget* aWidget)
{
    // aWindow must be an ancestor of aWidget for mapTo to give a meaningful point.
    return QRect(aWidget->mapTo(&aWindow, QPoint(0, 0)), aWidget->size());
}

// Returns the dialog's listLog entries in order, or an empty list when the dialog has none, so a
// failure message never touches a missing list.
QStringList logLines(QWidget* dialog)
{
    QStringList lines;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("listLog"));
    for (int i = 0; list && i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Runs an action dialog to its end: presses the action button, waits for the
// worker, then presses "OK" after a success or Cancel after a failure.
struct TActionRun
{
    // Set once the action button has been pressed, so later calls only watch for the end.
    bool started = false;
    // True only when the dialog ended through its OK button; ended is also set on failure.
    bool succeeded = false;
    bool ended = false;
    // The dialog's log at its end, shown by QVERIFY2 when a run fails.
    QStringList log;

    // The lambda captures this, so the TActionRun must outlive every call the answerer makes to
    // the step; the tests keep it as a local until the click that opens the dialog has returned.
    CModalAnswerer::TStep step()
    {
        return [this](QWidget* w) {
            auto* dialog = qobject_cast<CDialogDoAction*>(w);
            // Any other modal window is closed and taken as answered, so an unexpected box ends
            // the step instead of blocking the test.
            if (!dialog) {
                w->close();
                return true;
            }
            auto* ok = requireChild<QPushButton>(dialog, "buttonOk");
            auto* cancel = requireChild<QPushButton>(dialog, "buttonCancel");
            // Without both buttons the dialog cannot be driven; it is rejected and counted as
            // ended but not succeeded.
            if (!ok || !cancel) {
                ended = true;
                dialog->reject();
                return true;
            }
            if (!started) {
                started = true;
                ok->click();
                // Returning false keeps this step on the same dialog, so the answerer calls it
                // again while the worker runs.
                return false;
            }
            // Success is read from the action button being enabled again and labelled "OK"; the
            // log is taken before the click closes the dialog.
            if (ok->isEnabled() && ok->text() == QLatin1String("OK")) {
                succeeded = true;
                ended = true;
                log = logLines(dialog);
                ok->click();
                return true;
            }
            // Failure is read from the action button staying disabled while Cancel is enabled.
            if (!ok->isEnabled() && cancel->isEnabled()) {
                ended = true;
                log = logLines(dialog);
                cancel->click();
                return true;
            }
            // Neither state yet means the worker is still running, so the step is asked again
            // later.
            return false;
        };
    }
};

} // namespace

// Lets QFETCH carry a const TFlashInfo* column, with nullptr standing for no chip chosen.
Q_DECLARE_METATYPE(const TFlashInfo*)

class TestMainWindow : public CMainWindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAfterSetup_data();
    void formAfterSetup();
    void formButtonsEnabledAfterSetup();
    void actionButtonPlaces();
    void actionButtonTabOrder();
    void portAndDeviceButtonsSharePicture();
    void menus();
    void exitClosesWindow();
    void fileRowAboveSizeRow();
    void boundObjectRunsItsSlotOnce_data();
    void boundObjectRunsItsSlotOnce();
    void clearBufferAndScrollRunOnce();

    void windowAfterConstruction();
    void windowLayout();
    void formSizesAtSmallFonts_data();
    void formSizesAtSmallFonts();
    void textsWholeAfterRead_data();
    void textsWholeAfterRead();
    void widestAddressesWhole();
    void pictureViews();
    void digestFontIsOnePointSmaller();

    void actionChecks_data();
    void actionChecks();

    void deviceLabelTexts_data();
    void deviceLabelTexts();
    void dataReadyLabels_data();
    void dataReadyLabels();
    void dataReadyDigestText();
    void dataReadyClearsSelectionAndFileLabel();
    void dataReadyNullChangesNothing();
    void dataReadyRefused_data();
    void dataReadyRefused();
    void clearBuffer();
    void programmerIdentity_data();
    void programmerIdentity();
    void scrollMovesWindow_data();
    void scrollMovesWindow();

    void readThroughDialogs();
    void writeThroughDialogs();
    void detectThroughDialogs();
    void detectFindingNoRowKeepsChip();
    void failedProbeAcceptsNothing();

private:
    void acceptPortThroughDialog(CModalAnswerer& answerer, const QString& port);
};

void TestMainWindow::init()
{
    // Fails at once when no window could be prepared, before the test body runs.
    QVERIFY(prepareWindow());
}

void TestMainWindow::cleanup()
{
    // closeWindow names whatever was left open; any such text fails the test that left it.
    const QString leftOpen = closeWindow();
    QVERIFY2(leftOpen.isEmpty(), qPrintable(leftOpen));
}

// --- the form as it is set up ---

void TestMainWindow::formAfterSetup_data()
{
    // The form alone shows "-" in every value label and an empty digest label;
    // windowAfterConstruction shows what the constructor changes.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    for (const char* name : {"labelCommPort", "labelDeviceBrand", "labelDeviceName", "labelDeviceId", "labelDeviceSize",
                             "labelProgrammerModel", "labelDataFile", "labelDataSize"})
        QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("-");
    QTest::newRow("labelHashResult") << QStringLiteral("labelHashResult") << QString();
}

// A bare QMainWindow host carries only setupUi, so no constructor code touches the labels.
void TestMainWindow::formAfterSetup()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QMainWindow host;
    Ui_CMainWindow form;
    form.setupUi(&host);
    auto* label = host.findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
}

// In the form only buttonProgrammerInfo starts disabled; every other button and the four menu
// actions start enabled.
void TestMainWindow::formButtonsEnabledAfterSetup()
{
    QMainWindow host;
    Ui_CMainWindow form;
    form.setupUi(&host);
    QVERIFY(!form.buttonProgrammerInfo->isEnabled());
    for (QPushButton* button : host.findChildren<QPushButton*>()) {
        if (button != form.buttonProgrammerInfo)
            QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    }
    for (QAction* action : {form.ActionOpen, form.ActionExit, form.ActionAbout, form.actionSave_as})
        QVERIFY(action->isEnabled());
}

void TestMainWindow::actionButtonPlaces()
{
    // Checked in the finished window, after its layout has run.
    window();
    // QTRY_VERIFY waits until the window is shown, so the geometries below come from a finished
    // layout.
    QTRY_VERIFY(window().isVisible());
    auto* row = child<QWidget>("widget_12");
    const QStringList leftToRight = {"buttonRead", "buttonWrite", "buttonVerify", "buttonErase", "buttonDetect"};
    for (int i = 0; i < leftToRight.size(); ++i) {
        auto* button = row->findChild<QPushButton*>(leftToRight[i]);
        QVERIFY2(button, qPrintable(leftToRight[i]));
        QCOMPARE(button->parentWidget(), row);
        QVERIFY(button->isVisible());
        // One row of equal square buttons, left to right, evenly spaced, each showing its whole picture.
        const QRect first = row->findChild<QPushButton*>(leftToRight[0])->geometry();
        // Every button shares the first one's size and is square, with an icon smaller than the
        // button so the whole picture shows.
        QCOMPARE(button->size(), first.size());
        QCOMPARE(button->width(), button->height());
        QVERIFY(button->iconSize().width() < button->width());
        QCOMPARE(button->y(), first.y());
        if (i > 0) {
            const QRect previous = row->findChild<QPushButton*>(leftToRight[i - 1])->geometry();
            const QRect second = row->findChild<QPushButton*>(leftToRight[1])->geometry();
            QVERIFY(previous.right() < button->x());
            // Each step from one button to the next equals the step from the first to the second,
            // and previous.right() < x() rules out overlap.
            QCOMPARE(button->x() - previous.x(), second.x() - first.x());
        }
        QVERIFY(row->rect().contains(button->geometry()));
        QVERIFY(!button->isFlat());
        QVERIFY(!button->autoDefault());
        QVERIFY(button->text().isEmpty());
        // The tool tip is the object name without its six-letter "button" prefix:
        // "buttonRead".mid(6) is "Read".
        QCOMPARE(button->toolTip(), leftToRight[i].mid(6));
    }
}

void TestMainWindow::actionButtonTabOrder()
{
    window();
    // Key clicks only move focus within the active window, so the test activates it and waits.
    QApplication::setActiveWindow(&window());
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    // Tab order follows this list, which differs from the left-to-right order checked in
    // actionButtonPlaces.
    const QStringList creationOrder = {"buttonDetect", "buttonVerify", "buttonWrite", "buttonRead", "buttonErase"};
    child<QPushButton>("buttonDetect")->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget()->objectName(), creationOrder[0]);
    for (int i = 1; i < creationOrder.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), creationOrder[i]);
    }
}

void TestMainWindow::portAndDeviceButtonsSharePicture()
{
    auto* port = child<QPushButton>("buttonConfigComm");
    auto* device = child<QPushButton>("buttonSelectDevice");
    QCOMPARE(port->iconSize(), QSize(16, 16));
    QCOMPARE(device->iconSize(), QSize(16, 16));
    // Both icons are rendered at 16 × 16 and compared pixel for pixel, so the two buttons must
    // show the same picture.
    const QImage portPicture = port->icon().pixmap(16, 16).toImage();
    QVERIFY(!portPicture.isNull());
    QCOMPARE(device->icon().pixmap(16, 16).toImage(), portPicture);
    QVERIFY(port->isFlat());
    QVERIFY(device->isFlat());
    QCOMPARE(port->toolTip(), QStringLiteral("Config Communication"));
    QCOMPARE(device->toolTip(), QStringLiteral("Select Device"));
}

void TestMainWindow::menus()
{
    auto* bar = window().menuBar();
    QCOMPARE(bar->objectName(), QStringLiteral("menuBar"));
    const QList<QAction*> menus = bar->actions();
    // Exactly two menus, File then Help; File holds four entries, one of them a separator.
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("File"));
    QCOMPARE(menus[1]->text(), QStringLiteral("Help"));

    const QList<QAction*> file = menus[0]->menu()->actions();
    QCOMPARE(file.size(), 4);
    QCOMPARE(file[0]->objectName(), QStringLiteral("ActionOpen"));
    QCOMPARE(file[1]->objectName(), QStringLiteral("actionSave_as"));
    QVERIFY(file[2]->isSeparator());
    QCOMPARE(file[3]->objectName(), QStringLiteral("ActionExit"));
    // QKeySequence::mnemonic reads the & marker in each text, giving Alt+O, Alt+A and Alt+X.
    QCOMPARE(QKeySequence::mnemonic(file[0]->text()), QKeySequence(Qt::ALT + Qt::Key_O));
    QCOMPARE(QKeySequence::mnemonic(file[1]->text()), QKeySequence(Qt::ALT + Qt::Key_A));
    QCOMPARE(QKeySequence::mnemonic(file[3]->text()), QKeySequence(Qt::ALT + Qt::Key_X));
    QCOMPARE(file[0]->toolTip(), QStringLiteral("Open file"));
    // No File entry has a shortcut, so the mnemonics are its only keys.
    for (QAction* action : file)
        QVERIFY(action->shortcut().isEmpty());

    const QList<QAction*> help = menus[1]->menu()->actions();
    QCOMPARE(help.size(), 1);
    QCOMPARE(help[0]->objectName(), QStringLiteral("ActionAbout"));
    QCOMPARE(help[0]->text(), QStringLiteral("About"));
}

// Exit closes the window without asking anything and without writing settings.
void TestMainWindow::exitClosesWindow()
{
    CModalAnswerer answerer;
    QVERIFY(window().isVisible());
    child<QAction>("ActionExit")->trigger();
    QVERIFY(!window().isVisible());
    QVERIFY(answerer.iSeen.isEmpty());
    QVERIFY(!settingsExist());
}

void TestMainWindow::fileRowAboveSizeRow()
{
    // As the user sees the window: each caption on its value's line and left of it, the
    // File row above the Size row, both in the DATA area below its caption.
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    auto* dataCaption = child<QLabel>("label_17");
    QCOMPARE(dataCaption->text(), QStringLiteral("DATA"));
    const QRect area = seenOn(window(), dataCaption->parentWidget());
    const QRect dataCaptionSeen = seenOn(window(), dataCaption);

    const struct
    {
        const char* caption;
        const char* value;
        const char* text;
    } topToBottom[] = {{"label_3", "labelDataFile", "File:"}, {"label_4", "labelDataSize", "Size:"}};
    QRect above;
    for (const auto& row : topToBottom) {
        auto* caption = child<QLabel>(row.caption);
        auto* value = child<QLabel>(row.value);
        QCOMPARE(caption->text(), QString::fromLatin1(row.text));
        QVERIFY(caption->isVisible() && value->isVisible());
        const QRect c = seenOn(window(), caption);
        const QRect v = seenOn(window(), value);
        // Each centre must lie within the other label's height, so caption and value count as one
        // line even if their heights differ.
        QVERIFY2(c.top() <= v.center().y() && v.center().y() <= c.bottom(), row.text);
        QVERIFY2(v.top() <= c.center().y() && c.center().y() <= v.bottom(), row.text);
        QVERIFY2(c.right() < v.left(), row.text);
        QVERIFY2(area.contains(c) && area.contains(v), row.text);
        QVERIFY2(dataCaptionSeen.bottom() < c.top(), row.text);
        const QRect line = c.united(v);
        // above is null for the first row; each later row must start below the bottom of the one
        // before.
        QVERIFY2(above.isNull() || above.bottom() < line.top(), row.text);
        above = line;
    }
}

// Each row names a bound button or action and the one modal window its slot opens in a window with
// no port and no data. Read, erase and detect refuse for want of a port; write, verify and both
// save entries refuse the empty buffer; the rest open their dialogs.
void TestMainWindow::boundObjectRunsItsSlotOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("modalClass");
    QTest::addColumn<QString>("modalText");
    QTest::newRow("buttonRead") << "buttonRead"
                                << "QMessageBox" << KNoPort;
    QTest::newRow("buttonWrite") << "buttonWrite"
                                 << "QMessageBox" << KEmpty;
    QTest::newRow("buttonVerify") << "buttonVerify"
                                  << "QMessageBox" << KEmpty;
    QTest::newRow("buttonErase") << "buttonErase"
                                 << "QMessageBox" << KNoPort;
    QTest::newRow("buttonDetect") << "buttonDetect"
                                  << "QMessageBox" << KNoPort;
    QTest::newRow("buttonSaveBuffer") << "buttonSaveBuffer"
                                      << "QMessageBox" << KEmpty;
    QTest::newRow("actionSave_as") << "actionSave_as"
                                   << "QMessageBox" << KEmpty;
    QTest::newRow("buttonOpenFile") << "buttonOpenFile"
                                    << "QFileDialog" << QString();
    QTest::newRow("ActionOpen") << "ActionOpen"
                                << "QFileDialog" << QString();
    QTest::newRow("buttonConfigComm") << "buttonConfigComm"
                                      << "CDialogConfigComm" << QString();
    QTest::newRow("buttonSelectDevice") << "buttonSelectDevice"
                                        << "CDialogSelectDevice" << QString();
    QTest::newRow("buttonProgrammerInfo") << "buttonProgrammerInfo"
                                          << "CDialogProgInfo" << QString();
    QTest::newRow("ActionAbout") << "ActionAbout"
                                 << "CDialogAbout" << QString();
}

void TestMainWindow::boundObjectRunsItsSlotOnce()
{
    QFETCH(QString, name);
    QFETCH(QString, modalClass);
    QFETCH(QString, modalText);

    // The programmer record enables buttonProgrammerInfo, which starts disabled.
    TProgrammerInfo info{};
    std::strcpy(info.model, "ZIV-R31");
    window().handleProgrammerInfo(info);
    // Clears whatever the setup wrote, so the final settingsExist check concerns only the
    // triggered slot.
    removeSettings();

    CModalAnswerer answerer;
    QVERIFY(trigger(name));

    // A slot bound twice would have opened a second modal window by now.
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].className, modalClass);
    QCOMPARE(answerer.iSeen[0].text, modalText);
    QVERIFY(!settingsExist());
}

void TestMainWindow::clearBufferAndScrollRunOnce()
{
    const QByteArray bytes = pattern(4096);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), 4096);
    // Counts header changes from here on; each reaches the model through the scroll bar's slot.
    QSignalSpy headers(model(), &QAbstractItemModel::headerDataChanged);

    child<QScrollBar>("scrollDataBuffer")->setValue(5);
    QCOMPARE(headers.count(), 1);
    // Value 5 puts row 5 first; 5 × 16 = 0x50, shown as "0000050".
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000050"));

    headers.clear();
    child<QPushButton>("buttonClearBuffer")->click();
    // Clearing moves the scroll bar back too, which reaches the model with nothing to change.
    QCOMPARE(headers.count(), 1);
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000000"));
}

// --- the window as the constructor leaves it ---

void TestMainWindow::windowAfterConstruction()
{
    // The window as its constructor leaves it: file and size labels empty, digest captions only,
    // scroll range 0 to 0 with a page of 16 rows, and no modal window or settings file.
    CModalAnswerer answerer;
    QCOMPARE(labelText(window(), "labelDataFile"), QString());
    QCOMPARE(labelText(window(), "labelDataSize"), QString());
    QCOMPARE(labelText(window(), "labelHashResult"), KCaptionsOnly);
    QCOMPARE(deviceLabels(window()), QStringList({"-", "-", "-", "-"}));
    QCOMPARE(labelText(window(), "labelCommPort"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelProgrammerModel"), QStringLiteral("-"));
    QVERIFY(!child<QPushButton>("buttonProgrammerInfo")->isEnabled());
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    QCOMPARE(scroll->minimum(), 0);
    QCOMPARE(scroll->maximum(), 0);
    QCOMPARE(scroll->pageStep(), 16);
    QCOMPARE(scroll->orientation(), Qt::Vertical);
    QCOMPARE(window().windowTitle(), QStringLiteral("ZIV-R31"));
    QVERIFY(!window().windowIcon().isNull());
    QCOMPARE(window().font().family(), QStringLiteral("Verdana"));
    QVERIFY(answerer.iSeen.isEmpty());
    QVERIFY(!settingsExist());
}

void TestMainWindow::windowLayout()
{
    // Minimum and maximum sizes are equal, so the window cannot be resized.
    QCOMPARE(window().minimumSize(), window().maximumSize());
    QCOMPARE(window().size(), window().minimumSize());

    auto* table = child<QTableView>("tableDataBuffer");
    // Sixteen rows of sixteen bytes are all the table shows; the scroll bar chooses which part of
    // the buffer they hold.
    QCOMPARE(table->model()->rowCount(), 16);
    QCOMPARE(table->model()->columnCount(), 16);
    QCOMPARE(table->minimumSize(), table->maximumSize());
    QVERIFY(QRect(QPoint(0, 0), window().size()).contains(QRect(table->mapTo(&window(), QPoint(0, 0)), table->size())));
    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QCOMPARE(table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QCOMPARE(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Without scroll bars, all sixteen columns of 28 pixels and rows of 22 are
    // wholly on screen beside a row header of at least the form's 70 pixels.
    QVERIFY(table->verticalHeader()->width() >= 70);
    const QWidget* viewport = table->viewport();
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(table->columnWidth(i), 28);
        QCOMPARE(table->rowHeight(i), 22);
        QVERIFY(table->columnViewportPosition(i) >= 0);
        QVERIFY(table->rowViewportPosition(i) >= 0);
    }
    QVERIFY(table->columnViewportPosition(15) + table->columnWidth(15) <= viewport->width());
    QVERIFY(table->rowViewportPosition(15) + table->rowHeight(15) <= viewport->height());

    // Every byte shows whole in its cell, and the column and row numbers in their sections.
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    QByteArray everyByte(256, '\0');
    for (int i = 0; i < everyByte.size(); ++i)
        everyByte[i] = char(i);
    // 256 bytes from 0x00 to 0xFF fill the 16 × 16 grid exactly, one of each value, so every
    // two-digit text is checked at once.
    window().handleDataReady(reinterpret_cast<const unsigned char*>(everyByte.constData()), 256);
    const QStringList cut = tableTextsCutShort(*table);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));

    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->font().family(), QStringLiteral("Courier New"));
}

void TestMainWindow::formSizesAtSmallFonts_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("8 pt") << 8;
    QTest::newRow("9 pt") << 9;
}

// Where the form's numbers hold its texts, nothing grows: the window is the one the form was drawn as.
void TestMainWindow::formSizesAtSmallFonts()
{
    // One row per small desktop font size; the font object lives until the end of the test.
    QFETCH(int, points);
    CDesktopFont font(points);

    QMainWindow bare;
    Ui_CMainWindow form;
    form.setupUi(&bare);
    QString brand;
    // The bare form gets the widest chip name and its brand, so the comparison also covers the
    // longest device texts.
    form.labelDeviceName->setText(QString::fromUtf8(widestChip(form.labelDeviceName->font(), &brand)->name));
    form.labelDeviceBrand->setText(brand);
    ZIV_VERIFY_DESKTOP_FONT(checkAtDesktopFont(window(), bare), points);
    QCOMPARE(window().width(), 785);
    auto* table = child<QTableView>("tableDataBuffer");
    QCOMPARE(table->verticalHeader()->width(), 70);
    // 70 pixels of row header, sixteen columns of 28 and 5 more: 70 + 448 + 5 = 523.
    QCOMPARE(table->width(), 70 + 16 * 28 + 5);
}

void TestMainWindow::textsWholeAfterRead_data()
{
    // Supplies the points column read by textsWholeAfterRead.
    addDesktopFontRows();
}

// A user's window at the desktop's font after a read: every text whole,
// the digests and the widest chip name included.
void TestMainWindow::textsWholeAfterRead()
{
    QFETCH(int, points);
    CDesktopFont font(points);

    // The chip whose name is widest in the label's font, so that label is tested at its longest.
    const TFlashInfo* chip = widestChip(child<QLabel>("labelDeviceName")->font());
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray(16, '\x55'));
    // The simulated flash has the chip's full size, so the read fills the buffer with sizeKiB ×
    // 1024 bytes and the last rows carry its widest addresses.
    const int size = chip->sizeKiB * 1024;
    sim.setFlash(chip->id, uint32_t(size));
    sim.setFlashContents(pattern(size, 5));
    CModalAnswerer answerer;
    acceptPortThroughDialog(answerer, sim.portName());
    chooseChipThroughDialog(answerer, chip);
    TActionRun run;
    // run's step is queued after the port and chip steps, so it meets the read dialog.
    answerer.then(run.step());
    child<QPushButton>("buttonRead")->click();
    QVERIFY2(run.succeeded, qPrintable(run.log.join(QLatin1Char('\n'))));
    QCOMPARE(labelText(window(), "labelDeviceName"), QString::fromUtf8(chip->name));
    QVERIFY(labelText(window(), "labelHashResult").contains(QLatin1String("SHA256: ")));
    QVERIFY(QTest::qWaitForWindowExposed(&window()));

    const QStringList cut = textsCutShort(window());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    auto* table = child<QTableView>("tableDataBuffer");
    QStringList cells = tableTextsCutShort(*table);
    QVERIFY2(cells.isEmpty(), qPrintable(cells.join(QLatin1Char('\n'))));
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    // After the first page, the cells are checked again at the last rows.
    scroll->setValue(scroll->maximum());
    cells = tableTextsCutShort(*table);
    QVERIFY2(cells.isEmpty(), qPrintable(cells.join(QLatin1Char('\n'))));
    // Every queued step was used, so no expected dialog failed to appear.
    QVERIFY(answerer.allStepsTaken());
}

// The last rows of the largest buffer bear the widest addresses; at the
// largest desktop font they need the most room.
void TestMainWindow::widestAddressesWhole()
{
    CDesktopFont font(12);
    // A buffer of the catalogue's largest flash size, whose last addresses need the most hex
    // digits.
    const QByteArray largest(int(CFlashCatalogue::instance()->maxFlashSize()), '\x0f');
    window().handleDataReady(reinterpret_cast<const unsigned char*>(largest.constData()), largest.size());
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    scroll->setValue(scroll->maximum());
    // At the maximum the view shows the last 16 rows; for the 32 MiB buffer that dataReadyRefused
    // names as the limit, row 15 starts at 0x1FFFFF0, 16 bytes before 0x2000000.
    QCOMPARE(model()->headerData(15, Qt::Vertical).toString(), QStringLiteral("1FFFFF0"));
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
    const QStringList cells = tableTextsCutShort(*child<QTableView>("tableDataBuffer"));
    QVERIFY2(cells.isEmpty(), qPrintable(cells.join(QLatin1Char('\n'))));
}

// Each picture view has its own scene owned by the window, holding one pixmap item of the view's
// size at the origin, over the window's background brush.
void TestMainWindow::pictureViews()
{
    const struct
    {
        const char* view;
        QSize size;
    } views[] = {{"imageProgrammer", {128, 128}}, {"imageLogo1", {68, 32}}, {"imageLogo2", {32, 32}}};
    QList<QGraphicsScene*> scenes;
    for (const auto& entry : views) {
        auto* view = child<QGraphicsView>(entry.view);
        QVERIFY(view);
        QCOMPARE(view->size(), entry.size);
        QVERIFY(view->scene());
        QCOMPARE(view->scene()->parent(), &window());
        QVERIFY(!scenes.contains(view->scene()));
        scenes << view->scene();
        QCOMPARE(view->backgroundBrush(), window().palette().brush(QPalette::Window));
        const QList<QGraphicsItem*> items = view->scene()->items();
        QCOMPARE(items.size(), 1);
        auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(items[0]);
        QVERIFY(item);
        QCOMPARE(item->pixmap().size(), entry.size);
        QCOMPARE(item->pos(), QPointF(0, 0));
    }
}

void TestMainWindow::digestFontIsOnePointSmaller()
{
    QMainWindow host;
    Ui_CMainWindow form;
    form.setupUi(&host);
    // QFontInfo gives the size the form's font resolves to, and the window's digest label must be
    // one point below that.
    const int formSize = QFontInfo(form.labelHashResult->font()).pointSize();
    QCOMPARE(child<QLabel>("labelHashResult")->font().pointSize(), formSize - 1);
    QCOMPARE(child<QLabel>("labelHashResult")->font().family(), QStringLiteral("Courier New"));
}

// --- checks before an action ---

void TestMainWindow::actionChecks_data()
{
    // Each row gives the button, whether a port is set, the chosen chip and the buffer size, then
    // either the expected refusal or the title of the action dialog that opens.
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withPort");
    QTest::addColumn<const TFlashInfo*>("device"); // null: none chosen
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QString>("message"); // empty: the action dialog opens
    QTest::addColumn<QString>("dialogTitle");

    const TFlashInfo* const chip = row("MX25L512");
    const TFlashInfo* const none = nullptr;
    // genericFlashInfo has id 0 and counts as no chip, as the rows expecting KNoDevice with it
    // show.
    const TFlashInfo* const generic = &genericFlashInfo; // the row with id 0
    const int chipSize = 64 * 1024;                      // MX25L512
    QTest::newRow("read without port") << "buttonRead" << false << chip << 0 << KNoPort << "";
    QTest::newRow("erase without port") << "buttonErase" << false << chip << 0 << KNoPort << "";
    QTest::newRow("detect without port") << "buttonDetect" << false << none << 0 << KNoPort << "";
    // For write and verify an empty buffer is refused before the port is checked; with 16 bytes
    // and no port the same buttons give KNoPort.
    QTest::newRow("write without port, empty buffer") << "buttonWrite" << false << none << 0 << KEmpty << "";
    QTest::newRow("verify without port, empty buffer") << "buttonVerify" << false << none << 0 << KEmpty << "";
    QTest::newRow("write without port") << "buttonWrite" << false << chip << 16 << KNoPort << "";
    QTest::newRow("read without chip") << "buttonRead" << true << none << 0 << KNoDevice << "";
    QTest::newRow("erase without chip") << "buttonErase" << true << none << 0 << KNoDevice << "";
    QTest::newRow("verify without chip") << "buttonVerify" << true << none << 16 << KNoDevice << "";
    // Only the first failing check counts: port, then chip, then size.
    QTest::newRow("read without port or chip") << "buttonRead" << false << none << 0 << KNoPort << "";
    QTest::newRow("write without port or chip") << "buttonWrite" << false << none << 16 << KNoPort << "";
    QTest::newRow("write without port, too many bytes")
        << "buttonWrite" << false << chip << chipSize + 1 << KNoPort << "";
    QTest::newRow("write without chip, too many bytes")
        << "buttonWrite" << true << none << chipSize + 1 << KNoDevice << "";
    QTest::newRow("write, chip with id 0, too many bytes")
        << "buttonWrite" << true << generic << chipSize + 1 << KNoDevice << "";
    QTest::newRow("read, chip with id 0") << "buttonRead" << true << generic << 0 << KNoDevice << "";
    QTest::newRow("write, chip with id 0") << "buttonWrite" << true << generic << 16 << KNoDevice << "";
    QTest::newRow("write one byte too many") << "buttonWrite" << true << chip << chipSize + 1 << KTooLarge << "";
    QTest::newRow("verify one byte too many") << "buttonVerify" << true << chip << chipSize + 1 << KTooLarge << "";
    QTest::newRow("write exactly the chip") << "buttonWrite" << true << chip << chipSize << ""
                                            << "Write";
    QTest::newRow("write less than the chip") << "buttonWrite" << true << chip << 100 << ""
                                              << "Write";
    QTest::newRow("verify exactly the chip") << "buttonVerify" << true << chip << chipSize << ""
                                             << "Verify";
    // Read, erase and detect ignore the buffer size, even one byte over the chip.
    QTest::newRow("read, buffer larger than chip") << "buttonRead" << true << chip << chipSize + 1 << ""
                                                   << "Read";
    QTest::newRow("erase, buffer larger than chip") << "buttonErase" << true << chip << chipSize + 1 << ""
                                                    << "Erase";
    // Detect needs a port but no chip.
    QTest::newRow("detect without chip") << "buttonDetect" << true << none << 0 << ""
                                         << "Detect";
    QTest::newRow("detect, buffer larger than chip") << "buttonDetect" << true << chip << chipSize + 1 << ""
                                                     << "Detect";
}

void TestMainWindow::actionChecks()
{
    QFETCH(QString, button);
    QFETCH(bool, withPort);
    QFETCH(const TFlashInfo*, device);
    QFETCH(int, bufferSize);
    QFETCH(QString, message);
    QFETCH(QString, dialogTitle);

    // Chip, port and data are set through the handle slots, so no dialog opens before the click.
    if (device)
        window().handleSelectDeviceResult(device);
    if (withPort)
        window().handleConfigCommResult(KTestPort);
    const QByteArray bytes = pattern(bufferSize);
    if (bufferSize > 0)
        window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    // Clears what the setup wrote, so the final settingsExist check concerns only the click.
    removeSettings();
    const QStringList devicesBefore = deviceLabels(window());
    const QString sizeBefore = labelText(window(), "labelDataSize");
    const QString digestsBefore = labelText(window(), "labelHashResult");

    QString dialogPort;
    const TFlashInfo* dialogChip = nullptr;
    CModalAnswerer answerer;
    if (message.isEmpty()) {
        // An expected action dialog has its port and chip recorded, then is dismissed unused.
        answerer.then([&](QWidget* w) {
            if (auto* dialog = qobject_cast<CDialogDoAction*>(w)) {
                dialogPort = dialog->iPort;
                dialogChip = dialog->iFlashInfo;
            }
            dismiss(w);
            return true;
        });
    } else {
        // A refusal box is answered with OK.
        answerer.then(pressOk());
    }
    child<QPushButton>(button.toLatin1().constData())->click();

    QCOMPARE(answerer.iSeen.size(), 1);
    const TSeenModal& seen = answerer.iSeen[0];
    if (message.isEmpty()) {
        QCOMPARE(seen.className, QStringLiteral("CDialogDoAction"));
        QCOMPARE(seen.title, dialogTitle);
        QCOMPARE(dialogPort, KTestPort);
        QCOMPARE(dialogChip, device);
    } else {
        QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
        QCOMPARE(seen.title, QStringLiteral("ERROR"));
        QCOMPARE(seen.text, message);
        // Refusals here are critical boxes with only OK and no parent, unlike the warning in
        // dataReadyRefused, which has the window as parent.
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(seen.parent, nullptr);
    }
    // Neither a refused check nor a dialog that was left unused changes the window.
    QCOMPARE(deviceLabels(window()), devicesBefore);
    QCOMPARE(labelText(window(), "labelDataSize"), sizeBefore);
    QCOMPARE(labelText(window(), "labelHashResult"), digestsBefore);
    QCOMPARE(labelText(window(), "labelCommPort"), withPort ? KTestPort : QStringLiteral("-"));
    QVERIFY(!settingsExist());
}

// --- label texts ---

void TestMainWindow::deviceLabelTexts_data()
{
    // Each row names a catalogue chip and its four labels: brand, name, id as three hex bytes,
    // size in KiB.
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("W25Q128") << "W25Q128" << QStringList{"WINBOND", "W25Q128", "EF 40 18", "16384 KiB"};
    // Id bytes keep their leading zeros: "01 02 12", not "1 2 12".
    QTest::newRow("leading zeros in the id")
        << "S25FL004A/040A" << QStringList{"SPANSION", "S25FL004A/040A", "01 02 12", "512 KiB"};
    QTest::newRow("none") << "" << QStringList{"-", "-", "-", "-"};
}

void TestMainWindow::deviceLabelTexts()
{
    QFETCH(QString, chip);
    QFETCH(QStringList, labels);
    // Start from another chip, so that "none" has something to clear.
    window().handleSelectDeviceResult(row("MX25L512"));
    // An empty name passes nullptr, which sets all four labels back to "-" after the MX25L512
    // labels.
    window().handleSelectDeviceResult(chip.isEmpty() ? nullptr : row(chip.toLatin1().constData()));
    QCOMPARE(deviceLabels(window()), labels);
}

void TestMainWindow::dataReadyLabels_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<int>("scrollMaximum");
    // The size label gives the count, then the first and last address (size - 1) in at least six
    // hex digits: 17 bytes end at 0x000010, 32 MiB at 0x1FFFFFF with seven. The scroll maximum is
    // size / 16 rounded down: 17 / 16 = 1, 65536 / 16 = 4096.
    QTest::newRow("1 byte") << 1 << "1 (0x000000- 0x000000)" << 0;
    QTest::newRow("16 bytes") << 16 << "16 (0x000000- 0x00000F)" << 1;
    QTest::newRow("17 bytes") << 17 << "17 (0x000000- 0x000010)" << 1;
    QTest::newRow("64 KiB") << 65536 << "65536 (0x000000- 0x00FFFF)" << 4096;
    QTest::newRow("32 MiB, seven digits") << 33554432 << "33554432 (0x000000- 0x1FFFFFF)" << 2097152;
}

void TestMainWindow::dataReadyLabels()
{
    QFETCH(int, size);
    QFETCH(QString, sizeText);
    QFETCH(int, scrollMaximum);

    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    const QByteArray first = pattern(4096, 7);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(first.constData()), first.size());
    // Scrolling the earlier buffer to 100 shows that new data moves the scroll bar back to 0.
    scroll->setValue(100);

    const QByteArray bytes = pattern(size);
    CModalAnswerer answerer;
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    QCOMPARE(labelText(window(), "labelDataSize"), sizeText);
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(scroll->minimum(), 0);
    QCOMPARE(scroll->maximum(), scrollMaximum);
    QCOMPARE(scroll->pageStep(), 16);
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000000"));
    // Each cell shows its byte as two upper-case hex digits.
    QCOMPARE(model()->index(0, 0).data().toString(),
             QString::asprintf("%02X", static_cast<unsigned char>(bytes.at(0))));
    QVERIFY(answerer.iSeen.isEmpty());
    QVERIFY(!settingsExist());
}

void TestMainWindow::dataReadyDigestText()
{
    const QByteArray abc("abc");
    window().handleDataReady(reinterpret_cast<const unsigned char*>(abc.constData()), 3);
    // Four lines with right-aligned captions, digests in lower-case hex and the CRC as eight
    // digits.
    QCOMPARE(labelText(window(), "labelHashResult"),
             QStringLiteral("   MD5: 900150983cd24fb0d6963f7d28e17f72\n"
                            "  SHA1: a9993e364706816aba3e25717850c26c9cd0d89d\n"
                            "SHA256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
                            "CRC32b: 352441c2"));
}

void TestMainWindow::dataReadyClearsSelectionAndFileLabel()
{
    const QByteArray bytes = pattern(512);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    auto* table = child<QTableView>("tableDataBuffer");
    table->selectionModel()->select(model()->index(2, 3), QItemSelectionModel::Select);
    QVERIFY(table->selectionModel()->hasSelection());

    // Loading again clears the selection, and the file label becomes "-" rather than the empty
    // text the constructor leaves.
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    QVERIFY(!table->selectionModel()->hasSelection());
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("-"));
}

void TestMainWindow::dataReadyNullChangesNothing()
{
    CModalAnswerer answerer;
    // A null pointer is ignored even with a nonzero size: labels and model keep the constructor's
    // state and no box opens.
    window().handleDataReady(nullptr, 300);
    QCOMPARE(labelText(window(), "labelDataFile"), QString());
    QCOMPARE(labelText(window(), "labelDataSize"), QString());
    QCOMPARE(labelText(window(), "labelHashResult"), KCaptionsOnly);
    QCOMPARE(model()->index(0, 0).data().toString(), QString());
    QVERIFY(answerer.iSeen.isEmpty());
}

void TestMainWindow::dataReadyRefused_data()
{
    QTest::addColumn<qulonglong>("claimedSize");
    QTest::addColumn<QString>("message");
    // 33554433 is 32 MiB plus one byte, the smallest refused size.
    QTest::newRow("one byte over the capacity")
        << qulonglong(33554433) << QStringLiteral("Array too large.\nMaximum size is 33554432");
    // A count that only fits in 64 bits must not be cut down to a small, wrong one.
    if (sizeof(unsigned long) > 4) {
        // Truncated to 32 bits, 2^32 + 16 would read as 16, a size that would be accepted.
        QTest::newRow("beyond 32 bits") << (qulonglong(1) << 32) + 16
                                        << QStringLiteral("Array too large.\nMaximum size is 33554432");
    }
}

void TestMainWindow::dataReadyRefused()
{
    QFETCH(qulonglong, claimedSize);
    QFETCH(QString, message);

    const QByteArray earlier = pattern(1024);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(earlier.constData()), earlier.size());
    const QString digests = labelText(window(), "labelHashResult");
    auto* scroll = child<QScrollBar>("scrollDataBuffer");

    // The bytes behind the pointer are never read past the capacity check.
    const QByteArray large(33554433, '\x5A');
    CModalAnswerer answerer;
    answerer.then(pressOk());
    window().handleDataReady(reinterpret_cast<const unsigned char*>(large.constData()),
                             static_cast<unsigned long>(claimedSize));

    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].title, QStringLiteral("ERROR"));
    QCOMPARE(answerer.iSeen[0].text, message);
    // This refusal is a warning parented to the window, with only an OK button.
    QCOMPARE(answerer.iSeen[0].icon, QMessageBox::Warning);
    QCOMPARE(answerer.iSeen[0].parent, &window());
    QCOMPARE(answerer.iSeen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // File and size labels show "-", while the digests of the earlier 1024 bytes stay.
    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelHashResult"), digests);
    // The scroll range still fits the earlier buffer: 1024 / 16 = 64.
    QCOMPARE(scroll->maximum(), 64);
    // The model let go of the earlier bytes: there is nothing left to write.
    QCOMPARE(model()->index(0, 0).data().toString(), QString());
    // With the model empty, write is refused with KEmpty, the second box seen.
    answerer.then(pressOk());
    child<QPushButton>("buttonWrite")->click();
    QCOMPARE(answerer.iSeen.size(), 2);
    QCOMPARE(answerer.iSeen[1].text, KEmpty);
}

// Clearing resets labels, scroll bar and model to the constructor's state but keeps the chosen
// device, and writes no settings.
void TestMainWindow::clearBuffer()
{
    window().handleSelectDeviceResult(row("W25Q128"));
    removeSettings();
    const QByteArray bytes = pattern(100000);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    scroll->setValue(50);

    child<QPushButton>("buttonClearBuffer")->click();
    QCOMPARE(labelText(window(), "labelDataFile"), QString());
    QCOMPARE(labelText(window(), "labelDataSize"), QString());
    QCOMPARE(labelText(window(), "labelHashResult"), KCaptionsOnly);
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(scroll->minimum(), 0);
    QCOMPARE(scroll->maximum(), 0);
    QCOMPARE(scroll->pageStep(), 16);
    QCOMPARE(model()->index(0, 0).data().toString(), QString());
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000000"));
    QCOMPARE(deviceLabels(window()), QStringList({"WINBOND", "W25Q128", "EF 40 18", "16384 KiB"}));
    QVERIFY(!settingsExist());
}

void TestMainWindow::programmerIdentity_data()
{
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("model name") << QByteArray("ZIV-R31") << "ZIV-R31" << true;
    // Fifteen letters, followed by the zero left by the zeroed record.
    QTest::newRow("longest name") << QByteArray("ABCDEFGHIJKLMNO") << "ABCDEFGHIJKLMNO" << true;
    // A field without its terminating zero must not run into the fields behind it.
    QTest::newRow("no terminating zero") << QByteArray("ABCDEFGHIJKLMNOP") << "ABCDEFGHIJKLMNOP" << true;
    // An empty model leaves the label empty and buttonProgrammerInfo disabled.
    QTest::newRow("empty name") << QByteArray() << "" << false;
}

void TestMainWindow::programmerIdentity()
{
    QFETCH(QByteArray, model);
    QFETCH(QString, label);
    QFETCH(bool, enabled);

    // A first record named "FIRST" must be wholly replaced, so a shorter second name cannot keep
    // its tail.
    TProgrammerInfo first{};
    std::strcpy(first.model, "FIRST");
    window().handleProgrammerInfo(first);
    TProgrammerInfo info{};
    // memcpy copies no terminating zero; info was zeroed by {}, so shorter names still end in
    // zeros.
    std::memcpy(info.model, model.constData(), static_cast<size_t>(model.size()));
    // Shown as "65.66": the high byte 0x41 is 65 and the low byte 0x42 is 66.
    info.firmware = 0x4142;
    // serialNumber is filled with 'Z', so text read past the model would show extra Zs in the
    // label.
    std::memset(info.serialNumber, 'Z', sizeof(info.serialNumber));
    window().handleProgrammerInfo(info);
    QCOMPARE(labelText(window(), "labelProgrammerModel"), label);
    auto* button = child<QPushButton>("buttonProgrammerInfo");
    QCOMPARE(button->isEnabled(), enabled);
    QVERIFY(!settingsExist());
    if (!enabled)
        return;

    // The information dialog shows the record the window kept.
    QString shownModel;
    QString shownFirmware;
    CModalAnswerer answerer;
    answerer.then([&](QWidget* w) {
        shownModel = labelText(*w, "labelModel");
        shownFirmware = labelText(*w, "labelFirmware");
        // After the labels are read, the dialog is rejected and that step's result returned.
        return reject()(w);
    });
    button->click();
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].className, QStringLiteral("CDialogProgInfo"));
    QCOMPARE(shownModel, label);
    QCOMPARE(shownFirmware, QStringLiteral("65.66"));
}

void TestMainWindow::scrollMovesWindow_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("firstRow");
    // The first visible row starts at value × 16 bytes, but never past the last full page of 16
    // rows. 1 MiB has 65536 rows, so the end shows row 65520 at 0xFFF00; 300 bytes make 19 rows,
    // the last one partial, so the end shows row 3 at 0x30; 256 bytes make exactly 16 rows and
    // always start at 0.
    QTest::newRow("1 MiB, row 3") << 1048576 << 3 << "0000030";
    QTest::newRow("1 MiB, the end") << 1048576 << 65536 << "00FFF00";
    QTest::newRow("300 bytes, the end") << 300 << 18 << "0000030";
    QTest::newRow("256 bytes never move") << 256 << 16 << "0000000";
}

void TestMainWindow::scrollMovesWindow()
{
    QFETCH(int, size);
    QFETCH(int, value);
    QFETCH(QString, firstRow);
    const QByteArray bytes = pattern(size);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    // The maximum is size / 16 rounded down, so 300 / 16 = 18.
    QCOMPARE(scroll->maximum(), size / 16);

    scroll->setValue(value);
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), firstRow);
    // The header is the hex offset of the row's first byte, so its value indexes bytes directly:
    // "00FFF00" is 1048320.
    const int offset = firstRow.toInt(nullptr, 16);
    QCOMPARE(model()->index(0, 0).data().toString(),
             QString::asprintf("%02X", static_cast<unsigned char>(bytes.at(offset))));
}

// --- whole actions against the simulated programmer ---

void TestMainWindow::acceptPortThroughDialog(CModalAnswerer& answerer, const QString& port)
{
    // Any other modal window is closed and the step counts as done.
    answerer.then([port](QWidget* w) {
        auto* dialog = qobject_cast<CDialogConfigComm*>(w);
        if (!dialog) {
            w->close();
            return true;
        }
        // A pty is not among the system's serial ports; offer it as a bare name.
        if (auto* combo = requireChild<QComboBox>(dialog, "comboPort")) {
            combo->addItem(port);
            combo->setCurrentIndex(combo->count() - 1);
        }
        // press returns a step; applying it to the dialog presses OK and gives that step's result.
        return press("buttonOk")(dialog);
    });
    // The step is queued before the trigger, so the answerer is ready when the dialog opens.
    trigger(QStringLiteral("buttonConfigComm"));
}

void TestMainWindow::readThroughDialogs()
{
    const TFlashInfo* chip = row("MX25L512");
    const QByteArray contents = pattern(64 * 1024, 3);
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray(16, '\x11'));
    sim.setFlash(chip->id, 64 * 1024);
    sim.setFlashContents(contents);

    CModalAnswerer answerer;
    acceptPortThroughDialog(answerer, sim.portName());
    QCOMPARE(answerer.iSeen.size(), 1);
    // Port label, model label and the enabled info button all follow from accepting the port
    // against the simulated programmer, and the settings now hold the port.
    QCOMPARE(labelText(window(), "labelCommPort"), sim.portName());
    QCOMPARE(labelText(window(), "labelProgrammerModel"), QStringLiteral("ZIV-R31"));
    QVERIFY(child<QPushButton>("buttonProgrammerInfo")->isEnabled());
    QCOMPARE(settingsAttributes(), attributes(sim.portName(), QString()));

    // Choosing a chip puts it into the settings as well.
    chooseChipThroughDialog(answerer, chip);
    QCOMPARE(deviceLabels(window()), QStringList({"MXIC", "MX25L512", "C2 20 10", "64 KiB"}));
    QCOMPARE(settingsAttributes(), attributes(sim.portName(), QString(), chip));

    // Removed before the read, so the later settingsExist check shows that the read writes none.
    removeSettings();
    auto* table = child<QTableView>("tableDataBuffer");
    // A selected cell shows that the data the read hands over clears the selection.
    table->selectionModel()->select(model()->index(1, 1), QItemSelectionModel::Select);
    TActionRun run;
    answerer.then(run.step());
    child<QPushButton>("buttonRead")->click();
    QVERIFY2(run.succeeded, qPrintable(run.log.join(QLatin1Char('\n'))));

    QCOMPARE(labelText(window(), "labelDataFile"), QStringLiteral("-"));
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("65536 (0x000000- 0x00FFFF)"));
    QVERIFY(!table->selectionModel()->hasSelection());
    auto* scroll = child<QScrollBar>("scrollDataBuffer");
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(scroll->maximum(), 4096);
    QCOMPARE(scroll->pageStep(), 16);
    QCOMPARE(model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("0000000"));
    // Row 15 of the first page holds bytes 240 to 255, since 15 × 16 = 240.
    for (int c = 0; c < 16; ++c) {
        QCOMPARE(model()->index(15, c).data().toString(),
                 QString::asprintf("%02X", static_cast<unsigned char>(contents.at(240 + c))));
    }
    const QString digests = labelText(window(), "labelHashResult");
    QVERIFY(digests.contains(hexOf(QCryptographicHash::Md5, contents)));
    QVERIFY(digests.contains(hexOf(QCryptographicHash::Sha256, contents)));
    // A read is no reason to rewrite the settings.
    QVERIFY(!settingsExist());

    // The bytes read can be written back as they are, which shows the buffer holds all of them.
    sim.setFlashContents(QByteArray(64 * 1024, '\xFF'));
    // The flash was reset to 0xFF above, so matching contents afterwards can only come from this
    // write.
    TActionRun write;
    answerer.then(write.step());
    child<QPushButton>("buttonWrite")->click();
    QVERIFY2(write.succeeded, qPrintable(write.log.join(QLatin1Char('\n'))));
    QCOMPARE(sim.flashContents(), contents);
    QVERIFY(answerer.allStepsTaken());
    // Four modal windows in all: the port dialog, the device dialog, the read dialog and the write
    // dialog.
    QCOMPARE(answerer.iSeen.size(), 4);
}

void TestMainWindow::writeThroughDialogs()
{
    const TFlashInfo* chip = row("MX25L512");
    const QByteArray bytes = pattern(1000, 9);
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray(16, '\x22'));
    sim.setFlash(chip->id, 64 * 1024);

    CModalAnswerer answerer;
    acceptPortThroughDialog(answerer, sim.portName());
    // Chip and data go straight through the handle slots; only the port goes through its dialog.
    window().handleSelectDeviceResult(chip);
    window().handleDataReady(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    removeSettings();
    const QString digests = labelText(window(), "labelHashResult");

    // Write, verify and erase run in that order on the same buffer; the write is checked at once
    // because the erase clears it.
    for (const char* button : {"buttonWrite", "buttonVerify", "buttonErase"}) {
        TActionRun run;
        answerer.then(run.step());
        child<QPushButton>(button)->click();
        QVERIFY2(run.succeeded, qPrintable(QString::fromLatin1(button) + run.log.join(QLatin1Char('\n'))));
        if (std::strcmp(button, "buttonWrite") == 0)
            QCOMPARE(sim.flashContents().left(bytes.size()), bytes);
    }
    // After the erase the whole 64 KiB is back to 0xFF.
    QCOMPARE(sim.flashContents(), QByteArray(64 * 1024, '\xFF'));
    // None of them hands anything back to the window or rewrites the settings.
    QCOMPARE(labelText(window(), "labelHashResult"), digests);
    // 1000 bytes end at address 999, 0x3E7.
    QCOMPARE(labelText(window(), "labelDataSize"), QStringLiteral("1000 (0x000000- 0x0003E7)"));
    QCOMPARE(deviceLabels(window()), QStringList({"MXIC", "MX25L512", "C2 20 10", "64 KiB"}));
    QVERIFY(!settingsExist());
}

void TestMainWindow::detectThroughDialogs()
{
    const TFlashInfo* chip = row("W25Q128");
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray(16, '\x33'));
    // The simulated flash reports the W25Q128 id but holds only 64 KiB; the label shows the
    // catalogue's 16384 KiB, so detect takes the size from the row.
    sim.setFlash(chip->id, 64 * 1024);

    CModalAnswerer answerer;
    acceptPortThroughDialog(answerer, sim.portName());
    removeSettings();

    TActionRun run;
    answerer.then(run.step());
    child<QPushButton>("buttonDetect")->click();
    QVERIFY2(run.succeeded, qPrintable(run.log.join(QLatin1Char('\n'))));
    QCOMPARE(deviceLabels(window()), QStringList({"WINBOND", "W25Q128", "EF 40 18", "16384 KiB"}));
    // A successful detect writes the chip into the settings.
    QCOMPARE(settingsAttributes(), attributes(sim.portName(), QString(), chip));
}

void TestMainWindow::detectFindingNoRowKeepsChip()
{
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray(16, '\x44'));
    // An id that, as the test name says, finds no catalogue row, so detect ends without success.
    sim.setFlash(0x123456, 64 * 1024);

    CModalAnswerer answerer;
    acceptPortThroughDialog(answerer, sim.portName());
    window().handleSelectDeviceResult(row("MX25L512"));
    removeSettings();

    TActionRun run;
    answerer.then(run.step());
    child<QPushButton>("buttonDetect")->click();
    QVERIFY(run.ended);
    QVERIFY(!run.succeeded);
    // The chip chosen earlier stays, and nothing is written to the settings.
    QCOMPARE(deviceLabels(window()), QStringList({"MXIC", "MX25L512", "C2 20 10", "64 KiB"}));
    QVERIFY(!settingsExist());
}

void TestMainWindow::failedProbeAcceptsNothing()
{
    CSimProgrammer sim;
    // With setModelEnabled(false) the programmer is not found, so the port cannot be accepted.
    sim.setModelEnabled(false);

    CModalAnswerer answerer;
    acceptPortThroughDialog(answerer, sim.portName());
    // The port dialog, then its own "not found" box, which the answerer dismisses.
    QCOMPARE(answerer.iSeen.size(), 2);
    QCOMPARE(answerer.iSeen[1].text, QStringLiteral("ZIV-R31 Programmer not found."));
    QCOMPARE(labelText(window(), "labelCommPort"), QStringLiteral("-"));
    QVERIFY(!child<QPushButton>("buttonProgrammerInfo")->isEnabled());
    QVERIFY(!settingsExist());

    answerer.then(pressOk());
    child<QPushButton>("buttonErase")->click();
    // With no port accepted, erase is still refused for want of one.
    QCOMPARE(answerer.iSeen.last().text, KNoPort);
}

// Creates a full QApplication, which the widgets need.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
