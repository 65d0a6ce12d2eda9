/*
 * Fills the brand combo from the catalogue. Whenever the brand changes, it refills the device
 * combo from the catalogue's list for that brand. Choosing a device looks its row up by brand and
 * name and shows that row's ID and size. The ready flags stop the combos' own index changes during
 * filling from counting as choices. iInfo holds the row that OK hands back.
 */
#include "ui/dialogselectdevice.h"

#include "jobs/flashcatalogue.h"
#include "ui/widgetstyle.h"
#include "ui_dialogselectdevice.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

// Catalogue strings are short; a longer text is cut so it can only miss.
const int KNameBufferSize = 64;

} // namespace

CDialogSelectDevice::CDialogSelectDevice(QWidget* parent)
    : QDialog(parent, Qt::WindowFlags()), ui(new Ui_CDialogSelectDevice), iBrandReady(false), iDeviceReady(false),
      iInfo(nullptr)
{
    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    ui->setupUi(this);
    removeTitleButtons(*this);

    // iBrandReady stays false until the combo is reset to no brand, so adding the first item,
    // which makes it current, loads no devices.
    ui->comboBrand->clear();
    iBrandReady = false;
    for (const std::string& brand : catalogue->iBrands)
        ui->comboBrand->addItem(QString::fromUtf8(brand.c_str()));
    ui->comboBrand->setCurrentIndex(-1);
    iBrandReady = true;
    iInfo = nullptr;
    updateDeviceInfo();

    fixSizeToContents(*this);
}

CDialogSelectDevice::~CDialogSelectDevice()
{
    delete ui;
}

void CDialogSelectDevice::setDeviceInfo(const TFlashInfo* aInfo)
{
    if (!aInfo)
        return;
    // Prefix match ignoring case, the first item wins: within a brand a name
    // sorts before the longer names it begins, so every row finds itself.
    if (aInfo->brand && aInfo->brand[0] != '\0')
        ui->comboBrand->setCurrentIndex(ui->comboBrand->findText(QString::fromUtf8(aInfo->brand), Qt::MatchStartsWith));
    if (aInfo->name && aInfo->name[0] != '\0')
        ui->comboDevice->setCurrentIndex(
            ui->comboDevice->findText(QString::fromUtf8(aInfo->name), Qt::MatchStartsWith));
}

void CDialogSelectDevice::on_buttonOk_clicked()
{
    emit resultDeviceInfo(iInfo);
    close();
}

void CDialogSelectDevice::on_buttonCancel_clicked()
{
    close();
}

void CDialogSelectDevice::on_comboBrand_currentIndexChanged(QString aStr)
{
    if (!iBrandReady)
        return;

    // If iDeviceReady is still true from an earlier brand, clearing runs the device slot; that run
    // only drops iInfo, because the text is empty.
    ui->comboDevice->clear();
    ui->comboDevice->setCurrentIndex(-1);
    iDeviceReady = false;
    iInfo = nullptr;
    updateDeviceInfo();

    if (aStr.isEmpty())
        return;

    CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    // The device names are read from iDevices after selectBrand has been given the brand.
    catalogue->selectBrand(aStr.toUtf8().constData());
    for (const std::string& device : catalogue->iDevices)
        ui->comboDevice->addItem(QString::fromUtf8(device.c_str()));
    ui->comboDevice->setCurrentIndex(-1);
    iDeviceReady = true;
}

void CDialogSelectDevice::on_comboDevice_currentIndexChanged(QString aStr)
{
    const QString brandText = ui->comboBrand->currentText();
    if (!iDeviceReady)
        return;

    iInfo = nullptr;
    updateDeviceInfo();
    if (aStr.isEmpty() || brandText.isEmpty())
        return;

    char brand[KNameBufferSize];
    char name[KNameBufferSize];
    qstrncpy(brand, brandText.toUtf8().constData(), sizeof(brand));
    qstrncpy(name, aStr.toUtf8().constData(), sizeof(name));
    iInfo = CFlashCatalogue::instance()->findDevice(brand, name);
    updateDeviceInfo();
}

void CDialogSelectDevice::updateDeviceInfo()
{
    if (iInfo) {
        // The low three bytes are shown high byte first: 0x123456 shows "12 34 56", and a size of
        // 16384 shows "16384 KiB".
        const unsigned long id = iInfo->id;
        ui->labelDeviceId->setText(
            QString::asprintf("%02lX %02lX %02lX", (id >> 16) & 0xFFUL, (id >> 8) & 0xFFUL, id & 0xFFUL));
        ui->labelDeviceSize->setText(QString::asprintf("%d KiB", static_cast<int>(iInfo->sizeKiB)));
    } else {
        ui->labelDeviceId->setText(QStringLiteral("-"));
        ui->labelDeviceSize->setText(QStringLiteral("-"));
    }
}
