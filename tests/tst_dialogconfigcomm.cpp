/*
 * Tests the communication dialog that lists serial ports, preselects a remembered one and, on OK,
 * probes the chosen port for the programmer before handing back the port name and the programmer's
 * identity. Two static helpers are checked on their own: the entry text built from name,
 * description and manufacturer, and the per-platform port filter. Probing runs against a
 * CSimProgrammer inside a modal run bounded by a hang guard. TResults records which signals arrive
 * and in what order, and a CModalAnswerer records and answers any message box. cleanup fails each
 * test function that leaves a window open.
 */
#include "tests/support/metatesting.h"
#include "tests/support/modaltesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/textfit.h"
#include "ui/dialogconfigcomm.h"
#include "ui_dialogconfigcomm.h"

#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QtTest>

#include <cstring>
#include <functional>

namespace {

// Upper bound in milliseconds for a modal run and for waiting on the simulator; a run that takes
// longer counts as hung.
constexpr int KHangGuardMs = 10000;
// Firmware version the simulator reports; probeFound expects it back unchanged in the info's
// firmware field.
constexpr uint16_t KVersion = 0x0102;
// Sixteen serial bytes the simulator reports, compared byte for byte with the info's serialNumber.
const QByteArray KSerial = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QString KNotFound = QStringLiteral("ZIV-R31 Programmer not found.");

// Both lookups go by object name and give null when the dialog has no child of that name.
QComboBox* combo(QWidget& d)
{
    return d.findChild<QComboBox*>("comboPort");
}

QPushButton* button(QWidget& d, const char* name)
{
    return d.findChild<QPushButton*>(name);
}

// What the dialog hands back, in the order it does.
struct TResults
{
    explicit TResults(CDialogConfigComm& d)
    {
        // Each handler appends its tag to events, so a test can check both which signals came and
        // their order, for example ready then info after a successful probe.
        QObject::connect(&d, &CDialogConfigComm::resultReady, [this, &d](QString aStr) {
            events << "ready";
            port = aStr;
            // Read inside the handler: true means the dialog was still shown when it emitted
            // resultReady, that is, before it closed.
            visibleDuringEmit = d.isVisible();
        });
        QObject::connect(&d, &CDialogConfigComm::resultProgrammerInfo, [this](TProgrammerInfo aInfo) {
            events << "info";
            info = aInfo;
        });
    }

    QStringList events;
    QString port;
    TProgrammerInfo info{};
    bool visibleDuringEmit = false;
};

// Runs the dialog modally; act runs inside the modal run. False if the run hung.
bool runModal(QDialog& d, const std::function<void()>& act)
{
    // execWith runs the dialog's modal loop with act inside it and reports false once KHangGuardMs
    // passes without the loop ending.
    return ziv_test::execWith(d, act, KHangGuardMs);
}

} // namespace

class TestDialogConfigComm : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void form();
    void metaInterface_data();
    void metaInterface();
    void portList();
    void entryText_data();
    void entryText();
    void portFilter_data();
    void portFilter();
    void preselect_data();
    void preselect();

    void probeFound();
    void probeNotFound_data();
    void probeNotFound();
    void okWithoutChoiceDoesNotProbe();
    void cancelDoesNotProbe();
    void escapeWhileProbing();
    void textsWhole_data();
    void textsWhole();
};

void TestDialogConfigComm::cleanup()
{
    // Runs after every test function; the failure message lists the windows still open, so a
    // leftover window is blamed on the test that left it and not on the next one.
    QVERIFY2(ziv_test::noWindowLeftOpen(), qPrintable(ziv_test::openWindows()));
}

void TestDialogConfigComm::form()
{
    QWidget window;
    CDialogConfigComm d(&window);
    QCOMPARE(d.objectName(), QString("CDialogConfigComm"));
    QCOMPARE(d.windowTitle(), QString("Communication"));
    QCOMPARE(d.windowModality(), Qt::WindowModal);
    QCOMPARE(d.font().family(), QString("Verdana"));
    // Masking with KTitleButtons and expecting no bits shows that none of those title-bar buttons
    // is requested.
    QCOMPARE(d.windowFlags() & ziv_test::KTitleButtons, Qt::WindowFlags());
    // Minimum and maximum both equal to the current size mean the dialog cannot be resized.
    QCOMPARE(d.minimumSize(), d.size());
    QCOMPARE(d.maximumSize(), d.size());
    // The expected picture is loaded from the resource itself and must not be null, so a missing
    // resource fails here instead of two null images comparing equal.
    const QImage icon = QIcon(":/asset/program.png").pixmap(QSize(32, 32)).toImage();
    QVERIFY(!icon.isNull());
    QCOMPARE(d.windowIcon().pixmap(QSize(32, 32)).toImage(), icon);

    auto* label = d.findChild<QLabel*>("label_2");
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Port:"));
    QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QVERIFY(!combo(d)->isEditable());
    QCOMPARE(button(d, "buttonOk")->text(), QString("OK"));
    QCOMPARE(button(d, "buttonCancel")->text(), QString("Cancel"));

    // Widths are settled only once the dialog is shown and laid out, hence the wait for exposure
    // before measuring.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(label->width(), 65);
    QVERIFY(combo(d)->width() >= 200);
    d.close();
}

void TestDialogConfigComm::metaInterface_data()
{
    ziv_test::addMetaMethodColumns();

    // Each row gives a normalised signature, whether it is a signal or a slot, and its access, as
    // the dialog's meta-object should list them.
    QTest::newRow("resultReady") << QByteArray("resultReady(QString)") << int(QMetaMethod::Signal)
                                 << int(QMetaMethod::Public);
    QTest::newRow("resultProgrammerInfo")
        << QByteArray("resultProgrammerInfo(TProgrammerInfo)") << int(QMetaMethod::Signal) << int(QMetaMethod::Public);
    QTest::newRow("handleWorkerFinished")
        << QByteArray("handleWorkerFinished()") << int(QMetaMethod::Slot) << int(QMetaMethod::Public);
    QTest::newRow("on_buttonOk_clicked") << QByteArray("on_buttonOk_clicked()") << int(QMetaMethod::Slot)
                                         << int(QMetaMethod::Private);
    QTest::newRow("on_buttonCancel_clicked")
        << QByteArray("on_buttonCancel_clicked()") << int(QMetaMethod::Slot) << int(QMetaMethod::Private);
}

void TestDialogConfigComm::metaInterface()
{
    ziv_test::checkMetaMethod(CDialogConfigComm::staticMetaObject);
}

void TestDialogConfigComm::portList()
{
    // Offscreen is not X11, so every port the system reports is offered.
    QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
    // The expected entries are built from the system's ports by the same rules entryText checks,
    // in the order availablePorts returns them.
    QStringList texts;
    QStringList names;
    for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts()) {
        // The name, then the description after ": ", then the manufacturer in parentheses
        // unless it brings its own.
        QString text = p.portName();
        if (!p.description().isEmpty())
            text += QStringLiteral(": ") + p.description();
        // A manufacturer that already starts with '(' is appended with no space: COM1,
        // Communications Port and (Standard port types) give COM1: Communications Port(Standard
        // port types).
        if (p.manufacturer().startsWith(QLatin1Char('(')))
            text += p.manufacturer();
        else if (!p.manufacturer().isEmpty())
            text += QStringLiteral(" (") + p.manufacturer() + QLatin1Char(')');
        texts << text;
        names << p.portName();
    }

    CDialogConfigComm d;
    QComboBox* c = combo(d);
    QStringList shownTexts;
    QStringList shownNames;
    for (int i = 0; i < c->count(); ++i) {
        shownTexts << c->itemText(i);
        // Item data holds the bare port name, which is what the dialog hands back; the text is
        // only for display.
        shownNames << c->itemData(i).toString();
    }
    QCOMPARE(shownTexts, texts);
    QCOMPARE(shownNames, names);
    // A freshly built dialog has no remembered port, so nothing is selected.
    QCOMPARE(c->currentIndex(), -1);
}

void TestDialogConfigComm::entryText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("text");

    // All three parts: the name, then ': ' and the description, then a space and the manufacturer
    // in parentheses.
    QTest::newRow("all three") << "COM3"
                               << "USB Serial Device"
                               << "FTDI"
                               << "COM3: USB Serial Device (FTDI)";
    QTest::newRow("manufacturer in parentheses") << "COM1"
                                                 << "Communications Port"
                                                 << "(Standard port types)"
                                                 << "COM1: Communications Port(Standard port types)";
    // Empty parts add nothing, not even their separators.
    QTest::newRow("name only") << "COM7"
                               << ""
                               << ""
                               << "COM7";
    QTest::newRow("manufacturer only") << "COM4"
                                       << ""
                                       << "FTDI"
                                       << "COM4 (FTDI)";
    QTest::newRow("description only") << "ttyACM0"
                                      << "ZIV-R31"
                                      << ""
                                      << "ttyACM0: ZIV-R31";
}

void TestDialogConfigComm::entryText()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, manufacturer);
    QFETCH(QString, text);
    QCOMPARE(CDialogConfigComm::portEntryText(name, description, manufacturer), text);
}

void TestDialogConfigComm::portFilter_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("listed");

    // On xcb only names beginning with ttyACM, in that exact case, are listed; ttyUSB0, TTYACM1
    // and a full /dev path are not.
    QTest::newRow("xcb ttyACM0") << "xcb"
                                 << "ttyACM0" << true;
    QTest::newRow("xcb ttyUSB0") << "xcb"
                                 << "ttyUSB0" << false;
    QTest::newRow("xcb ttyS0") << "xcb"
                               << "ttyS0" << false;
    QTest::newRow("xcb TTYACM1") << "xcb"
                                 << "TTYACM1" << false;
    QTest::newRow("xcb path") << "xcb"
                              << "/dev/ttyACM0" << false;
    // The platform name is compared exactly: XCB in capitals is not treated as xcb, so every port
    // is listed, as on wayland, windows and offscreen.
    QTest::newRow("XCB ttyUSB0") << "XCB"
                                 << "ttyUSB0" << true;
    QTest::newRow("wayland ttyUSB0") << "wayland"
                                     << "ttyUSB0" << true;
    QTest::newRow("windows COM3") << "windows"
                                  << "COM3" << true;
    QTest::newRow("offscreen TTYACM1") << "offscreen"
                                       << "TTYACM1" << true;
    QTest::newRow("offscreen ttyS0") << "offscreen"
                                     << "ttyS0" << true;
}

void TestDialogConfigComm::portFilter()
{
    QFETCH(QString, platform);
    QFETCH(QString, port);
    QFETCH(bool, listed);
    QCOMPARE(CDialogConfigComm::isPortListed(platform, port), listed);
}

void TestDialogConfigComm::preselect_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<int>("chosen");

    // The combo below holds COM10, COM1, COM3 and COM4 at indexes 0 to 3; an empty name leaves the
    // current index as it was.
    QTest::newRow("empty keeps none") << -1 << "" << -1;
    QTest::newRow("empty keeps a choice") << 2 << "" << 2;
    QTest::newRow("case ignored") << -1 << "com3" << 2;
    // COM1 is a prefix of the first entry's text, COM10: ..., so index 0 wins over the exact COM1
    // entry at index 1.
    QTest::newRow("first prefix match wins") << -1 << "COM1" << 0;
    QTest::newRow("whole entry text") << -1 << "COM1: Communications Port" << 1;
    QTest::newRow("name of a bare entry") << -1 << "COM4" << 3;
    // A name that matches no entry resets the selection to -1 instead of keeping the earlier
    // choice.
    QTest::newRow("not listed clears a choice") << 2 << "COM9" << -1;
    // A word that occurs inside several texts but starts none of them matches nothing, so matching
    // is on the start of the text only.
    QTest::newRow("match is not inside the text") << -1 << "FTDI" << -1;
}

void TestDialogConfigComm::preselect()
{
    QFETCH(int, before);
    QFETCH(QString, remembered);
    QFETCH(int, chosen);

    CDialogConfigComm d;
    QComboBox* c = combo(d);
    // The constructor fills the combo from the system's ports; clearing it gives fixed indexes
    // whatever ports the machine has.
    c->clear();
    c->addItem("COM10: USB Serial Device (FTDI)", "COM10");
    c->addItem("COM1: Communications Port(Standard port types)", "COM1");
    c->addItem("COM3: USB Serial Device (FTDI)", "COM3");
    c->addItem("COM4 (FTDI)", "COM4");
    c->setCurrentIndex(before);

    // setPortName picks the first entry whose text starts with the name, ignoring case; com3 thus
    // selects COM3 at index 2.
    d.setPortName(remembered);
    QCOMPARE(c->currentIndex(), chosen);
}

void TestDialogConfigComm::probeFound()
{
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", KVersion, KSerial);

    QWidget window;
    CDialogConfigComm d(&window);
    TResults results(d);
    ziv_test::CModalAnswerer answerer(&d);
    QComboBox* c = combo(d);
    // Entries are appended after whatever system ports the constructor listed, so the simulator's
    // entry sits at count - 2 and the other at count - 1.
    c->addItem(sim.portName() + ": Simulated programmer (ZIV)", sim.portName());
    c->addItem("COM99: Other port", "COM99");
    d.setPortName(sim.portName());
    QCOMPARE(c->currentIndex(), c->count() - 2);

    bool busyShown = false;
    QVERIFY(runModal(d, [&] {
        QTest::mouseClick(button(d, "buttonOk"), Qt::LeftButton);
        // Read right after the click, while the probe runs: both buttons disabled, the combo still
        // enabled and a wait cursor.
        busyShown = !button(d, "buttonOk")->isEnabled() && !button(d, "buttonCancel")->isEnabled() && c->isEnabled() &&
                    d.cursor().shape() == Qt::WaitCursor;
        // The probe keeps the port it started with.
        c->setCurrentIndex(c->count() - 1);
    }));

    QVERIFY(busyShown);
    // ready comes before info, and resultReady is emitted while the dialog is still visible.
    QCOMPARE(results.events, (QStringList{"ready", "info"}));
    QCOMPARE(results.port, sim.portName());
    QVERIFY(results.visibleDuringEmit);
    // The model field is compared over its whole size: the name padded with NUL bytes to 16.
    QCOMPARE(QByteArray(results.info.model, sizeof results.info.model), QByteArray("ZIV-R31").leftJustified(16, '\0'));
    QCOMPARE(int(results.info.firmware), int(KVersion));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(results.info.serialNumber), 16), KSerial);
    // No message box appeared on success.
    QCOMPARE(answerer.iSeen.size(), 0);

    QVERIFY(!d.isVisible());
    QVERIFY(button(d, "buttonOk")->isEnabled());
    QVERIFY(button(d, "buttonCancel")->isEnabled());
    QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(sim.commandCodes().value(0), uint8_t(0x00));
}

void TestDialogConfigComm::probeNotFound_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("model");
    QTest::addColumn<bool>("usePort");

    // Each row makes the probe fail another way: the simulator does not answer, reports an empty
    // or a different model, or the port cannot be opened.
    QTest::newRow("programmer silent") << true << QByteArray("ZIV-R31") << true;
    QTest::newRow("empty model name") << false << QByteArray() << true;
    QTest::newRow("another device") << false << QByteArray("ZIV-R32") << true;
    QTest::newRow("port cannot be opened") << false << QByteArray("ZIV-R31") << false;
}

void TestDialogConfigComm::probeNotFound()
{
    QFETCH(bool, silent);
    QFETCH(QByteArray, model);
    QFETCH(bool, usePort);

    CSimProgrammer sim;
    sim.setBaseSystemInfo(model, KVersion, KSerial);
    sim.setModelEnabled(!silent);
    // With usePort false the entry names a path that no port has, so opening it fails.
    const QString port = usePort ? sim.portName() : QStringLiteral("/nonexistent/ziv-r31-port");

    QWidget window;
    CDialogConfigComm d(&window);
    TResults results(d);
    bool dialogVisible = false;
    bool dialogBusy = true;
    ziv_test::CModalAnswerer answerer(&d);
    // Runs when the error box appears: it records whether the dialog was still shown and whether
    // it still looked busy, then presses OK on the box.
    answerer.then([&](QWidget* box) {
        dialogVisible = d.isVisible();
        dialogBusy = !button(d, "buttonOk")->isEnabled() || d.cursor().shape() == Qt::WaitCursor;
        return ziv_test::pressOk()(box);
    });
    QComboBox* c = combo(d);
    c->addItem(port + ": Simulated programmer", port);
    c->setCurrentIndex(c->count() - 1);

    QVERIFY(runModal(d, [&] { QTest::mouseClick(button(d, "buttonOk"), Qt::LeftButton); }));

    // Exactly one box: a critical error with only an OK button and no parent.
    QCOMPARE(answerer.iSeen.size(), 1);
    QCOMPARE(answerer.iSeen[0].className, QStringLiteral("QMessageBox"));
    QCOMPARE(answerer.iSeen[0].title, QString("ERROR"));
    QCOMPARE(answerer.iSeen[0].text, KNotFound);
    QCOMPARE(answerer.iSeen[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.iSeen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(answerer.iSeen[0].parent, nullptr);
    // The box comes first, over an idle dialog; the dialog closes after it.
    QVERIFY(dialogVisible);
    QVERIFY(!dialogBusy);
    // A failed probe emits neither signal.
    QVERIFY(results.events.isEmpty());
    QVERIFY(!d.isVisible());
}

void TestDialogConfigComm::okWithoutChoiceDoesNotProbe()
{
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", KVersion, KSerial);
    {
        CDialogConfigComm d;
        TResults results(d);
        combo(d)->addItem(sim.portName(), sim.portName());
        // Index -1 means no port is chosen although one is listed; OK must then close without
        // probing.
        combo(d)->setCurrentIndex(-1);

        QVERIFY(runModal(d, [&] { QTest::mouseClick(button(d, "buttonOk"), Qt::LeftButton); }));
        QVERIFY(!d.isVisible());
        QVERIFY(button(d, "buttonOk")->isEnabled());
        QCOMPARE(d.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(results.events.isEmpty());
    }
    // The dialog is gone, and with it any probe it could have started.
    QCOMPARE(sim.commandCount(), 0);
}

void TestDialogConfigComm::cancelDoesNotProbe()
{
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", KVersion, KSerial);
    {
        CDialogConfigComm d;
        TResults results(d);
        combo(d)->addItem(sim.portName(), sim.portName());
        d.setPortName(sim.portName());
        QCOMPARE(combo(d)->currentIndex(), combo(d)->count() - 1);

        // Cancel ends the modal run with no probe and no signal, even with a port preselected.
        QVERIFY(runModal(d, [&] { QTest::mouseClick(button(d, "buttonCancel"), Qt::LeftButton); }));
        QVERIFY(!d.isVisible());
        QVERIFY(results.events.isEmpty());
    }
    QCOMPARE(sim.commandCount(), 0);
}

void TestDialogConfigComm::escapeWhileProbing()
{
    CSimProgrammer sim;
    // With the model disabled the simulator does not answer identification, which keeps the probe
    // busy long enough for Escape to arrive while it runs.
    sim.setModelEnabled(false);

    QWidget window;
    // Allocated on the heap so the test decides when the dialog is destroyed and can check what
    // happened before and after.
    auto* d = new CDialogConfigComm(&window);
    TResults results(*d);
    ziv_test::CModalAnswerer answerer(d);
    combo(*d)->addItem(sim.portName(), sim.portName());
    combo(*d)->setCurrentIndex(combo(*d)->count() - 1);

    bool probing = false;
    QVERIFY(runModal(*d, [&] {
        QTest::mouseClick(button(*d, "buttonOk"), Qt::LeftButton);
        // Waits until the simulator has seen at least one command, so Escape is sent only once the
        // probe has really started.
        probing = sim.waitForCommands(1, KHangGuardMs);
        QTest::keyClick(d, Qt::Key_Escape);
    }));
    QVERIFY(probing);
    QVERIFY(!d->isVisible());
    // The modal run ended while the probe still ran.
    QVERIFY(!button(*d, "buttonOk")->isEnabled());

    delete d;
    // Destruction waited for the probe: both identification attempts were made.
    QVERIFY(sim.commandCount() >= 3);
    // Delivers anything the probe posted before it ended; with the dialog gone no box and no
    // signal may result.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(answerer.iSeen.size(), 0);
    QVERIFY(results.events.isEmpty());
}

void TestDialogConfigComm::textsWhole_data()
{
    ziv_test::addDesktopFontRows();
}

void TestDialogConfigComm::textsWhole()
{
    QFETCH(int, points);
    ziv_test::CDesktopFont font(points);

    QWidget window;
    CDialogConfigComm d(&window);
    // The raw form set up on a plain QDialog is the reference the real dialog is compared with at
    // each desktop font size from addDesktopFontRows.
    QDialog bare;
    Ui_CDialogConfigComm form;
    form.setupUi(&bare);
    ZIV_VERIFY_DESKTOP_FONT(ziv_test::checkAtDesktopFont(d, bare), points);
}

QTEST_MAIN(TestDialogConfigComm)
#include "tst_dialogconfigcomm.moc"
