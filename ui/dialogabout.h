#ifndef ZIV_UI_DIALOGABOUT_H
#define ZIV_UI_DIALOGABOUT_H

#include <QDialog>

class Ui_CDialogAbout;

// The program's name, its logos and a notice; takes no input.
class CDialogAbout : public QDialog
{
    Q_OBJECT

public:
    explicit CDialogAbout(QWidget* parent);
    ~CDialogAbout() override;

private slots:
    void on_buttonClose_clicked();

private:
    Ui_CDialogAbout* ui;
};

#endif
