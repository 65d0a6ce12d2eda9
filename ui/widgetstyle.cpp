#include "ui/widgetstyle.h"

#include <QAbstractButton>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

namespace {

bool isBounded(int aMaximum)
{
    return aMaximum < QWIDGETSIZE_MAX;
}

// What the text of a label or button needs at its font; nothing for other widgets.
QSize textNeeds(const QWidget* aWidget)
{
    if (const auto* label = qobject_cast<const QLabel*>(aWidget))
        return label->text().isEmpty() ? QSize() : label->sizeHint();
    if (const auto* button = qobject_cast<const QAbstractButton*>(aWidget))
        return button->text().isEmpty() ? QSize() : button->sizeHint();
    return {};
}

// A width or height that the form bounds grows to aNeeds where that is more.
void growTo(QWidget* aWidget, const QSize& aNeeds)
{
    if (isBounded(aWidget->maximumWidth()) && aNeeds.width() > aWidget->maximumWidth()) {
        aWidget->setMaximumWidth(aNeeds.width());
        aWidget->setMinimumWidth(std::max(aWidget->minimumWidth(), aNeeds.width()));
    }
    if (isBounded(aWidget->maximumHeight()) && aNeeds.height() > aWidget->maximumHeight()) {
        aWidget->setMaximumHeight(aNeeds.height());
        aWidget->setMinimumHeight(std::max(aWidget->minimumHeight(), aNeeds.height()));
    }
}

QSize labelNeeds(QLabel* aLabel, const QString& aText)
{
    const QString shown = aLabel->text();
    aLabel->setText(aText);
    const QSize needs = aLabel->sizeHint();
    aLabel->setText(shown);
    return needs;
}

// The captions of a form layout that the form gives one width are one
// column: they grow together, so that they still line up.
void growCaptionColumn(QFormLayout* aForm)
{
    QVector<QWidget*> captions;
    int needs = 0;
    for (int row = 0; row < aForm->rowCount(); ++row) {
        QLayoutItem* item = aForm->itemAt(row, QFormLayout::LabelRole);
        QWidget* caption = item ? item->widget() : nullptr;
        if (!caption)
            continue;
        if (!captions.isEmpty() && (caption->minimumWidth() != captions.first()->minimumWidth() ||
                                    caption->maximumWidth() != captions.first()->maximumWidth()))
            return;
        captions.append(caption);
        needs = std::max(needs, textNeeds(caption).width());
    }
    for (QWidget* caption : captions)
        growTo(caption, QSize(needs, 0));
}

// Layouts keep what they measured; this makes them measure anew, the deepest first.
void remeasure(const QList<QWidget*>& aDeepestFirst)
{
    for (QWidget* widget : aDeepestFirst) {
        if (widget->layout())
            widget->layout()->invalidate();
        widget->updateGeometry();
    }
}

} // namespace

void removeTitleButtons(QWidget& aWindow)
{
    aWindow.setWindowFlags(aWindow.windowFlags() & ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint |
                                                     Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

void fixSizeToContents(QWidget& aWindow, const QVector<TTextRoom>& aRooms)
{
    // Deepest first, so that a container is measured after what it holds.
    QList<QWidget*> widgets = aWindow.findChildren<QWidget*>();
    std::reverse(widgets.begin(), widgets.end());

    // A container that the form fixes may ask a little more than the form
    // gives it; only what its texts add to that counts.
    struct TContainer
    {
        QWidget* widget;
        QSize formNeeds;
    };
    QVector<TContainer> containers;
    for (QWidget* widget : widgets) {
        if (widget->layout() && (isBounded(widget->maximumWidth()) || isBounded(widget->maximumHeight())))
            containers.append({widget, widget->minimumSizeHint()});
    }

    for (QFormLayout* form : aWindow.findChildren<QFormLayout*>())
        growCaptionColumn(form);
    for (QWidget* widget : widgets)
        growTo(widget, textNeeds(widget));
    for (const TTextRoom& room : aRooms)
        room.label->setMinimumSize(room.label->minimumSize().expandedTo(labelNeeds(room.label, room.longest)));
    // The layouts still hold what they measured before the texts grew; a
    // container that grows from here on tells its parent itself.
    remeasure(widgets);
    for (const TContainer& container : containers) {
        const QSize needs = container.widget->minimumSizeHint();
        growTo(container.widget, QSize(needs.width() > container.formNeeds.width() ? needs.width() : 0,
                                       needs.height() > container.formNeeds.height() ? needs.height() : 0));
    }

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
