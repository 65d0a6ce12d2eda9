#include "ui/widgetstyle.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QWidget>

void removeTitleButtons(QWidget& aWindow)
{
    aWindow.setWindowFlags(aWindow.windowFlags() & ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint |
                                                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

void fixSizeToContents(QWidget& aWindow)
{
    aWindow.adjustSize();
    aWindow.setFixedSize(aWindow.size());
}

void showPicture(QWidget& aWindow, QGraphicsView* aView, const QString& aPath)
{
    auto* scene = new QGraphicsScene(&aWindow);
    aView->setScene(scene);
    aView->setBackgroundBrush(aWindow.palette().brush(QPalette::Window));
    scene->addPixmap(QPixmap(aPath));
}
