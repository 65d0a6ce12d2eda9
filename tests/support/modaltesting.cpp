/*
 * Answers modal windows for widget tests. CModalAnswerer's 5 ms timer calls poll(), which takes
 * the active modal widget. If that window already has steps, poll() resumes them; if it was
 * handled before, poll() skips it. Otherwise poll() records the window with note() and either
 * dismisses it or pairs it with the first queued step list and runs that list. Handled windows sit
 * in iDone as QPointers, so a destroyed window turns null and no longer matches. execWith is
 * separate: it serves a dialog that the test execs itself, with its own poll and guard timers.
 */
#include "tests/support/modaltesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

namespace ziv_test {

void failTest(const QString& aWhy)
{
    // __FILE__ and __LINE__ name this helper rather than the caller, so aWhy must say what went
    // wrong.
    QTest::qFail(qPrintable(aWhy), __FILE__, __LINE__);
}

QString describe(const QWidget* aWindow)
{
    if (!aWindow)
        return QStringLiteral("no window");
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(aWindow->metaObject()->className()),
                                         aWindow->windowTitle());
}

bool execWith(QDialog& aDialog, const std::function<void()>& aAction, int aGuardMs)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    // The lambda acts only once exec() has made the dialog the active modal widget. Stopping the
    // poll first makes aAction run at most once.
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (QApplication::activeModalWidget() != &aDialog)
            return;
        poll.stop();
        acted = true;
        aAction();
    });
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    // A guard that fires makes the result false even if aAction ran, because the dialog did not
    // close in time.
    QObject::connect(&guard, &QTimer::timeout, [&]() {
        hung = true;
        aDialog.reject();
    });
    poll.start();
    guard.start(aGuardMs);
    // Both timers fire from inside this event loop. The references their lambdas hold to locals
    // are used only while exec() runs.
    aDialog.exec();
    return acted && !hung;
}

QString openWindows()
{
    QStringList open;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        // Only visible top-level widgets count, and they are named by object name, not by title.
        if (w->isVisible())
            open << QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    }
    return open.join(QStringLiteral(", "));
}

CModalAnswerer::CModalAnswerer(QWidget* aLeaveAlone, int aGuardMs) : iLeaveAlone(aLeaveAlone), iGuardMs(aGuardMs)
{
    connect(&iTimer, &QTimer::timeout, this, &CModalAnswerer::poll);
    // Polling starts at construction, so the answerer must exist before the call that opens a
    // modal window.
    iTimer.start(5);
}

bool CModalAnswerer::allStepsTaken() const
{
    if (!iQueued.isEmpty())
        return false;
    for (const TWindow& active : iActive) {
        if (!active.steps.isEmpty())
            return false;
    }
    return true;
}

int CModalAnswerer::indexOf(const QWidget* aModal) const
{
    for (int i = 0; i < iActive.size(); ++i) {
        if (iActive[i].window == aModal)
            return i;
    }
    return -1;
}

void CModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == iLeaveAlone)
        return;
    if (indexOf(modal) >= 0) {
        run(modal);
        return;
    }
    // A window that was dismissed but is still the active modal widget, its reject not yet
    // processed, would otherwise be noted and dismissed again.
    for (const QPointer<QWidget>& done : iDone) {
        if (done == modal)
            return;
    }
    note(modal);
    if (iQueued.isEmpty()) {
        iDone.append(modal);
        dismiss(modal);
        return;
    }
    TWindow active;
    active.window = modal;
    // Queued step lists are used in order, one list for each new modal window.
    active.steps = iQueued.takeFirst();
    active.since.start();
    iActive.append(active);
    run(modal);
}

// A step may open a nested modal window, which this runs for again from
// within the step; each call therefore works on its own copy of the step and
// looks its window up again afterwards.
void CModalAnswerer::run(QWidget* aModal)
{
    int index = indexOf(aModal);
    while (index >= 0 && !iActive[index].steps.isEmpty()) {
        // The guard is checked only before each step. A step that keeps returning false therefore
        // meets it at a later poll.
        if (iActive[index].since.hasExpired(iGuardMs)) {
            failTest(QStringLiteral("%1 still waiting for its answer after %2 ms").arg(describe(aModal)).arg(iGuardMs));
            iActive.removeAt(index);
            iDone.append(aModal);
            dismiss(aModal);
            return;
        }
        const TStep step = iActive[index].steps.first();
        const bool done = step(aModal);
        index = indexOf(aModal);
        // A false result leaves the step at the front for the next poll. A missing index means a
        // nested run already finished this window.
        if (!done || index < 0)
            return;
        iActive[index].steps.removeFirst();
    }
    if (index >= 0) {
        // Moving the window to iDone keeps poll() from taking it as new while it is still shown.
        iActive.removeAt(index);
        iDone.append(aModal);
    }
}

void CModalAnswerer::note(QWidget* aModal)
{
    TSeenModal seen;
    seen.className = QString::fromLatin1(aModal->metaObject()->className());
    seen.title = aModal->windowTitle();
    seen.parent = aModal->parentWidget();
    // Only message boxes fill in text, icon and buttons; other windows keep the defaults.
    if (auto* box = qobject_cast<QMessageBox*>(aModal)) {
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
    }
    iSeen.append(seen);
}

void dismiss(QWidget* aWindow)
{
    if (auto* dialog = qobject_cast<QDialog*>(aWindow))
        dialog->reject();
    else
        aWindow->close();
}

CModalAnswerer::TStep pressOk()
{
    return [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A window that is not a message box is closed without failing the test.
        if (!box) {
            w->close();
            return true;
        }
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            failTest(QStringLiteral("%1 has no OK button").arg(describe(box)));
            box->close();
        }
        return true;
    };
}

CModalAnswerer::TStep reject()
{
    return [](QWidget* w) {
        dismiss(w);
        return true;
    };
}

CModalAnswerer::TStep press(const char* aButton)
{
    return [aButton](QWidget* w) {
        if (auto* button = requireChild<QPushButton>(w, aButton))
            button->click();
        else
            dismiss(w);
        return true;
    };
}

// The accept is posted: it may open a box of its own (replace the file?), and
// the answerer's timer does not fire again while a step runs.
CModalAnswerer::TStep chooseFile(const QString& aPath, std::function<void(QFileDialog*)> aInspect)
{
    return [aPath, aInspect](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) {
            failTest(QStringLiteral("%1 came up where a file dialog was expected").arg(describe(w)));
            dismiss(w);
            return true;
        }
        if (aInspect)
            aInspect(dialog);
        auto* name = requireChild<QLineEdit>(dialog, "fileNameEdit");
        if (!name) {
            dialog->reject();
            return true;
        }
        name->setText(aPath);
        // QFileDialog::accept is protected; QDialog's is the same virtual.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        return true;
    };
}

} // namespace ziv_test
