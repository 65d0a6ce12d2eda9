/*
 * Checks, for widget tests, whether the texts that labels, combo boxes, table cells and headers
 * draw fit the room they have. Each checker works out the box the widget would draw its text in,
 * paints that text with inkOf onto a transparent offscreen image at the widget's resolution, takes
 * the bounding box of the inked pixels, and compares it with the box clipped by visibleRoom.
 * Buttons are judged by their size hint instead, and cells and headers are first tested for
 * eliding. textsCutShort, tableTextsCutShort and sizesOffForm turn each problem into one readable
 * line, and checkAtDesktopFont shows both windows and runs the checks while they are exposed.
 */
#include "tests/support/textfit.h"

#include "jobs/flashinfo.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTableView>
#include <QTest>
#include <QTextLayout>
#include <QTextOption>

#include <functional>

namespace ziv_test {

namespace {

QString rectText(const QRect& aRect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(aRect.x()).arg(aRect.y()).arg(aRect.width()).arg(aRect.height());
}

// A pixel counts as ink from a quarter covered: the fainter fringe that
// antialiasing spreads round a glyph may be clipped with the glyph still whole to the eye.
constexpr int KInkAlpha = 64;

// The bounding box of every pixel that aDraw inks on a transparent canvas
// covering aCanvas (in aDraw's coordinates), at aDevice's resolution.
QRect inkOfDrawing(const QWidget* aDevice, const QRect& aCanvas, const std::function<void(QPainter&)>& aDraw)
{
    // Premultiplied ARGB makes qAlpha read straight as coverage; the image covers only the canvas,
    // and the translate below moves the canvas's top-left to the image origin.
    QImage image(aCanvas.size(), QImage::Format_ARGB32_Premultiplied);
    // The font then resolves to the pixel size it has on the widget.
    image.setDotsPerMeterX(qRound(aDevice->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(aDevice->logicalDpiY() / 0.0254));
    // Unpainted pixels must have alpha 0 so that only what aDraw paints can pass KInkAlpha.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.translate(-aCanvas.topLeft());
        aDraw(painter);
    }
    // The sentinels start past the image on the low side and at -1 on the high side, so right
    // staying -1 means no pixel reached the threshold.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) < KInkAlpha)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    // An empty rect stands for no ink at all, and cutOf reports nothing for it.
    if (right < 0)
        return {};
    // The point form of QRect takes inclusive corners. For example, ink over image pixels (3,4) to
    // (10,12) on a canvas whose top-left is (-16,-16) comes back as (-13,-12) to (-6,-4).
    return QRect(QPoint(left, top), QPoint(right, bottom)).translated(aCanvas.topLeft());
}

// Room all round a text's box for glyphs that reach past it.
QRect canvasAround(const QRect& aBox, const QFont& aFont, const QWidget* aDevice)
{
    // One line height on each side: with a height of 17, a 100x20 box becomes a 134x54 canvas.
    const int pad = QFontMetrics(aFont, const_cast<QWidget*>(aDevice)).height();
    return aBox.adjusted(-pad, -pad, pad, pad);
}

// What is cut of ink that should lie within aRoom; empty when nothing is.
QString cutOf(const QRect& aInk, const QRect& aRoom)
{
    // contains needs the whole ink rect inside the room, so a single stray pixel counts as a cut.
    if (aInk.isEmpty() || aRoom.contains(aInk))
        return {};
    return QStringLiteral("ink %1 outside room %2").arg(rectText(aInk), rectText(aRoom));
}

QString labelCut(const QLabel* aLabel)
{
    // Where QLabel draws a plain text: its contents less margin and indent.
    QRect box =
        aLabel->contentsRect().adjusted(aLabel->margin(), aLabel->margin(), -aLabel->margin(), -aLabel->margin());
    // A negative indent becomes half the advance of 'x' only when the label has a frame; otherwise
    // no indent is applied.
    int indent = aLabel->indent();
    if (indent < 0 && aLabel->frameWidth() > 0)
        indent = aLabel->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    // visualAlignment turns leading and trailing into left or right under the label's layout
    // direction, so the indent goes on the side the text really starts from.
    const Qt::Alignment alignment = QStyle::visualAlignment(aLabel->layoutDirection(), aLabel->alignment());
    if (indent > 0) {
        if (alignment & Qt::AlignLeft)
            box.setLeft(box.left() + indent);
        if (alignment & Qt::AlignRight)
            box.setRight(box.right() - indent);
        if (alignment & Qt::AlignTop)
            box.setTop(box.top() + indent);
        if (alignment & Qt::AlignBottom)
            box.setBottom(box.bottom() - indent);
    }
    // Word wrap changes both the layout inkOf measures and the height the text takes.
    const int flags = int(alignment) | (aLabel->wordWrap() ? Qt::TextWordWrap : 0);
    // QLabel clips what it draws to that box.
    return cutOf(inkOf(aLabel->font(), aLabel, box, flags, aLabel->text()), box & visibleRoom(aLabel));
}

QString buttonCut(const QAbstractButton* aButton)
{
    // The style's own measure of the room its label needs.
    const QSize room = visibleRoom(aButton).size();
    // No ink is measured here: the button fails when its visible room is below its size hint in
    // either dimension.
    const QSize needed = aButton->sizeHint();
    if (room.width() >= needed.width() && room.height() >= needed.height())
        return {};
    return QStringLiteral("room %1x%2 below the %3x%4 it needs")
        .arg(room.width())
        .arg(room.height())
        .arg(needed.width())
        .arg(needed.height());
}

// As a combo box draws its current text: in its edit field less a pixel each side.
QString comboCut(const QComboBox* aCombo)
{
    QStyleOptionComboBox option;
    option.initFrom(aCombo);
    option.editable = aCombo->isEditable();
    option.frame = aCombo->hasFrame();
    option.currentText = aCombo->currentText();
    // The one-pixel inset on each side matches the comment above; the field itself comes from the
    // widget's own style.
    const QRect field = aCombo->style()
                            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, aCombo)
                            .adjusted(1, 0, -1, 0);
    // Combo text is left aligned and vertically centred, mirrored for right-to-left layouts.
    const int flags = int(QStyle::visualAlignment(aCombo->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter));
    return cutOf(inkOf(aCombo->font(), aCombo, field, flags, option.currentText), field & visibleRoom(aCombo));
}

QString describeWidget(const QWidget* aWidget, const QString& aText)
{
    return QStringLiteral("%1 '%2' \"%3\"")
        .arg(QString::fromLatin1(aWidget->metaObject()->className()), aWidget->objectName(), aText);
}

// A line for each widget of kind T on aWindow that shows a text (aText)
// that aCut finds cut short.
template <typename T>
void addCuts(QStringList& aCuts, const QWidget& aWindow, QString (T::*aText)() const, QString (*aCut)(const T*))
{
    // findChildren searches all descendants; widgets hidden relative to the window and empty texts
    // are skipped.
    for (const T* widget : aWindow.findChildren<T*>()) {
        const QString text = (widget->*aText)();
        if (!widget->isVisibleTo(&aWindow) || text.isEmpty())
            continue;
        const QString cut = aCut(widget);
        if (!cut.isEmpty())
            aCuts << describeWidget(widget, text) + QStringLiteral(": ") + cut;
    }
}

// As an item view draws a cell's one line: cut into an ellipsis when its
// advance is wider than the cell less the focus margins, else laid out across
// them, placed by the cell's alignment and clipped to the cell.
QString cellCut(const QTableView& aTable, const QRect& aCell, const QString& aText, Qt::Alignment aAlignment)
{
    const QFont font = aTable.font();
    // The margin on each side is the focus frame margin plus one: with a metric of 2, a 100 px
    // cell leaves a 94 px text rect.
    const int margin = aTable.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &aTable) + 1;
    const QRect textRect = aCell.adjusted(margin, 0, -margin, 0);
    const qreal advance = QFontMetricsF(font, const_cast<QTableView*>(&aTable)).horizontalAdvance(aText);
    // Text that is too wide is reported without drawing, since the view would replace its end with
    // an ellipsis.
    if (advance > textRect.width())
        return QStringLiteral("needs %1 px across, has %2 (drawn cut into an ellipsis)")
            .arg(advance)
            .arg(textRect.width());
    QTextLayout layout(aText, font, const_cast<QTableView*>(&aTable));
    QTextOption option;
    // ManualWrap keeps the text on the one line created below, however narrow the width.
    option.setWrapMode(QTextOption::ManualWrap);
    option.setAlignment(QStyle::visualAlignment(aTable.layoutDirection(), aAlignment));
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QRect placed =
        QStyle::alignedRect(Qt::LayoutDirectionAuto, aAlignment, layout.boundingRect().size().toSize(), textRect);
    const QRect ink = inkOfDrawing(aTable.viewport(), canvasAround(aCell, font, &aTable), [&](QPainter& painter) {
        layout.draw(&painter, QPointF(textRect.x(), placed.top()));
    });
    // The viewport's visible room also clips cells scrolled partly out of view.
    return cutOf(ink, aCell & visibleRoom(aTable.viewport()));
}

// As a header draws a section: cut into an ellipsis when it is wider than the
// section less its margins, in bold when its row or column holds the selection.
QStringList headerCuts(const QHeaderView* aHeader)
{
    QStringList cuts;
    const QAbstractItemModel* model = aHeader->model();
    const int margin = aHeader->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, aHeader);
    const QRect room = visibleRoom(aHeader);
    // section counts logical indices, which is what isSectionHidden, sectionViewportPosition and
    // sectionSize take.
    for (int section = 0; section < aHeader->count(); ++section) {
        if (aHeader->isSectionHidden(section))
            continue;
        const QString text = model->headerData(section, aHeader->orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty())
            continue;
        const int position = aHeader->sectionViewportPosition(section);
        const QRect rect = aHeader->orientation() == Qt::Horizontal
                               ? QRect(position, 0, aHeader->sectionSize(section), aHeader->height())
                               : QRect(0, position, aHeader->width(), aHeader->sectionSize(section));
        const QString where =
            QStringLiteral("%1 header section %2 \"%3\": ")
                .arg(aHeader->orientation() == Qt::Horizontal ? QStringLiteral("column") : QStringLiteral("row"))
                .arg(section)
                .arg(text);
        // Eliding is tested in the header's normal font, and the bold pass below is skipped once
        // the text is already cut.
        if (aHeader->fontMetrics().elidedText(text, aHeader->textElideMode(), rect.width() - 2 * margin) != text) {
            cuts << where + QStringLiteral("cut into an ellipsis in %1 px").arg(rect.width() - 2 * margin);
            continue;
        }
        QStyleOptionHeader option;
        option.initFrom(aHeader);
        option.rect = rect;
        option.section = section;
        option.orientation = aHeader->orientation();
        option.text = text;
        option.textAlignment = aHeader->defaultAlignment();
        const QRect label = aHeader->style()->subElementRect(QStyle::SE_HeaderLabel, &option, aHeader);
        // Both weights are tried because a bold section needs more room than its normal form.
        for (const bool bold : {false, true}) {
            QFont font = aHeader->font();
            font.setBold(bold);
            const QString cut =
                cutOf(inkOf(font, aHeader, label, int(option.textAlignment), text), label & rect & room);
            if (!cut.isEmpty())
                cuts << where + (bold ? QStringLiteral("in bold: ") : QString()) + cut;
        }
    }
    return cuts;
}

} // namespace

// Keeps the font it replaces so the destructor can put it back.
CDesktopFont::CDesktopFont(int aPoints) : iEarlier(QApplication::font())
{
    QFont font = iEarlier;
    font.setPointSize(aPoints);
    QApplication::setFont(font);
}

CDesktopFont::~CDesktopFont()
{
    QApplication::setFont(iEarlier);
}

void addDesktopFontRows()
{
    QTest::addColumn<int>("points");
    // Five data rows, "8 pt" to "12 pt", each carrying its point size.
    for (int points = 8; points <= 12; ++points)
        QTest::newRow(qPrintable(QStringLiteral("%1 pt").arg(points))) << points;
}

QRect visibleRoom(const QWidget* aWidget)
{
    QRect room = aWidget->rect();
    // The walk stops at the first window or parentless widget, so room within a top-level window's
    // frame is never checked.
    for (const QWidget* w = aWidget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        // Each ancestor's rect, mapped into aWidget's coordinates, narrows the room, so parts
        // hidden by any ancestor drop out.
        room &= QRect(aWidget->mapFrom(parent, QPoint(0, 0)), parent->size());
    }
    return room;
}

QRect inkOf(const QFont& aFont, const QWidget* aDevice, const QRect& aBox, int aFlags, const QString& aText)
{
    const QRect laidOut =
        QFontMetrics(aFont, const_cast<QWidget*>(aDevice)).boundingRect(aBox, aFlags | Qt::TextDontClip, aText);
    return inkOfDrawing(aDevice, canvasAround(aBox.united(laidOut), aFont, aDevice), [&](QPainter& painter) {
        painter.setFont(aFont);
        painter.drawText(aBox, aFlags | Qt::TextDontClip, aText);
    });
}

QStringList textsCutShort(const QWidget& aWindow)
{
    QStringList cuts;
    addCuts<QLabel>(cuts, aWindow, &QLabel::text, labelCut);
    addCuts<QAbstractButton>(cuts, aWindow, &QAbstractButton::text, buttonCut);
    addCuts<QComboBox>(cuts, aWindow, &QComboBox::currentText, comboCut);
    return cuts;
}

QStringList sizesOffForm(const QWidget& aWindow, const QWidget& aBareForm)
{
    QStringList off;
    for (const QWidget* formed : aBareForm.findChildren<QWidget*>()) {
        const bool fixedWidth = formed->minimumWidth() == formed->maximumWidth();
        const bool fixedHeight = formed->minimumHeight() == formed->maximumHeight();
        // Only named widgets whose width or height is fixed in the bare form are compared.
        if (formed->objectName().isEmpty() || !(fixedWidth || fixedHeight))
            continue;
        const QWidget* shown = aWindow.findChild<QWidget*>(formed->objectName());
        if (!shown) {
            off << QStringLiteral("%1: not in the window").arg(formed->objectName());
            continue;
        }
        // Only the fixed dimension is compared, though the message gives both sizes.
        if ((fixedWidth && shown->width() != formed->width()) || (fixedHeight && shown->height() != formed->height()))
            off << QStringLiteral("%1: %2x%3, the form gives %4x%5")
                       .arg(formed->objectName())
                       .arg(shown->width())
                       .arg(shown->height())
                       .arg(formed->width())
                       .arg(formed->height());
    }
    return off;
}

QStringList tableTextsCutShort(const QTableView& aTable)
{
    QStringList cuts;
    const QAbstractItemModel* model = aTable.model();
    // Without a model the result is just this one line, with no cell or header checks.
    if (!model)
        return {QStringLiteral("the table has no model")};
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            // A missing alignment converts to 0, which gives no alignment flags.
            const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
            const QString cut = cellCut(aTable, aTable.visualRect(index), text, alignment);
            if (!cut.isEmpty())
                cuts << QStringLiteral("cell %1,%2 \"%3\": %4").arg(row).arg(column).arg(text, cut);
        }
    }
    // Header lines follow all the cell lines, horizontal header first.
    cuts << headerCuts(aTable.horizontalHeader()) << headerCuts(aTable.verticalHeader());
    return cuts;
}

const TFlashInfo* widestChip(const QFont& aFont, QString* aWidestBrand)
{
    const QFontMetrics metrics(aFont);
    // With a strictly greater test, ties keep the earlier row; if the table starts with its
    // terminator, that terminator row is returned.
    const TFlashInfo* widest = flashInfoTable;
    QString brand;
    for (const TFlashInfo* entry = flashInfoTable; entry->id != 0; ++entry) {
        if (metrics.horizontalAdvance(QString::fromUtf8(entry->name)) >
            metrics.horizontalAdvance(QString::fromUtf8(widest->name)))
            widest = entry;
        // The widest brand is tracked on its own, starting from an empty string, so it may come
        // from a different row than the widest name.
        if (metrics.horizontalAdvance(QString::fromUtf8(entry->brand)) > metrics.horizontalAdvance(brand))
            brand = QString::fromUtf8(entry->brand);
    }
    if (aWidestBrand)
        *aWidestBrand = brand;
    return widest;
}

TDesktopFontCheck checkAtDesktopFont(QWidget& aWindow, QWidget& aBareForm)
{
    aBareForm.show();
    aWindow.show();
    TDesktopFontCheck check;
    // When either window is never exposed, the result holds just this line, the other lists stay
    // empty, and the windows are not closed.
    if (!QTest::qWaitForWindowExposed(&aBareForm) || !QTest::qWaitForWindowExposed(&aWindow)) {
        check.cut << QStringLiteral("the windows were never shown");
        return check;
    }
    // Cuts in the window and cuts in the bare form go to separate lists, so a test can tell them
    // apart.
    check.cut = textsCutShort(aWindow);
    check.formCuts = textsCutShort(aBareForm);
    check.offForm = sizesOffForm(aWindow, aBareForm);
    aBareForm.close();
    aWindow.close();
    return check;
}

} // namespace ziv_test
