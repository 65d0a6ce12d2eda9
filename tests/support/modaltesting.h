#ifndef ZIV_TESTS_MODALTESTING_H
#define ZIV_TESTS_MODALTESTING_H

// Helpers for widget tests: answering modal windows from inside their modal
// run, and checking the title bar and that nothing was left open.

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

// Polls for modal windows and hands each new one to the next queued step. A
// step returns true once it is done with its window; false makes it run again
// at the next poll (for a dialog that must first finish some work). A modal
// window without a step is noted and rejected, so that a test fails instead
// of hanging.
class CModalAnswerer : public QObject
{
public:
    using TStep = std::function<bool(QWidget*)>;

    CModalAnswerer();

    void then(TStep aStep) { iSteps.append(std::move(aStep)); }
    bool allStepsTaken() const { return iSteps.isEmpty() && !iCurrent; }

    QList<TSeenModal> iSeen;

private:
    void poll();
    void note(QWidget* aModal);

    QTimer iTimer;
    QList<TStep> iSteps;
    TStep iCurrentStep;
    QPointer<QWidget> iCurrent;
    QList<QPointer<QWidget>> iDone;
};

// Steps for the common answers.
CModalAnswerer::TStep pressOk();
CModalAnswerer::TStep reject();

// Types a full path into a file dialog's name field and accepts it; before
// that, aInspect (if given) may look at the dialog as it opened.
CModalAnswerer::TStep chooseFile(const QString& aPath, std::function<void(QFileDialog*)> aInspect = {});

} // namespace ziv_test

#endif
