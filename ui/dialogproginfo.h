#ifndef ZIV_UI_DIALOGPROGINFO_H
#define ZIV_UI_DIALOGPROGINFO_H

#include "jobs/worker.h"

#include <QDialog>

class Ui_CDialogProgInfo;

// Shows the identity of the programmer that the last successful probe found.
class CDialogProgInfo : public QDialog
{
    Q_OBJECT

public:
    // The texts are taken from info at once; a null info leaves "-" everywhere.
    CDialogProgInfo(QWidget* parent, const TProgrammerInfo* info);
    ~CDialogProgInfo() override;

private slots:
    void on_buttonOk_clicked();

private:
    Ui_CDialogProgInfo* ui;
};

#endif
