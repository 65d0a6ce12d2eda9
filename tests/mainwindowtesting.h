#ifndef ZIV_TESTS_MAINWINDOWTESTING_H
#define ZIV_TESTS_MAINWINDOWTESTING_H

// Helpers for the tests that drive the main window: reaching its widgets and
// its settings file. The modal windows it opens are answered with the helpers
// of support/modaltesting.h.

#include "jobs/flashinfo.h"
#include "support/modaltesting.h"
#include "support/simtesting.h"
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

} // namespace ziv_test

#endif
