#ifndef ZIV_TESTS_MAINWINDOWTESTING_H
#define ZIV_TESTS_MAINWINDOWTESTING_H

// Helpers for the tests that drive the main window: the window itself,
// reaching its widgets and its settings file. The modal windows it opens are
// answered with the helpers of tests/support/modaltesting.h.

#include "jobs/flashinfo.h"
#include "tests/support/modaltesting.h"
#include "tests/support/simtesting.h"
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
#include <QTemporaryDir>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class QAbstractItemModel;

namespace ziv_test {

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

// A step for the device dialog: picks the brand and the device of aChip and presses OK.
CModalAnswerer::TStep chooseChip(const TFlashInfo* aChip);

// The main window of one test, made and shown on first use. A test class
// derives from it and calls prepareWindow() from init() and closeWindow()
// from cleanup().
class CMainWindowFixture : public QObject
{
protected:
    // No settings file and a fresh scratch directory; false when the directory cannot be made.
    bool prepareWindow();
    // Takes the window, the settings file and the scratch directory away; the
    // windows that were still open, empty when none.
    QString closeWindow();

    CMainWindow& window();
    // The window's child with this object name. A missing one fails the test
    // and is replaced by a stand-in, so that the test goes on without a crash.
    template <typename T> T* child(const char* aName)
    {
        if (T* found = requireChild<T>(&window(), aName))
            return found;
        T* standIn = new T;
        iStandIns.emplace_back(standIn);
        return standIn;
    }
    // The table's model; a stand-in when the table has none, after failing the test.
    QAbstractItemModel* model();
    // Clicks the button or triggers the action with this name; false, after failing the test, when there is none.
    bool trigger(const QString& aName);
    // Chooses aChip through the device dialog, answered by aAnswerer.
    void chooseChipThroughDialog(CModalAnswerer& aAnswerer, const TFlashInfo* aChip);

    std::unique_ptr<CMainWindow> iWindow;
    std::unique_ptr<QTemporaryDir> iDir;

private:
    std::vector<std::unique_ptr<QObject>> iStandIns;
};

} // namespace ziv_test

#endif
