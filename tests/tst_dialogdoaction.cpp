/*
 * Tests the dialog that runs one flash job (read, write, verify, erase or detect) on a worker
 * thread and reports through a log and a progress bar. TRig builds the dialog under a window on a
 * simulated programmer, finds its widgets and the CWorker the dialog places under that window, and
 * records the button state at every log line, each bar value, the worker's end and every value
 * handed back. A typical test sets chip and data, shows the dialog, presses OK, waits for the
 * worker to finish, checks log, bar, commands and flash, then presses OK or Cancel to see what is
 * handed back. Form, title bar, translation and meta-object are checked on their own.
 */
#include "jobs/flashcatalogue.h"
#include "jobs/flashinfo.h"
#include "jobs/worker.h"
#include "link/programmer.h"
#include "tests/support/metatesting.h"
#include "tests/support/modaltesting.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/simtesting.h"
#include "tests/support/textfit.h"
#include "tests/support/workertesting.h"
#include "ui/dialogdoaction.h"
#include "ui_dialogdoaction.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QListWidget>
#include <QMetaMethod>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QTranslator>

#include <cstring>
#include <memory>

using ziv_test::capacity;
using ziv_test::codes;
using ziv_test::KPrepare;
using ziv_test::pattern;
using ziv_test::prepareLines;
using ziv_test::row;

namespace {

using Fault = CSimProgrammer::Fault;

// Whether a time of day stamped to the second can have been read between
// aBefore and aAfter: across midnight too, and at any time once a day lies between them.
bool stampedBetween(const QTime& aAt, const QDateTime& aBefore, const QDateTime& aAfter)
{
    // A line whose captured numbers form no valid time, such as 25:00:00, fails at once.
    if (!aAt.isValid())
        return false;
    // Once a whole day has passed every time of day has occurred, so any valid stamp is accepted.
    if (aBefore.secsTo(aAfter) >= 24 * 60 * 60)
        return true;
    // The start is cut to whole seconds because stamps carry none; a line stamped 12:00:05 while
    // before was 12:00:05.700 must still count.
    const QTime from(aBefore.time().hour(), aBefore.time().minute(), aBefore.time().second());
    const QTime to = aAfter.time();
    // When the window wraps midnight the range splits: from 23:59:59 to 00:00:01 accepts 23:59:59
    // or 00:00:00 but not 12:00:00.
    return from <= to ? from <= aAt && aAt <= to : from <= aAt || aAt <= to;
}

// Upper bound for waiting on the worker's end, so a job that stalls fails the test instead of
// blocking it.
constexpr int KHangGuardMs = 30000;

// Icons keep no path, so the pictures themselves are compared.
bool showsPicture(const QIcon& icon, const QString& path)
{
    // A null expected image counts as a mismatch, so a missing resource cannot match an icon that
    // is empty too.
    const QImage expected = QIcon(path).pixmap(QSize(16, 16)).toImage();
    return !expected.isNull() && icon.pixmap(QSize(16, 16)).toImage() == expected;
}

QString actionIcon(int code)
{
    // Icon path per action code; any code outside the five actions, such as 0, 6 or -1, falls back
    // to the generic program icon.
    switch (code) {
    case EDialogActionRead:
        return QStringLiteral(":/asset/read.png");
    case EDialogActionWrite:
        return QStringLiteral(":/asset/write.png");
    case EDialogActionVerify:
        return QStringLiteral(":/asset/verify.png");
    case EDialogActionErase:
        return QStringLiteral(":/asset/erase.png");
    case EDialogActionDetect:
        return QStringLiteral(":/asset/detect.png");
    default:
        return QStringLiteral(":/asset/program.png");
    }
}

QString actionWord(int code)
{
    static const char* const words[] = {"Read", "Write", "Verify", "Erase", "Detect"};
    // Codes 1 to 5 index the words in that order, 3 giving Verify; anything else gives Do Action,
    // the title the look test expects for invalid codes.
    return code >= 1 && code <= 5 ? QString::fromLatin1(words[code - 1]) : QStringLiteral("Do Action");
}

// An action dialog on a simulated programmer, watched as a person would see it.
struct TRig : ziv_test::TProgrammerRig
{
    // The dialog gets the window as parent, and its port is pointed at the simulator before any
    // test presses OK.
    explicit TRig(int code) : dialog(&window, TDialogAction(code))
    {
        dialog.iPort = sim.portName();
        okButton = dialog.findChild<QPushButton*>(QStringLiteral("buttonOk"));
        cancelButton = dialog.findChild<QPushButton*>(QStringLiteral("buttonCancel"));
        checkBox = dialog.findChild<QCheckBox*>(QStringLiteral("checkBox"));
        log = dialog.findChild<QListWidget*>(QStringLiteral("listLog"));
        bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
        // The worker is looked up under the window, not under the dialog, because that is where
        // the dialog puts it.
        worker = window.findChild<CWorker*>();

        // The state is taken the moment each line is inserted, which lets succeeds and fails check
        // that every line was logged while the dialog looked busy.
        QObject::connect(log->model(), &QAbstractItemModel::rowsInserted, &window,
                         [this] { statesAtLogLines << state(); });
        QObject::connect(bar, &QProgressBar::valueChanged, &window, [this](int value) { barValues << value; });
        // Connected after the dialog's own handler, so this runs once the dialog has seen the end.
        QObject::connect(worker, &QThread::finished, &window, [this] { finished = true; });
        // The bytes are valid only during the call: copy them as the main window does.
        QObject::connect(&dialog, &CDialogDoAction::dataReady, &window,
                         [this](const unsigned char* aData, unsigned long aDataSize) {
                             // Counts every hand-back so a test can tell none from one, and copies
                             // the bytes at once.
                             ++handedBack;
                             readBytes = QByteArray(reinterpret_cast<const char*>(aData), int(aDataSize));
                         });
        QObject::connect(&dialog, &CDialogDoAction::resultDeviceInfo, &window, [this](const TFlashInfo* aInfo) {
            ++handedBack;
            // Only the pointer is kept; tests compare it by address with catalogue entries.
            deviceInfo = aInfo;
        });
    }

    // Buttons, box and cursor as one text, so a whole state compares at once.
    QString state() const
    {
        const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
        const Qt::CursorShape shape = dialog.cursor().shape();
        // Any cursor other than wait or arrow appears as its numeric shape, so an unexpected
        // cursor still shows in a failed comparison.
        const QString cursor = shape == Qt::WaitCursor    ? QStringLiteral("wait")
                               : shape == Qt::ArrowCursor ? QStringLiteral("arrow")
                                                          : QString::number(shape);
        // A dialog waiting for input reads ok:on cancel:on box:on cursor:arrow, which is KReady.
        return QStringLiteral("ok:%1 cancel:%2 box:%3 cursor:%4")
            .arg(onOff(okButton->isEnabled()), onOff(cancelButton->isEnabled()), onOff(checkBox->isEnabled()), cursor);
    }

    // The log's texts without their time prefix; fails when a line lacks the
    // prefix or its time is not one between aBefore and aAfter.
    QStringList logTexts(const QDateTime& aBefore, const QDateTime& aAfter) const
    {
        // Captures the three time fields and the message; the message may be empty, as the empty
        // logLine row needs.
        static const QRegularExpression line(QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\] (.*)$"));
        QStringList texts;
        for (int i = 0; i < log->count(); ++i) {
            const QRegularExpressionMatch m = line.match(log->item(i)->text());
            if (!m.hasMatch())
                return {QStringLiteral("no time prefix: ") + log->item(i)->text()};
            const QTime at(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            if (!stampedBetween(at, aBefore, aAfter))
                return {QStringLiteral("time out of range: ") + log->item(i)->text()};
            texts << m.captured(4);
        }
        return texts;
    }

    // The newest line is current and the only one selected.
    bool newestLineSelected() const
    {
        const int last = log->count() - 1;
        // Both the current row and the selection must be on the last line, so a log that stops
        // following its newest line fails.
        return log->currentRow() == last && log->selectedItems() == QList<QListWidgetItem*>{log->item(last)};
    }

    QWidget window; // stands for the main window
    CDialogDoAction dialog;
    QPushButton* okButton;
    QPushButton* cancelButton;
    QCheckBox* checkBox;
    QListWidget* log;
    QProgressBar* bar;
    CWorker* worker;

    // Filled by the connections above as the job runs and compared once the worker has finished.
    QStringList statesAtLogLines;
    QList<int> barValues;
    // Set by the finished connection; tests wait on it with QTRY_VERIFY_WITH_TIMEOUT.
    bool finished = false;
    // Raised by both dataReady and resultDeviceInfo, so it stays 0 until the closing button is
    // pressed.
    int handedBack = 0;
    QByteArray readBytes;
    const TFlashInfo* deviceInfo = nullptr;
};

// Marks every text it is asked for in the dialog's own context.
class CMarkingTranslator : public QTranslator
{
public:
    // Reporting itself non-empty makes it count as a translator with content.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/ = nullptr,
                      int /*n*/ = -1) const override
    {
        // Other contexts get a null string, which leaves their text untranslated, so only the
        // dialog's own texts are marked: Cancel becomes <Cancel>.
        if (qstrcmp(context, "CDialogDoAction") != 0)
            return QString();
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
};

// What goes wrong in a failing job, besides the chip in the socket.
enum class Trouble
{
    None,
    // The names say where the job fails: the read refused at address 0x80000, the blank check
    // refused, one verified byte at 0x456 different, or a programmer that stays silent.
    ReadRefusedAt80000,
    BlankCheckRefused,
    VerifyDiffersAt456,
    ProgrammerSilent,
};

// States compared as whole texts: KReady has everything usable and an arrow, KBusy everything
// disabled and a wait cursor.
const QString KReady = QStringLiteral("ok:on cancel:on box:on cursor:arrow");
const QString KBusy = QStringLiteral("ok:off cancel:off box:off cursor:wait");

} // namespace

// Lets Trouble be a column type in fails_data and be read back with QFETCH.
Q_DECLARE_METATYPE(Trouble)

class TestDialogDoAction : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void form();
    void metaInterface_data();
    void metaInterface();
    void onlyFormTextsTranslated_data();
    void onlyFormTextsTranslated();
    void look_data();
    void look();
    void setBusySwitchesButtonsAndCursor();
    void logLine_data();
    void logLine();
    void invalidCodePressed_data();
    void invalidCodePressed();
    void succeeds_data();
    void succeeds();
    void fails_data();
    void fails();
    void withoutData_data();
    void withoutData();
    void execReadHandsBytesBack();
    void closedWhileRunning_data();
    void closedWhileRunning();
    void textsWhole_data();
    void textsWhole();
};

void TestDialogDoAction::cleanup()
{
    // Fails each test function that leaves a window open, listing those windows.
    QVERIFY2(ziv_test::noWindowLeftOpen(), qPrintable(ziv_test::openWindows()));
}

void TestDialogDoAction::form()
{
    TRig rig(EDialogActionWrite); // the one action that shows the box
    CDialogDoAction& d = rig.dialog;
    QCOMPARE(d.objectName(), QStringLiteral("CDialogDoAction"));
    QCOMPARE(d.font().family(), QStringLiteral("Verdana"));

    // What is on screen: everything inside the dialog, the log above the bar,
    // and below both the box on the left and the two buttons pushed to the right.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Places every widget in the dialog's coordinates, so positions from nested layouts compare
    // directly.
    const auto placeOf = [&d](const QWidget* w) { return QRect(w->mapTo(&d, QPoint(0, 0)), w->size()); };
    const QRect log = placeOf(rig.log);
    const QRect bar = placeOf(rig.bar);
    const QRect box = placeOf(rig.checkBox);
    const QRect ok = placeOf(rig.okButton);
    const QRect cancel = placeOf(rig.cancelButton);
    // On failure the message gives the offending rectangle as x,y widthxheight.
    for (const QRect& r : {log, bar, box, ok, cancel})
        QVERIFY2(d.rect().contains(r),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    QVERIFY(log.bottom() < bar.top());
    QVERIFY(bar.bottom() < box.top());
    QVERIFY(bar.bottom() < ok.top());
    QCOMPARE(ok.top(), cancel.top());
    QCOMPARE(box.left(), log.left());
    QVERIFY(box.right() < ok.left());
    QVERIFY(ok.right() < cancel.left());
    // OK starting right of the middle shows the buttons are pushed to the right; cancel's right
    // edge then lines up with the log's.
    QVERIFY(ok.left() > d.width() / 2);
    QCOMPARE(cancel.right(), log.right());

    // Fixed log size; the vertical scroll bar is always shown and the horizontal one never, and
    // one whole row is selected at a time.
    QCOMPARE(rig.log->size(), QSize(480, 160));
    QCOMPARE(rig.log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(rig.log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(rig.log->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(rig.log->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(rig.bar->minimum(), 0);
    QCOMPARE(rig.bar->maximum(), 100);
    QCOMPARE(rig.cancelButton->text(), QStringLiteral("Cancel"));
    d.close();
}

void TestDialogDoAction::metaInterface_data()
{
    // Each row gives a normalised signature, signal or slot, and the access the dialog's
    // meta-object should list.
    ziv_test::addMetaMethodColumns();

    QTest::newRow("dataReady") << QByteArray("dataReady(const unsigned char*,unsigned long)")
                               << int(QMetaMethod::Signal) << int(QMetaMethod::Public);
    QTest::newRow("resultDeviceInfo") << QByteArray("resultDeviceInfo(const TFlashInfo*)") << int(QMetaMethod::Signal)
                                      << int(QMetaMethod::Public);
    QTest::newRow("handleWorkerFinished")
        << QByteArray("handleWorkerFinished()") << int(QMetaMethod::Slot) << int(QMetaMethod::Public);
    QTest::newRow("handleWorkerLogMessage")
        << QByteArray("handleWorkerLogMessage(QString)") << int(QMetaMethod::Slot) << int(QMetaMethod::Public);
    QTest::newRow("handleUpdateProgress")
        << QByteArray("handleUpdateProgress(int)") << int(QMetaMethod::Slot) << int(QMetaMethod::Public);
    QTest::newRow("on_buttonOk_clicked") << QByteArray("on_buttonOk_clicked()") << int(QMetaMethod::Slot)
                                         << int(QMetaMethod::Private);
    QTest::newRow("on_buttonCancel_clicked")
        << QByteArray("on_buttonCancel_clicked()") << int(QMetaMethod::Slot) << int(QMetaMethod::Private);
}

void TestDialogDoAction::metaInterface()
{
    ziv_test::checkMetaMethod(CDialogDoAction::staticMetaObject);
}

void TestDialogDoAction::onlyFormTextsTranslated_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("okText");
    QTest::addColumn<QString>("boxText");

    // For a valid code the title and OK text come back unmarked, so the dialog sets them without
    // translating; the box keeps its marked form text unless the action is write.
    QTest::newRow("read") << int(EDialogActionRead) << "Read"
                          << "Read"
                          << "<CheckBox>";
    QTest::newRow("write") << int(EDialogActionWrite) << "Write"
                           << "Write"
                           << "Erase First";
    // An invalid code leaves the form's own title and OK text, both marked.
    QTest::newRow("invalid") << 0 << "<Do Action>"
                             << "<OK>"
                             << "<CheckBox>";
}

void TestDialogDoAction::onlyFormTextsTranslated()
{
    QFETCH(int, code);
    QFETCH(QString, title);
    QFETCH(QString, okText);
    QFETCH(QString, boxText);

    CMarkingTranslator translator;
    // Installed only for the constructor, so the texts compared are those set while the dialog is
    // built.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    CDialogDoAction d(nullptr, TDialogAction(code));
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(d.windowTitle(), title);
    QCOMPARE(d.findChild<QPushButton*>(QStringLiteral("buttonOk"))->text(), okText);
    QCOMPARE(d.findChild<QPushButton*>(QStringLiteral("buttonCancel"))->text(), QStringLiteral("<Cancel>"));
    QCOMPARE(d.findChild<QCheckBox*>(QStringLiteral("checkBox"))->text(), boxText);
}

void TestDialogDoAction::look_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("okShown");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<QString>("boxText");

    // Only write shows the box, relabelled Erase First; the other four actions hide it and keep
    // the form text.
    QTest::newRow("read") << int(EDialogActionRead) << true << false << "CheckBox";
    QTest::newRow("write") << int(EDialogActionWrite) << true << true << "Erase First";
    QTest::newRow("verify") << int(EDialogActionVerify) << true << false << "CheckBox";
    QTest::newRow("erase") << int(EDialogActionErase) << true << false << "CheckBox";
    QTest::newRow("detect") << int(EDialogActionDetect) << true << false << "CheckBox";
    // Codes outside 1 to 5 hide OK but show the box, with the Do Action title and the generic
    // icon.
    QTest::newRow("invalid 0") << 0 << false << true << "CheckBox";
    QTest::newRow("invalid 6") << 6 << false << true << "CheckBox";
    QTest::newRow("invalid -1") << -1 << false << true << "CheckBox";
}

void TestDialogDoAction::look()
{
    QFETCH(int, code);
    QFETCH(bool, okShown);
    QFETCH(bool, boxShown);
    QFETCH(QString, boxText);

    TRig rig(code);
    CDialogDoAction& d = rig.dialog;
    const QString word = actionWord(code);
    QCOMPARE(d.windowTitle(), word);
    QVERIFY(showsPicture(d.windowIcon(), actionIcon(code)));
    QCOMPARE(rig.okButton->isVisibleTo(&d), okShown);
    if (okShown) {
        QCOMPARE(rig.okButton->text(), word);
        QVERIFY(showsPicture(rig.okButton->icon(), actionIcon(code)));
    }
    QVERIFY(rig.cancelButton->isVisibleTo(&d));
    QCOMPARE(rig.checkBox->isVisibleTo(&d), boxShown);
    QCOMPARE(rig.checkBox->text(), boxText);
    QVERIFY(!rig.checkBox->isChecked());
    QCOMPARE(rig.state(), KReady);
    QCOMPARE(rig.log->count(), 0);
    QCOMPARE(rig.bar->value(), 0);

    // A dialog built without TRig shows the defaults: port COM1 and no chip.
    CDialogDoAction fresh(nullptr, TDialogAction(code));
    QCOMPARE(fresh.iPort, QStringLiteral("COM1"));
    QCOMPARE(fresh.iFlashInfo, nullptr);

    // No close, help, minimise or maximise button; every other flag as a plain dialog has it.
    QDialog plain(&rig.window);
    QCOMPARE(int(d.windowFlags() & ziv_test::KTitleButtons), 0);
    // Equal to a plain child dialog's flags with the title buttons masked out, so nothing else was
    // added or removed.
    QCOMPARE(d.windowFlags(), plain.windowFlags() & ~ziv_test::KTitleButtons);
    QVERIFY(d.isWindow());

    QCOMPARE(d.minimumSize(), d.size());
    QCOMPARE(d.maximumSize(), d.size());
    const QSize fixed = d.size();
    // The resize request is ignored because minimum and maximum sizes are both the current size.
    d.resize(fixed + QSize(100, 100));
    QCOMPARE(d.size(), fixed);

    // The worker belongs to the dialog's parent and waits until pressed.
    QVERIFY(rig.worker);
    // Neither running nor finished means the thread is not started before OK is pressed.
    QVERIFY(!rig.worker->isRunning());
    QVERIFY(!rig.worker->isFinished());
}

void TestDialogDoAction::setBusySwitchesButtonsAndCursor()
{
    TRig rig(EDialogActionWrite);
    rig.cancelButton->setEnabled(false);
    // setBusy(true) turns all three controls off and shows the wait cursor.
    rig.dialog.setBusy(true);
    QCOMPARE(rig.state(), KBusy);
    rig.dialog.setBusy(false);
    QCOMPARE(rig.state(), KReady); // all three again, whatever they were before
}

void TestDialogDoAction::logLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "Blank Check.";
    // Texts with %1 or printf markers must appear as given, so the line is not passed through arg
    // or a format function.
    QTest::newRow("place markers stay") << "%1 and %2 stay";
    QTest::newRow("printf markers stay") << "100% %s %d";
    QTest::newRow("empty") << "";
}

void TestDialogDoAction::logLine()
{
    QFETCH(QString, text);

    TRig rig(EDialogActionRead);
    // Both lines are stamped within the window, the first one too.
    const QDateTime before = QDateTime::currentDateTime();
    // Two lines, so the selection is seen to move to the newest.
    rig.dialog.handleWorkerLogMessage(QStringLiteral("first"));
    rig.dialog.handleWorkerLogMessage(text);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(rig.log->count(), 2);
    QCOMPARE(rig.logTexts(before, after), QStringList({QStringLiteral("first"), text}));
    // Eleven characters of prefix, the bracketed time and a space, plus the text unchanged; for
    // 100% %s %d that is 11 + 10 = 21.
    QCOMPARE(rig.log->item(1)->text().size(), QStringLiteral("[hh:mm:ss] ").size() + text.size());
    QVERIFY(rig.newestLineSelected());
}

void TestDialogDoAction::invalidCodePressed_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("0") << 0;
    QTest::newRow("6") << 6;
    QTest::newRow("-1") << -1;
}

void TestDialogDoAction::invalidCodePressed()
{
    QFETCH(int, code);

    TRig rig(code);
    // The button is hidden, but the slot may still run.
    QVERIFY(QMetaObject::invokeMethod(&rig.dialog, "on_buttonOk_clicked"));

    QCOMPARE(rig.log->count(), 1);
    // Checked as the raw item text: the invalid-action error carries no time prefix; for code 6 it
    // reads ERROR. Invalid action 6.
    QCOMPARE(rig.log->item(0)->text(), QStringLiteral("ERROR. Invalid action %1").arg(code));
    QVERIFY(rig.newestLineSelected());
    // OK is disabled so the error cannot be repeated, while Cancel and the box stay usable and the
    // cursor is an arrow.
    QCOMPARE(rig.state(), QStringLiteral("ok:off cancel:on box:on cursor:arrow"));
    QVERIFY(!rig.worker->isRunning());
    QVERIFY(!rig.worker->isFinished()); // never started
    // Nothing reached the programmer.
    QVERIFY(rig.sim.received().isEmpty());
}

void TestDialogDoAction::succeeds_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("chip");   // the chosen chip
    QTest::addColumn<QByteArray>("socket"); // the chip in the socket
    QTest::addColumn<bool>("eraseFirst");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("tail"); // commands after the preparation
    QTest::addColumn<QList<int>>("bar");  // values the bar takes on
    QTest::addColumn<bool>("pressOk");    // else Cancel

    // One ECmdReadFlash per block: 1024 of them for the chip's 1024 KiB.
    const QByteArray readBlocks(1024, char(ECmdReadFlash));
    // Sixteen steps of 100/16, rounded: 6.25 gives 6, 12.5 gives 13, 43.75 gives 44.
    const QList<int> readBar{6, 13, 19, 25, 31, 38, 44, 50, 56, 63, 69, 75, 81, 88, 94, 100};
    QStringList read{"Reading MXIC MX25L8005."};
    read << prepareLines() << "Device found. ID: C22014."
         << "Reading 1024 KiB..."
         << "Done.";
    // Both read rows expect the same job; only the closing button differs, OK handing the bytes
    // back and Cancel handing back nothing.
    QTest::newRow("read, OK") << int(EDialogActionRead) << QByteArray("MX25L8005") << QByteArray("MX25L8005") << false
                              << read << QByteArray("\x02") + readBlocks + "\x01" << readBar << true;
    QTest::newRow("read, Cancel") << int(EDialogActionRead) << QByteArray("MX25L8005") << QByteArray("MX25L8005")
                                  << false << read << QByteArray("\x02") + readBlocks + "\x01" << readBar << false;

    // 70000 bytes: 69 blocks written and read back.
    const QByteArray writeVerify = QByteArray(69, char(ECmdWriteFlash)) + QByteArray(69, char(ECmdReadFlash)) + "\x01";
    // Lines for writing without erase; writeErase copies the opening lines before the
    // write-specific tail is added.
    QStringList write{"Writing WINBOND W25X10."};
    write << prepareLines() << "Device found. ID: EF3011.";
    QStringList writeErase = write;
    writeErase << "Erase started. Max time is 6s."
               << "Blank Check.";
    write << "Writing 70000 bytes..."
          << "Verify 70000 bytes..."
          << "Done.";
    // mid(6) skips the opening six lines (the action line, prepareLines() and Device found), so
    // writeErase gets the same closing three lines after its erase lines.
    writeErase << write.mid(6);
    QTest::newRow("write") << int(EDialogActionWrite) << QByteArray("W25X10") << QByteArray("W25X10") << false << write
                           << QByteArray("\x02") + writeVerify << QList<int>{94, 0, 94, 100} << true;
    QTest::newRow("write, erase first") << int(EDialogActionWrite) << QByteArray("W25X10") << QByteArray("W25X10")
                                        << true << writeErase << QByteArray("\x02\x03\x08") + writeVerify
                                        << QList<int>{94, 0, 94, 100} << true;

    QStringList verify{"Verify MXIC MX25L512."};
    verify << prepareLines() << "Device found. ID: C22010."
           << "Verify 3000 bytes..."
           << "Done.";
    // Verify compares the first 3000 bytes of flash with the data the test sets.
    QTest::newRow("verify") << int(EDialogActionVerify) << QByteArray("MX25L512") << QByteArray("MX25L512") << false
                            << verify << QByteArray("\x02\x04\x04\x04\x01") << QList<int>{100} << true;

    QStringList erase{"Erase MXIC MX25L512."};
    erase << prepareLines() << "Device found. ID: C22010."
          << "Erase started. Max time is 60s."
          << "Blank Check."
          << "Done.";
    // After erase the whole simulated flash must read 0xFF.
    QTest::newRow("erase") << int(EDialogActionErase) << QByteArray("MX25L512") << QByteArray("MX25L512") << false
                           << erase << QByteArray("\x02\x03\x08\x01") << QList<int>{100} << true;

    // The chosen SST chip would upload the SST image: Detect must start from the generic one.
    QStringList detect{"Detecting Device..."};
    detect << prepareLines() << "Device found. ID: EF4015."
           << "Device Info: WINBOND W25Q16."
           << "Done.";
    // The chosen and the socketed chip differ; the reported chip is the one in the socket, found
    // by its ID.
    QTest::newRow("detect, OK") << int(EDialogActionDetect) << QByteArray("SST25VF512/A") << QByteArray("W25Q16")
                                << false << detect << QByteArray("\x02\x01") << QList<int>{100} << true;
    QTest::newRow("detect, Cancel") << int(EDialogActionDetect) << QByteArray("SST25VF512/A") << QByteArray("W25Q16")
                                    << false << detect << QByteArray("\x02\x01") << QList<int>{100} << false;
}

void TestDialogDoAction::succeeds()
{
    QFETCH(int, code);
    QFETCH(QByteArray, chip);
    QFETCH(QByteArray, socket);
    QFETCH(bool, eraseFirst);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, tail);
    QFETCH(QList<int>, bar);
    QFETCH(bool, pressOk);

    TRig rig(code);
    // row looks chips up by name; a name it does not know fails the QVERIFY below.
    const TFlashInfo* chosen = row(chip.constData());
    const TFlashInfo* inSocket = row(socket.constData());
    QVERIFY(chosen && inSocket);
    // Puts the chip in the simulated socket; the chosen one goes to iFlashInfo and may differ, as
    // in detect.
    rig.insert(inSocket);
    rig.dialog.iFlashInfo = chosen;

    // Chip-sized pattern seeded by the action code, used as flash contents for read, verify and
    // erase.
    const QByteArray contents = pattern(capacity(inSocket), code);
    QByteArray data;
    switch (code) {
    case EDialogActionRead:
        rig.sim.setFlashContents(contents);
        break;
    case EDialogActionWrite:
        data = pattern(70000, 7);
        if (eraseFirst) // only an erase makes these cells writable
            rig.sim.setFlashContents(QByteArray(capacity(inSocket), 0));
        break;
    case EDialogActionVerify:
        rig.sim.setFlashContents(contents);
        // The data to verify is the start of what is already in flash, so verify must pass.
        data = contents.left(3000);
        break;
    case EDialogActionErase:
        rig.sim.setFlashContents(contents);
        break;
    }
    // Read, erase and detect run without data; setData is called only when there is some.
    if (!data.isEmpty())
        rig.dialog.setData(reinterpret_cast<const unsigned char*>(data.constData()), uint32_t(data.size()));

    rig.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    // The box is ticked with a real click, as a user would set it.
    if (eraseFirst)
        QTest::mouseClick(rig.checkBox, Qt::LeftButton);
    QCOMPARE(rig.checkBox->isChecked(), eraseFirst);

    // Taken before the click, so the first line's stamp lies inside the window.
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(rig.okButton, Qt::LeftButton);
    QCOMPARE(rig.state(), KBusy);
    // A second press, and even a direct call, change nothing while the job runs.
    QTest::mouseClick(rig.okButton, Qt::LeftButton);
    QVERIFY(QMetaObject::invokeMethod(&rig.dialog, "on_buttonOk_clicked"));
    QCOMPARE(rig.state(), KBusy);
    // The dialog stays open while the job runs.
    QVERIFY(rig.dialog.isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(rig.finished, KHangGuardMs);
    const QDateTime after = QDateTime::currentDateTime();

    QStringList expected = lines;
    expected.replaceInStrings(QStringLiteral("%port"), rig.sim.portName());
    QCOMPARE(rig.logTexts(before, after), expected);
    QVERIFY(rig.newestLineSelected());
    // One state per expected line, each one KBusy.
    QCOMPARE(rig.statesAtLogLines.size(), expected.size());
    QCOMPARE(rig.statesAtLogLines.count(KBusy), expected.size());
    QCOMPARE(rig.barValues, bar);
    // The simulator saw the shared preparation commands and then exactly this row's tail.
    QCOMPARE(codes(rig.sim), KPrepare + tail);

    // Read and detect have something to hand back, so Cancel stays enabled after them; after the
    // others it is off and only OK closes the dialog.
    const bool handsBack = code == EDialogActionRead || code == EDialogActionDetect;
    QCOMPARE(rig.state(), QStringLiteral("ok:on cancel:%1 box:on cursor:arrow").arg(handsBack ? "on" : "off"));
    QCOMPARE(rig.okButton->text(), QStringLiteral("OK"));
    QVERIFY(showsPicture(rig.okButton->icon(), QStringLiteral(":/asset/yes.png")));
    // Nothing is handed back when the job ends, only when the dialog is closed with OK.
    QCOMPARE(rig.handedBack, 0);

    switch (code) {
    case EDialogActionWrite:
        QVERIFY(rig.sim.flashContents().left(data.size()) == data);
        break;
    case EDialogActionErase:
        QVERIFY(rig.sim.flashContents() == QByteArray(capacity(inSocket), '\xFF'));
        break;
    }

    QTest::mouseClick(pressOk ? rig.okButton : rig.cancelButton, Qt::LeftButton);
    QVERIFY(!rig.dialog.isVisible());
    // Cancel, or an action with nothing to hand back, emits nothing; OK after read emits the bytes
    // once and after detect the found chip once.
    if (!pressOk || !handsBack) {
        QCOMPARE(rig.handedBack, 0);
    } else if (code == EDialogActionRead) {
        QCOMPARE(rig.handedBack, 1);
        QVERIFY(rig.readBytes == contents);
    } else {
        QCOMPARE(rig.handedBack, 1);
        // The reported entry must be both the catalogue's row for the socket's ID and the same
        // pointer the socket was filled from.
        QCOMPARE(rig.deviceInfo, CFlashCatalogue::instance()->findDeviceById(0xEF4015));
        QCOMPARE(rig.deviceInfo, inSocket);
    }
}

void TestDialogDoAction::fails_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("chip"); // empty: none chosen
    QTest::addColumn<uint>("socketId");
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("barValue");

    QTest::newRow("read refused half-way")
        << int(EDialogActionRead) << QByteArray("MX25L8005") << 0xC22014u << Trouble::ReadRefusedAt80000
        << "Unable to read FLASH. Address 0x00080000." << 44;
    QTest::newRow("write, not blank after erase") << int(EDialogActionWrite) << QByteArray("W25X10") << 0xEF3011u
                                                  << Trouble::BlankCheckRefused << "FLASH in not blank." << 0;
    QTest::newRow("verify differs") << int(EDialogActionVerify) << QByteArray("MX25L512") << 0xC22010u
                                    << Trouble::VerifyDiffersAt456 << "Verify error at 0x000456." << 0;
    QTest::newRow("erase, other chip in socket") << int(EDialogActionErase) << QByteArray("MX25L512") << 0xC22014u
                                                 << Trouble::None << "Device ID not match." << 0;
    // A silent programmer stops the job at the base system query with Invalid Response.
    QTest::newRow("erase, no programmer")
        << int(EDialogActionErase) << QByteArray("MX25L512") << 0xC22010u << Trouble::ProgrammerSilent
        << "Fail to get BaseSystem info. Invalid Response." << 0;
    // Failures the job only logs: the bar shows 100 all the same.
    QTest::newRow("read, no chip chosen")
        << int(EDialogActionRead) << QByteArray() << 0xC22010u << Trouble::None << "No device selected." << 100;
    // With no catalogue row for the ID the simulated chip gets 65536 bytes, and detect finds
    // nothing.
    QTest::newRow("detect, unknown chip")
        << int(EDialogActionDetect) << QByteArray() << 0xFFFFFFu << Trouble::None << "No valid device found." << 100;
}

void TestDialogDoAction::fails()
{
    QFETCH(int, code);
    QFETCH(QByteArray, chip);
    QFETCH(uint, socketId);
    QFETCH(Trouble, trouble);
    QFETCH(QString, last);
    QFETCH(int, barValue);

    TRig rig(code);
    // An empty chip column leaves iFlashInfo null, as when no chip is chosen.
    const TFlashInfo* chosen = chip.isEmpty() ? nullptr : row(chip.constData());
    const TFlashInfo* inSocket = CFlashCatalogue::instance()->findDeviceById(socketId);
    rig.sim.setFlash(socketId, inSocket ? uint32_t(capacity(inSocket)) : 65536u);
    rig.dialog.iFlashInfo = chosen;
    // 3000 bytes of data, given to write and verify only.
    const QByteArray data = pattern(3000, 9);
    if (code == EDialogActionWrite || code == EDialogActionVerify)
        rig.dialog.setData(reinterpret_cast<const unsigned char*>(data.constData()), uint32_t(data.size()));
    switch (trouble) {
    case Trouble::None:
        break;
    case Trouble::ReadRefusedAt80000:
        // The simulator refuses the ECmdReadFlash for address 0x80000.
        rig.sim.failNext(ECmdReadFlash, 0x80000, Fault::Refuse);
        break;
    case Trouble::BlankCheckRefused:
        // The box is ticked so write erases and then blank-checks, and that blank check is
        // refused.
        rig.sim.failNext(ECmdBlankCheck, Fault::Refuse);
        rig.checkBox->setChecked(true);
        break;
    case Trouble::VerifyDiffersAt456: {
        // Flash holds the data followed by 0xFF up to the chip's capacity; one inverted byte makes
        // the verify differ at 0x456 only.
        QByteArray contents = data + QByteArray(capacity(chosen) - data.size(), '\xFF');
        contents[0x456] = static_cast<char>(~contents.at(0x456));
        rig.sim.setFlashContents(contents);
        break;
    }
    case Trouble::ProgrammerSilent:
        // With the model disabled the simulator leaves identification unanswered.
        rig.sim.setModelEnabled(false);
        break;
    }

    rig.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(rig.okButton, Qt::LeftButton);
    QCOMPARE(rig.state(), KBusy);
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished, KHangGuardMs);
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList texts = rig.logTexts(before, after);
    QVERIFY(!texts.isEmpty());
    QCOMPARE(texts.back(), last);
    QVERIFY(rig.newestLineSelected());
    QCOMPARE(rig.statesAtLogLines.size(), texts.size());
    QCOMPARE(rig.statesAtLogLines.count(KBusy), texts.size());
    QCOMPARE(rig.bar->value(), barValue);
    // value() with a default of 0 gives 0 when the bar never changed, as the zero rows expect.
    QCOMPARE(rig.barValues.value(rig.barValues.size() - 1, 0), barValue);

    // Not a success: the button keeps its word and icon and cannot be pressed.
    QCOMPARE(rig.state(), QStringLiteral("ok:off cancel:on box:on cursor:arrow"));
    QCOMPARE(rig.okButton->text(), actionWord(code));
    QVERIFY(showsPicture(rig.okButton->icon(), actionIcon(code)));
    // Counted before the extra click, to show that pressing the disabled OK sends nothing.
    const int commandsSeen = rig.sim.commandCount();
    QTest::mouseClick(rig.okButton, Qt::LeftButton);
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(!rig.worker->isRunning());
    QCOMPARE(rig.sim.commandCount(), commandsSeen);

    QTest::mouseClick(rig.cancelButton, Qt::LeftButton);
    QVERIFY(!rig.dialog.isVisible());
    QCOMPARE(rig.handedBack, 0);
    // When a chip was chosen and the programmer answered, the last command is ECmdExitUserProgram,
    // after a failure too.
    if (chosen && trouble != Trouble::ProgrammerSilent)
        QCOMPARE(int(uint8_t(codes(rig.sim).back())), int(ECmdExitUserProgram));
}

void TestDialogDoAction::withoutData_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("eraseFirst");
    QTest::addColumn<QString>("last");

    // No setData call: write and verify stop with a single line whether or not the box is ticked.
    QTest::newRow("write") << int(EDialogActionWrite) << false << "No data to write.";
    QTest::newRow("write, erase first") << int(EDialogActionWrite) << true << "No data to write.";
    QTest::newRow("verify") << int(EDialogActionVerify) << false << "No data to verify.";
}

void TestDialogDoAction::withoutData()
{
    QFETCH(int, code);
    QFETCH(bool, eraseFirst);
    QFETCH(QString, last);

    TRig rig(code);
    const TFlashInfo* chip = row("MX25L512");
    rig.insert(chip);
    const QByteArray contents = pattern(capacity(chip), 12);
    rig.sim.setFlashContents(contents);
    rig.dialog.iFlashInfo = chip;

    rig.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.dialog));
    // Set directly: even with the box ticked nothing is erased, as the unchanged flash shows.
    rig.checkBox->setChecked(eraseFirst);
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(rig.okButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished, KHangGuardMs);
    const QDateTime after = QDateTime::currentDateTime();

    // A failure: one line, the bar never moved, the button keeps its word and cannot be pressed.
    QCOMPARE(rig.logTexts(before, after), QStringList{last});
    QCOMPARE(rig.bar->value(), 0);
    QVERIFY(rig.barValues.isEmpty());
    QCOMPARE(rig.state(), QStringLiteral("ok:off cancel:on box:on cursor:arrow"));
    QCOMPARE(rig.okButton->text(), actionWord(code));
    QVERIFY(rig.sim.received().isEmpty());
    QVERIFY(rig.sim.flashContents() == contents);

    QTest::mouseClick(rig.cancelButton, Qt::LeftButton);
    QVERIFY(!rig.dialog.isVisible());
    QCOMPARE(rig.handedBack, 0);
}

void TestDialogDoAction::execReadHandsBytesBack()
{
    // The main window's order: construct, set port and chip, connect, exec, disconnect.
    TRig rig(EDialogActionRead);
    const TFlashInfo* chip = row("MX25L512");
    rig.insert(chip);
    const QByteArray contents = pattern(capacity(chip), 11);
    rig.sim.setFlashContents(contents);
    rig.dialog.iFlashInfo = chip;

    // The answerer works through its steps while exec runs: press OK to start the read, wait for
    // the finished state, then press OK again to close.
    ziv_test::CModalAnswerer answerer;
    answerer.then({ziv_test::press("buttonOk"),
                   [](QWidget* d) {
                       auto* ok = ziv_test::requireChild<QPushButton>(d, "buttonOk");
                       // Holds once the job is done and OK has become the closing button.
                       return !ok || (ok->isEnabled() && ok->text() == QLatin1String("OK"));
                   },
                   ziv_test::press("buttonOk")});
    rig.dialog.exec();

    QVERIFY(answerer.allStepsTaken());
    QVERIFY(!rig.dialog.isVisible());
    QCOMPARE(rig.handedBack, 1);
    QVERIFY(rig.readBytes == contents);
    // A read emits no device info.
    QCOMPARE(rig.deviceInfo, nullptr);
}

void TestDialogDoAction::closedWhileRunning_data()
{
    QTest::addColumn<bool>("escapeFromExec"); // else the shown dialog is destroyed
    QTest::newRow("Esc during exec") << true;
    QTest::newRow("destroyed while shown") << false;
}

void TestDialogDoAction::closedWhileRunning()
{
    QFETCH(bool, escapeFromExec);

    ziv_test::TProgrammerRig rig;
    CSimProgrammer& sim = rig.sim;
    const TFlashInfo* chip = row("MX25L512");
    // The socket gets the chip's ID and capacity directly, since this test builds its own dialog
    // instead of a TRig.
    sim.setFlash(chip->id, uint32_t(capacity(chip)));
    // A user program still running costs the job a 500 ms pause, so it is still busy when closed.
    sim.setMode(CSimProgrammer::Mode::UserProgram);

    QWidget window;
    // Held in a unique_ptr so reset() decides when it is destroyed, while the worker still runs.
    auto dialog = std::make_unique<CDialogDoAction>(&window, EDialogActionRead);
    dialog->iPort = sim.portName();
    dialog->iFlashInfo = chip;
    int handedBack = 0;
    // Only counts; the test checks that no bytes are handed back once the dialog is gone.
    connect(dialog.get(), &CDialogDoAction::dataReady, &window, [&handedBack] { ++handedBack; });
    CWorker* worker = window.findChild<CWorker*>();
    QVERIFY(worker);

    // Escape arrives through the answerer from within exec; otherwise the dialog is shown without
    // exec and destroyed while shown.
    if (escapeFromExec) {
        ziv_test::CModalAnswerer answerer;
        answerer.then([](QWidget* d) {
            if (auto* ok = ziv_test::requireChild<QPushButton>(d, "buttonOk"))
                QTest::mouseClick(ok, Qt::LeftButton);
            QTest::keyClick(d, Qt::Key_Escape); // still rejects, though every button is disabled
            return true;
        });
        dialog->exec();
        QVERIFY(answerer.allStepsTaken());
    } else {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("buttonOk")), Qt::LeftButton);
    }
    // Either way the dialog is closed or about to be destroyed while the worker still runs.
    QVERIFY(worker->isRunning());

    dialog.reset(); // blocks until the job has run to its end
    // The worker under the window goes away with the dialog.
    QVERIFY(!window.findChild<CWorker*>());
    // The whole read ran, the programmer was handed back and the port released.
    QByteArray whole = QByteArray::fromHex("0001") + KPrepare;
    // After the two leading commands and the shared preparation come the ID read, 64 block reads
    // and the exit from user program.
    whole += char(ECmdReadFlashId) + QByteArray(64, char(ECmdReadFlash)) + char(ECmdExitUserProgram);
    QCOMPARE(codes(sim), whole);
    // Opening the port succeeds only if the job closed it.
    QSerialPort port(sim.portName());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    port.close();

    // Whatever the job still had to report is dropped with the dialog.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(handedBack, 0);
}

void TestDialogDoAction::textsWhole_data()
{
    ziv_test::addDesktopFontRows();
}

void TestDialogDoAction::textsWhole()
{
    QFETCH(int, points);
    ziv_test::CDesktopFont font(points);

    // Each of the five valid actions is checked against the same raw form.
    for (const int code :
         {EDialogActionRead, EDialogActionWrite, EDialogActionVerify, EDialogActionErase, EDialogActionDetect}) {
        CDialogDoAction d(nullptr, TDialogAction(code));
        QDialog bare;
        Ui_CDialogDoAction form;
        form.setupUi(&bare);
        ZIV_VERIFY_DESKTOP_FONT(ziv_test::checkAtDesktopFont(d, bare), points);
    }
}

QTEST_MAIN(TestDialogDoAction)
#include "tst_dialogdoaction.moc"
