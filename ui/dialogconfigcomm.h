#ifndef ZIV_UI_DIALOGCONFIGCOMM_H
#define ZIV_UI_DIALOGCONFIGCOMM_H

#include "jobs/worker.h"

#include <QDialog>
#include <QString>

class Ui_CDialogConfigComm;

// Lists the serial ports, and accepts the chosen one only when a probe finds a
// programmer on it.
class CDialogConfigComm : public QDialog
{
    Q_OBJECT

public:
    // The worker takes parent as its own parent, so the dialog must not outlive it.
    explicit CDialogConfigComm(QWidget* parent = nullptr);
    ~CDialogConfigComm() override;

    // Chooses the first entry that begins with aPortName, ignoring case; an empty name changes nothing.
    void setPortName(const QString& aPortName);

    // The list entry of a port: name, then ": description", then " (manufacturer)".
    static QString portEntryText(const QString& aName, const QString& aDescription, const QString& aManufacturer);
    // Whether a port is listed under the given platform plugin.
    static bool isPortListed(const QString& aPlatformName, const QString& aPortName);

signals:
    void resultReady(QString aStr);
    void resultProgrammerInfo(TProgrammerInfo aInfo);

public slots:
    void handleWorkerFinished();

private slots:
    void on_buttonOk_clicked();
    void on_buttonCancel_clicked();

private:
    void setBusy(bool aBusy);

    Ui_CDialogConfigComm* ui;
    CWorker iWorker;
};

#endif
