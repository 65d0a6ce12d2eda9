#ifndef ZIV_UI_DIALOGSELECTDEVICE_H
#define ZIV_UI_DIALOGSELECTDEVICE_H

#include "jobs/flashinfo.h"

#include <QDialog>
#include <QString>

class Ui_CDialogSelectDevice;

// Chooses a chip from the catalogue, brand first, then device name. OK hands
// the chosen row back through resultDeviceInfo (null when none is chosen);
// every other way of closing hands nothing back.
class CDialogSelectDevice : public QDialog
{
    Q_OBJECT

public:
    explicit CDialogSelectDevice(QWidget* parent);
    ~CDialogSelectDevice() override;

    // Preselects the brand and the device of aInfo; null preselects nothing.
    void setDeviceInfo(const TFlashInfo* aInfo);

signals:
    void resultDeviceInfo(const TFlashInfo* aInfo);

private slots:
    void on_buttonOk_clicked();
    void on_buttonCancel_clicked();
    void on_comboBrand_currentIndexChanged(QString aStr);
    void on_comboDevice_currentIndexChanged(QString aStr);

private:
    void updateDeviceInfo();

    Ui_CDialogSelectDevice* ui;
    // The combos change their current item while they are filled; those
    // changes are not choices of the user.
    bool iBrandReady;
    bool iDeviceReady;
    const TFlashInfo* iInfo;
};

#endif
