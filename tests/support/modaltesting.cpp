#include "support/modaltesting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QStringList>

namespace ziv_test {

bool execWith(QDialog& aDialog, const std::function<void()>& aAction, int aGuardMs)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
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
    QObject::connect(&guard, &QTimer::timeout, [&]() {
        hung = true;
        aDialog.reject();
    });
    poll.start();
    guard.start(aGuardMs);
    aDialog.exec();
    return acted && !hung;
}

QString openWindows()
{
    QStringList open;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            open << QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    }
    return open.join(QStringLiteral(", "));
}

CModalAnswerer::CModalAnswerer()
{
    connect(&iTimer, &QTimer::timeout, this, &CModalAnswerer::poll);
    iTimer.start(5);
}

// A step may open a nested modal window, which this runs for again from
// within the step; each call therefore works on its own copy of the step.
void CModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (iCurrent && iCurrent == modal) {
        const TStep step = iCurrentStep;
        if (step(modal) && iCurrent == modal)
            iCurrent = nullptr;
        return;
    }
    for (const QPointer<QWidget>& done : iDone) {
        if (done == modal)
            return;
    }
    iDone.append(modal);
    note(modal);
    if (iSteps.isEmpty()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    const TStep step = iSteps.takeFirst();
    iCurrentStep = step;
    iCurrent = modal;
    if (step(modal) && iCurrent == modal)
        iCurrent = nullptr;
}

void CModalAnswerer::note(QWidget* aModal)
{
    TSeenModal seen;
    seen.className = QString::fromLatin1(aModal->metaObject()->className());
    seen.title = aModal->windowTitle();
    seen.parent = aModal->parentWidget();
    if (auto* box = qobject_cast<QMessageBox*>(aModal)) {
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
    }
    iSeen.append(seen);
}

CModalAnswerer::TStep pressOk()
{
    return [](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(QMessageBox::Ok)->click();
        else
            w->close();
        return true;
    };
}

CModalAnswerer::TStep reject()
{
    return [](QWidget* w) {
        qobject_cast<QDialog*>(w)->reject();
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
            w->close();
            return true;
        }
        if (aInspect)
            aInspect(dialog);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(aPath);
        // QFileDialog::accept is protected; QDialog's is the same virtual.
        QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
        return true;
    };
}

} // namespace ziv_test
