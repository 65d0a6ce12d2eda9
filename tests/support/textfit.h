#ifndef ZIV_TESTS_TEXTFIT_H
#define ZIV_TESTS_TEXTFIT_H

// Whether a text shows whole where it is drawn, measured on the glyphs as
// they are drawn with the machine's fonts (their ink), not on a font's line
// height; and the application font set as a desktop sets it.

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

class QTableView;
class QWidget;
struct TFlashInfo;

namespace ziv_test {

// The application font at aPoints points while it lives, as a desktop's
// settings give it to every window opened after; the earlier font comes back after.
class CDesktopFont
{
public:
    explicit CDesktopFont(int aPoints);
    ~CDesktopFont();
    CDesktopFont(const CDesktopFont&) = delete;
    CDesktopFont& operator=(const CDesktopFont&) = delete;

private:
    QFont iEarlier;
};

// The part of aWidget that its window shows, in aWidget's coordinates: what
// its ancestors leave of it.
QRect visibleRoom(const QWidget* aWidget);

// Where the ink of aText falls when it is drawn with aFont in aBox with
// aFlags (QPainter::drawText), on aDevice's resolution; nothing is clipped.
// Empty when the text leaves no ink.
QRect inkOf(const QFont& aFont, const QWidget* aDevice, const QRect& aBox, int aFlags, const QString& aText);

// The font sizes of the desktops a user may run: rows "8 pt" to "12 pt" in
// an int column "points". Linux desktops use 10 or 11; the forms were drawn for 8.
void addDesktopFontRows();

// Every label, button, check box and combo box of aWindow that is shown and
// whose text does not show whole, one line each; empty when every text fits.
QStringList textsCutShort(const QWidget& aWindow);

// The widgets whose width or height the form fixes, on aBareForm (the form
// as uic builds it on a bare window), that aWindow shows at another size;
// one line each, empty when every size is the form's.
QStringList sizesOffForm(const QWidget& aWindow, const QWidget& aBareForm);

// The cells and header sections of aTable on screen whose texts do not show
// whole (cut short into an ellipsis or ink outside their room), one line each.
QStringList tableTextsCutShort(const QTableView& aTable);

// What a window shows at a desktop's font, against its bare form.
struct TDesktopFontCheck
{
    QStringList cut;      // texts the window cuts short
    QStringList formCuts; // texts that the bare form, at its own sizes, cuts short
    QStringList offForm;  // sizes that the form fixes and the window changed
};

// The catalogue row whose chip name is widest at aFont; with aWidestBrand,
// also the widest brand.
const TFlashInfo* widestChip(const QFont& aFont, QString* aWidestBrand = nullptr);

// Shows aWindow and aBareForm (its form as uic builds it on a bare window)
// at the application's font and measures both.
TDesktopFontCheck checkAtDesktopFont(QWidget& aWindow, QWidget& aBareForm);

} // namespace ziv_test

// Fails the test with what aCheck found: a text cut short and, at 9 points and
// less, a size off the form's; skips the sizes where the machine's fonts need
// more than the form gives even there.
#define ZIV_VERIFY_DESKTOP_FONT(aCheck, aPoints)                                                                       \
    do {                                                                                                               \
        const ziv_test::TDesktopFontCheck& check_ = (aCheck);                                                          \
        QVERIFY2(check_.cut.isEmpty(), qPrintable(check_.cut.join(QLatin1Char('\n'))));                                \
        if ((aPoints) <= 9) {                                                                                          \
            if (!check_.formCuts.isEmpty())                                                                            \
                QSKIP(qPrintable(QStringLiteral("this machine's fonts need more than the form's sizes: ") +            \
                                 check_.formCuts.join(QStringLiteral("; "))));                                         \
            QVERIFY2(check_.offForm.isEmpty(), qPrintable(check_.offForm.join(QLatin1Char('\n'))));                    \
        }                                                                                                              \
    } while (false)

#endif
