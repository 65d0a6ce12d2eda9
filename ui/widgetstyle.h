#ifndef ZIV_UI_WIDGETSTYLE_H
#define ZIV_UI_WIDGETSTYLE_H

// The look every window of the program shares.

class QGraphicsView;
class QString;
class QWidget;

// Takes the close, help, minimise and maximise buttons off the title bar.
void removeTitleButtons(QWidget& aWindow);

// Fixes the window at the size its contents ask for; call once its texts are set.
void fixSizeToContents(QWidget& aWindow);

// Shows a picture unscaled in aView, on aWindow's own colour rather than the
// view's base colour; the scene belongs to aWindow.
void showPicture(QWidget& aWindow, QGraphicsView* aView, const QString& aPath);

#endif
