#ifndef ZIV_UI_WIDGETSTYLE_H
#define ZIV_UI_WIDGETSTYLE_H

// The look every window of the program shares.

#include <QString>
#include <QVector>

class QGraphicsView;
class QLabel;
class QWidget;

// Takes the close, help, minimise and maximise buttons off the title bar.
void removeTitleButtons(QWidget& aWindow);

// A label that must have room for a longer text than the one it shows now.
struct TTextRoom
{
    QLabel* label;
    QString longest;
};

// Fixes the window at the size its contents ask for; call once its texts are
// set. A width or height that the form fixes for a text is its least: where
// the text needs more at the window's font, it gets that, and so does a
// container the form fixes, by what its texts then need. Each of aRooms gets
// room for its longest text besides.
void fixSizeToContents(QWidget& aWindow, const QVector<TTextRoom>& aRooms = {});

// Shows a picture unscaled in aView, on aWindow's own colour rather than the
// view's base colour; the scene belongs to aWindow.
void showPicture(QWidget& aWindow, QGraphicsView* aView, const QString& aPath);

#endif
