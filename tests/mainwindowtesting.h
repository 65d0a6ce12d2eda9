#ifndef ZIV_TESTS_MAINWINDOWTESTING_H
#define ZIV_TESTS_MAINWINDOWTESTING_H

// Helpers for the tests that drive the main window: answering the modal
// windows it opens, and reaching its widgets and its settings file.

#include "jobs/flashinfo.h"
#include "ui/mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <functional>

namespace ziv_test {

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

    CModalAnswerer()
    {
        connect(&iTimer, &QTimer::timeout, this, &CModalAnswerer::poll);
        iTimer.start(5);
    }

    void then(TStep aStep) { iSteps.append(std::move(aStep)); }
    bool allStepsTaken() const { return iSteps.isEmpty() && !iCurrent; }

    QList<TSeenModal> iSeen;

private:
    // A step may open a nested modal window, which this runs for again from
    // within the step; each call therefore works on its own copy of the step.
    void poll()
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

    void note(QWidget* aModal)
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

    QTimer iTimer;
    QList<TStep> iSteps;
    TStep iCurrentStep;
    QPointer<QWidget> iCurrent;
    QList<QPointer<QWidget>> iDone;
};

// Steps for the common answers.
inline CModalAnswerer::TStep pressOk()
{
    return [](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(QMessageBox::Ok)->click();
        else
            w->close();
        return true;
    };
}

inline CModalAnswerer::TStep reject()
{
    return [](QWidget* w) {
        qobject_cast<QDialog*>(w)->reject();
        return true;
    };
}

// Types a full path into a file dialog's name field and accepts it; before
// that, inspect (if given) may look at the dialog as it opened. The accept is
// posted: it may open a box of its own (replace the file?), and the answerer's
// timer does not fire again while a step runs.
inline CModalAnswerer::TStep chooseFile(const QString& aPath, std::function<void(QFileDialog*)> aInspect = {})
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

inline QString settingsPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ziv-r31.conf");
}

inline bool settingsExist()
{
    return QFile::exists(settingsPath());
}

// Also takes away a directory that a test put in the file's place.
inline void removeSettings()
{
    QFile::remove(settingsPath());
    QDir().rmdir(settingsPath());
}

inline QByteArray settingsBytes()
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline void writeSettings(const QByteArray& aBytes)
{
    QFile file(settingsPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(aBytes);
}

// The attributes of the settings element of the file as it stands; empty when there is none.
inline QMap<QString, QString> settingsAttributes()
{
    QDomDocument document;
    document.setContent(settingsBytes());
    const QDomElement settings =
        document.firstChildElement(QStringLiteral("ziv-r31")).firstChildElement(QStringLiteral("settings"));
    QMap<QString, QString> out;
    const QDomNamedNodeMap attributes = settings.attributes();
    for (int i = 0; i < attributes.count(); ++i)
        out.insert(attributes.item(i).nodeName(), attributes.item(i).nodeValue());
    return out;
}

inline QMap<QString, QString> attributes(const QString& aPort, const QString& aLastPath)
{
    return {{QStringLiteral("Port"), aPort}, {QStringLiteral("LastPath"), aLastPath}};
}

inline QMap<QString, QString> attributes(const QString& aPort, const QString& aLastPath, const TFlashInfo* aRow)
{
    QMap<QString, QString> out = attributes(aPort, aLastPath);
    out.insert(QStringLiteral("Brand"), QString::fromUtf8(aRow->brand));
    out.insert(QStringLiteral("Device"), QString::fromUtf8(aRow->name));
    return out;
}

inline const TFlashInfo* row(const char* aName)
{
    for (const TFlashInfo* r = flashInfoTable; r->id != 0; ++r) {
        if (std::strcmp(r->name, aName) == 0)
            return r;
    }
    return nullptr;
}

inline QString labelText(const QWidget& aWindow, const char* aName)
{
    const auto* label = aWindow.findChild<QLabel*>(QString::fromLatin1(aName));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(aName));
}

// The four chip labels, brand first.
inline QStringList deviceLabels(const QWidget& aWindow)
{
    return {labelText(aWindow, "labelDeviceBrand"), labelText(aWindow, "labelDeviceName"),
            labelText(aWindow, "labelDeviceId"), labelText(aWindow, "labelDeviceSize")};
}

inline bool noWindowLeftOpen()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return false;
    }
    return true;
}

} // namespace ziv_test

#endif
