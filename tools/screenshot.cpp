// Makes the README's picture of the main window after a read. It works the
// real window as a user would against the simulated programmer: accepts the
// port through the port dialog, chooses the chip through the device dialog,
// reads it through the action dialog, then grabs the window into a PNG.
//
// Usage: ziv_screenshot OUTPUT.png (tools/make_screenshot.sh runs it offscreen)

#include "jobs/flashcatalogue.h"
#include "tests/support/simprogrammer.h"
#include "ui/dialogconfigcomm.h"
#include "ui/dialogdoaction.h"
#include "ui/dialogselectdevice.h"
#include "ui/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// A whole-chip read takes seconds; this only stops a run that went wrong.
constexpr qint64 KGuardMs = 120000;

// What a chip holding a firmware image looks like: varied bytes in its first
// part, erased bytes (0xFF) after them.
QByteArray chipContents(int aSize)
{
    QByteArray bytes(aSize, '\xFF');
    uint32_t x = 0x2545F491u;
    for (int i = 0; i < aSize * 3 / 8; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Clicks aOpener, which runs a modal dialog, and hands that dialog to aStep at
// every poll until it closes; aStep returns false when the dialog shows a
// failure. A dialog still open after the guard, or a modal window that aStep
// does not expect, is closed and fails the run.
bool runModal(QAbstractButton* aOpener, const std::function<bool(QWidget*)>& aStep)
{
    bool ok = true;
    QElapsedTimer guard;
    guard.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (guard.elapsed() > KGuardMs || !aStep(modal)) {
            const auto* box = qobject_cast<QMessageBox*>(modal);
            std::fprintf(stderr, "ziv_screenshot: %s \"%s\" went wrong %s\n", modal->metaObject()->className(),
                         qPrintable(modal->windowTitle()), box ? qPrintable(box->text()) : "");
            ok = false;
            modal->close();
        }
    });
    poll.start(20);
    aOpener->click();
    return ok;
}

template <typename T> T* child(QWidget* aParent, const char* aName)
{
    T* found = aParent->findChild<T*>(QString::fromLatin1(aName));
    if (!found) {
        std::fprintf(stderr, "ziv_screenshot: no %s in %s\n", aName, aParent->metaObject()->className());
        std::exit(1);
    }
    return found;
}

bool acceptPort(QWidget* aModal, const QString& aPort, bool& aPressed)
{
    auto* dialog = qobject_cast<CDialogConfigComm*>(aModal);
    if (!dialog)
        return false;
    if (aPressed)
        return true;
    // A pty is not among the system's serial ports; offer it as a bare name.
    auto* combo = child<QComboBox>(dialog, "comboPort");
    combo->addItem(aPort);
    combo->setCurrentIndex(combo->count() - 1);
    aPressed = true;
    child<QPushButton>(dialog, "buttonOk")->click();
    return true;
}

bool chooseChip(QWidget* aModal, const TFlashInfo* aChip)
{
    auto* dialog = qobject_cast<CDialogSelectDevice*>(aModal);
    if (!dialog)
        return false;
    auto* brands = child<QComboBox>(dialog, "comboBrand");
    brands->setCurrentIndex(brands->findText(QString::fromUtf8(aChip->brand), Qt::MatchExactly));
    auto* devices = child<QComboBox>(dialog, "comboDevice");
    devices->setCurrentIndex(devices->findText(QString::fromUtf8(aChip->name), Qt::MatchExactly));
    child<QPushButton>(dialog, "buttonOk")->click();
    return true;
}

// Starts the read, then presses "OK" once it has succeeded.
bool readChip(QWidget* aModal, bool& aStarted)
{
    auto* dialog = qobject_cast<CDialogDoAction*>(aModal);
    if (!dialog)
        return false;
    auto* ok = child<QPushButton>(dialog, "buttonOk");
    auto* cancel = child<QPushButton>(dialog, "buttonCancel");
    if (!aStarted) {
        aStarted = true;
        ok->click();
    } else if (ok->isEnabled() && ok->text() == QLatin1String("OK")) {
        ok->click();
    } else if (!ok->isEnabled() && cancel->isEnabled()) {
        auto* log = child<QListWidget>(dialog, "listLog");
        for (int i = 0; i < log->count(); ++i)
            std::fprintf(stderr, "%s\n", qPrintable(log->item(i)->text()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The offscreen platform's default font is 12 pt, larger than a desktop's;
    // take the 9 pt that Qt's X11 platform falls back to.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    if (argc != 2) {
        std::fprintf(stderr, "usage: ziv_screenshot OUTPUT.png\n");
        return 2;
    }
    // Settings left by an earlier run would preselect its port and chip.
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/ziv-r31.conf"));

    const TFlashInfo* chip = CFlashCatalogue::instance()->findDevice("WINBOND", "W25Q128");
    if (!chip) {
        std::fprintf(stderr, "ziv_screenshot: the catalogue has no W25Q128\n");
        return 1;
    }
    const int size = chip->sizeKiB * 1024;
    CSimProgrammer sim;
    sim.setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray::fromHex("5a49565233310001a0b1c2d3e4f50617"));
    sim.setFlash(chip->id, static_cast<uint32_t>(size));
    sim.setFlashContents(chipContents(size));

    CMainWindow window;
    window.show();
    bool pressed = false;
    bool started = false;
    const bool ran =
        runModal(child<QPushButton>(&window, "buttonConfigComm"),
                 [&](QWidget* w) { return acceptPort(w, sim.portName(), pressed); }) &&
        runModal(child<QPushButton>(&window, "buttonSelectDevice"), [&](QWidget* w) { return chooseChip(w, chip); }) &&
        runModal(child<QPushButton>(&window, "buttonRead"), [&](QWidget* w) { return readChip(w, started); });
    if (!ran)
        return 1;

    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "ziv_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
