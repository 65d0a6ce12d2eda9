#include "ui/dialogconfigcomm.h"

#include "ui/widgetstyle.h"
#include "ui_dialogconfigcomm.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QSerialPortInfo>

CDialogConfigComm::CDialogConfigComm(QWidget* parent) : QDialog(parent), ui(new Ui_CDialogConfigComm), iWorker(parent)
{
    ui->setupUi(this);
    removeTitleButtons(*this);

    const QString platform = QGuiApplication::platformName();
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        if (!isPortListed(platform, port.portName()))
            continue;
        // The bare name rides along, so that no text has to be taken apart on OK.
        ui->comboPort->addItem(portEntryText(port.portName(), port.description(), port.manufacturer()),
                               port.portName());
    }
    // The first entry added became current; the user chooses, or the remembered port does.
    ui->comboPort->setCurrentIndex(-1);

    fixSizeToContents(*this);

    connect(&iWorker, &QThread::finished, this, &CDialogConfigComm::handleWorkerFinished);
}

CDialogConfigComm::~CDialogConfigComm()
{
    // A running probe cannot be cancelled; the worker must not be destroyed under it.
    iWorker.wait();
    delete ui;
}

void CDialogConfigComm::setPortName(const QString& aPortName)
{
    if (aPortName.isEmpty())
        return;
    ui->comboPort->setCurrentIndex(ui->comboPort->findText(aPortName, Qt::MatchStartsWith));
}

QString CDialogConfigComm::portEntryText(const QString& aName, const QString& aDescription,
                                         const QString& aManufacturer)
{
    QString text = aName;
    if (!aDescription.isEmpty())
        text += QLatin1String(": ") + aDescription;
    if (!aManufacturer.isEmpty()) {
        if (aManufacturer.startsWith(QLatin1Char('(')))
            text += aManufacturer;
        else
            text += QLatin1String(" (") + aManufacturer + QLatin1Char(')');
    }
    return text;
}

bool CDialogConfigComm::isPortListed(const QString& aPlatformName, const QString& aPortName)
{
    // Under X11 only the programmer's own kind of port is worth offering.
    return aPlatformName != QLatin1String("xcb") || aPortName.startsWith(QLatin1String("ttyACM"));
}

void CDialogConfigComm::handleWorkerFinished()
{
    setBusy(false);
    if (iWorker.iProgrammerInfo.model[0] != 0) {
        emit resultReady(iWorker.portName());
        emit resultProgrammerInfo(iWorker.iProgrammerInfo);
    } else {
        QMessageBox box;
        box.setWindowTitle(QStringLiteral("ERROR"));
        box.setText(QStringLiteral("ZIV-R31 Programmer not found."));
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
    close();
}

void CDialogConfigComm::on_buttonOk_clicked()
{
    const int index = ui->comboPort->currentIndex();
    if (index < 0) {
        close();
        return;
    }
    // An entry without a stored name is a bare port name.
    QString portName = ui->comboPort->itemData(index).toString();
    if (portName.isEmpty())
        portName = ui->comboPort->itemText(index);
    if (iWorker.isRunning())
        return;

    setBusy(true);
    iWorker.setPortName(portName);
    iWorker.setAction(EWorkerActionProgrammerInfo, false);
    iWorker.start(QThread::InheritPriority);
}

void CDialogConfigComm::on_buttonCancel_clicked()
{
    close();
}

void CDialogConfigComm::setBusy(bool aBusy)
{
    ui->buttonOk->setEnabled(!aBusy);
    ui->buttonCancel->setEnabled(!aBusy);
    setCursor(aBusy ? Qt::WaitCursor : Qt::ArrowCursor);
}
