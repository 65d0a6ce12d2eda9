#ifndef ZIV_UI_DIALOGDOACTION_H
#define ZIV_UI_DIALOGDOACTION_H

#include "jobs/flashinfo.h"
#include "jobs/worker.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class Ui_CDialogDoAction;

// The chip actions the dialog runs; code n runs worker action n + 1.
enum TDialogAction : int
{
    EDialogActionRead = 1,
    EDialogActionWrite = 2,
    EDialogActionVerify = 3,
    EDialogActionErase = 4,
    EDialogActionDetect = 5,
};

// Runs one chip action in its worker while showing the log and the progress.
// The worker starts only when the action button is pressed; after a success the
// button turns into "OK", which hands a read's bytes or a detected chip back.
class CDialogDoAction : public QDialog
{
    Q_OBJECT

public:
    CDialogDoAction(QWidget* parent, TDialogAction action);
    ~CDialogDoAction() override;

    // Bytes to write or verify; the worker keeps a copy.
    void setData(const unsigned char* aData, uint32_t aDataSize);
    void setBusy(bool aBusy);

signals:
    // Valid only during the call: the bytes live in the worker.
    void dataReady(const unsigned char* aData, unsigned long aDataSize);
    void resultDeviceInfo(const TFlashInfo* aInfo);

public slots:
    void handleWorkerFinished();
    void handleWorkerLogMessage(QString aStr);
    void handleUpdateProgress(int aValue);

private slots:
    void on_buttonOk_clicked();
    void on_buttonCancel_clicked();

public:
    QString iPort;
    const TFlashInfo* iFlashInfo;

private:
    Ui_CDialogDoAction* ui;
    CWorker iWorker;
    TDialogAction iAction;
};

#endif
