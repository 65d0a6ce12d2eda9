#include "ui/dialogabout.h"

#include "ui_dialogabout.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPalette>
#include <QPixmap>
#include <QString>

namespace {

const Qt::WindowFlags kNoTitleButtons = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                        Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint;

} // namespace

CDialogAbout::CDialogAbout(QWidget* parent) : QDialog(parent, Qt::WindowFlags()), ui(new Ui_CDialogAbout)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~kNoTitleButtons);

    const struct
    {
        QGraphicsView* view;
        const char* path;
    } pictures[] = {
        {ui->imageProgramIcon, "://asset/program.png"},
        {ui->imageLogo1, ":/asset/logo_ziv.png"},
        {ui->imageLogo2, ":/asset/logo_tasnov.png"},
    };
    for (const auto& picture : pictures) {
        auto* scene = new QGraphicsScene(this);
        picture.view->setScene(scene);
        // The picture stands on the dialog's own colour, not on the view's base colour.
        picture.view->setBackgroundBrush(palette().window());
        scene->addPixmap(QPixmap(QString::fromLatin1(picture.path)));
    }

    adjustSize();
    setFixedSize(size());
}

CDialogAbout::~CDialogAbout()
{
    delete ui;
}

void CDialogAbout::on_buttonClose_clicked()
{
    close();
}
