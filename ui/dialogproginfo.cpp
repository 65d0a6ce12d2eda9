/*
 * Fills the form's model, firmware and serial-number labels from a programmer record in the
 * constructor, then fixes the dialog to that size; OK only closes it.
 */
#include "ui/dialogproginfo.h"

#include "ui/widgetstyle.h"
#include "ui_dialogproginfo.h"

#include <cstring>

CDialogProgInfo::CDialogProgInfo(QWidget* parent, const TProgrammerInfo* info)
    : QDialog(parent), ui(new Ui_CDialogProgInfo)
{
    ui->setupUi(this);
    removeTitleButtons(*this);

    if (info) {
        // Bounded by the field, so that a name without its zero cannot run past the record.
        const char* model = info->model;
        ui->labelModel->setText(QString::fromUtf8(model, int(strnlen(model, sizeof info->model))));
        // The high byte goes before the point and the low byte follows as two decimal digits:
        // 0x0102 gives "1.02".
        ui->labelFirmware->setText(QString::asprintf("%d.%02d", info->firmware >> 8, info->firmware & 0xFF));
        QString serial;
        // Each byte adds two upper-case hex digits in order, so the bytes 0x0A, 0xFF give "0AFF".
        for (const uint8_t byte : info->serialNumber)
            serial += QString::asprintf("%02X", byte);
        ui->labelSerialNumber->setText(serial);
    }

    fixSizeToContents(*this);
}

CDialogProgInfo::~CDialogProgInfo()
{
    delete ui;
}

void CDialogProgInfo::on_buttonOk_clicked()
{
    close();
}
