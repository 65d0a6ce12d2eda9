/*
 * Builds the about dialog from its form: removes the title buttons, puts three resource pictures
 * into their views, then fixes the window to the size of its contents.
 */
#include "ui/dialogabout.h"

#include "ui/widgetstyle.h"
#include "ui_dialogabout.h"

#include <QGraphicsView>
#include <QString>

CDialogAbout::CDialogAbout(QWidget* parent) : QDialog(parent, Qt::WindowFlags()), ui(new Ui_CDialogAbout)
{
    ui->setupUi(this);
    removeTitleButtons(*this);

    // Each view is paired with its resource path, so adding a picture takes one row.
    const struct
    {
        QGraphicsView* view;
        const char* path;
    } pictures[] = {
        {ui->imageProgramIcon, "://asset/program.png"},
        {ui->imageLogo1, ":/asset/logo_ziv.png"},
        {ui->imageLogo2, ":/asset/logo_tasnov.png"},
    };
    for (const auto& picture : pictures)
        showPicture(*this, picture.view, QString::fromLatin1(picture.path));

    fixSizeToContents(*this);
}

CDialogAbout::~CDialogAbout()
{
    delete ui;
}

void CDialogAbout::on_buttonClose_clicked()
{
    close();
}
