#ifndef ZIV_TESTS_MODALTESTING_H
#define ZIV_TESTS_MODALTESTING_H

// Helpers for widget tests: answering modal windows from inside their modal
// run, finding the widgets they hold, and checking the title bar and that
// nothing was left open.

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QDialog;
class QFileDialog;

namespace ziv_test {

// The title-bar buttons our dialogs go without.
constexpr Qt::WindowFlags KTitleButtons = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                          Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint;

// How long a modal window may wait for its answer before it is taken away:
// far above any honest run, even under the sanitizers on a busy machine.
constexpr int KModalGuardMs = 30000;

// Fails the running test function with aWhy and lets it go on; for helpers
// that run outside the test function's own body (QFAIL would only return from them).
void failTest(const QString& aWhy);

// "QMessageBox 'ERROR'": how failure texts name a window.
QString describe(const QWidget* aWindow);

// The child of aParent with that object name. When there is none, the test
// fails with a message naming it, and the result is null.
template <typename T> T* requireChild(const QWidget* aParent, const char* aName)
{
    T* found = aParent ? aParent->findChild<T*>(QString::fromLatin1(aName)) : nullptr;
    if (!found)
        failTest(QStringLiteral("%1 has no %2 '%3'")
                     .arg(describe(aParent), QString::fromLatin1(T::staticMetaObject.className()),
                          QString::fromLatin1(aName)));
    return found;
}

// Runs exec() and, once the dialog is the active modal widget, hands it to
// aAction. A dialog that aAction leaves open is rejected after aGuardMs.
// True when aAction ran and the dialog closed before the guard.
bool execWith(QDialog& aDialog, const std::function<void()>& aAction, int aGuardMs = 5000);

// The top-level windows still shown, by class and object name; empty when none.
QString openWindows();

inline bool noWindowLeftOpen()
{
    return openWindows().isEmpty();
}

// What one modal window showed when it came up.
struct TSeenModal
{
    QString className;
    QString title;
    QString text; // message boxes only
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
};

// Polls for modal windows and hands each new one to the next queued steps. A
// step returns true once it is done; false makes it run again at the next
// poll (for a dialog that must first finish some work). A window that is
// given several steps runs them in turn. A modal window without steps is
// noted and rejected, and one still waiting after the guard is rejected and
// fails the test, so that a test fails instead of hanging.
class CModalAnswerer : public QObject
{
public:
    using TStep = std::function<bool(QWidget*)>;

    // aLeaveAlone: a modal window the test runs itself (with execWith), over
    // which the answerer takes only the windows that it opens.
    explicit CModalAnswerer(QWidget* aLeaveAlone = nullptr, int aGuardMs = KModalGuardMs);

    void then(TStep aStep) { iQueued.append(QList<TStep>{std::move(aStep)}); }
    void then(QList<TStep> aStepsOnOneWindow) { iQueued.append(std::move(aStepsOnOneWindow)); }
    bool allStepsTaken() const;

    QList<TSeenModal> iSeen;

private:
    struct TWindow
    {
        QPointer<QWidget> window;
        QList<TStep> steps;
        QElapsedTimer since;
    };

    void poll();
    void run(QWidget* aModal);
    int indexOf(const QWidget* aModal) const;
    void note(QWidget* aModal);

    QTimer iTimer;
    QPointer<QWidget> iLeaveAlone;
    int iGuardMs;
    QList<QList<TStep>> iQueued;
    QList<TWindow> iActive;
    QList<QPointer<QWidget>> iDone;
};

// Rejects a dialog, closes any other window.
void dismiss(QWidget* aWindow);

// Steps for the common answers; each fails the test when the window lacks
// what it needs, and then takes the window away.
CModalAnswerer::TStep pressOk();
CModalAnswerer::TStep reject();
// Clicks the push button with this object name.
CModalAnswerer::TStep press(const char* aButton);

// Types a full path into a file dialog's name field and accepts it; before
// that, aInspect (if given) may look at the dialog as it opened.
CModalAnswerer::TStep chooseFile(const QString& aPath, std::function<void(QFileDialog*)> aInspect = {});

} // namespace ziv_test

#endif
