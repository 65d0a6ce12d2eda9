/*
 * Checks the About dialog: its texts and their plain-text format, its window flags and fixed size,
 * the three pictures shown in graphics views, closing by OK or by Escape, and that its texts fit
 * whole at each desktop font size. Most tests build the dialog over a fresh parent made in init,
 * and cleanup requires that no window is left open before the parent is destroyed.
 */
#include "tests/support/modaltesting.h"
#include "tests/support/textfit.h"
#include "ui/dialogabout.h"
#include "ui_dialogabout.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTest>

#include <memory>

using ziv_test::execWith;
using ziv_test::KTitleButtons;

class TestDialogAbout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void texts();
    void windowFlagsAndFixedSize();
    void pictures_data();
    void pictures();
    void closes_data();
    void closes();
    void textsWhole_data();
    void textsWhole();

private:
    // Parent for the dialogs, replaced in each init so that no test inherits another's children.
    std::unique_ptr<QWidget> iParent;
};

void TestDialogAbout::init()
{
    iParent.reset(new QWidget);
}

void TestDialogAbout::cleanup()
{
    // This is checked while the parent still exists, and the failure prints openWindows as its
    // reason.
    QVERIFY2(ziv_test::noWindowLeftOpen(), qPrintable(ziv_test::openWindows()));
    iParent.reset();
}

void TestDialogAbout::texts()
{
    CDialogAbout dialog(iParent.get());
    QCOMPARE(dialog.objectName(), QString("CDialogAbout"));
    QCOMPARE(dialog.windowTitle(), QString("About"));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.findChild<QPushButton*>("buttonClose")->text(), QString("OK"));

    auto* product = dialog.findChild<QLabel*>("labelProgramInfo");
    QCOMPARE(product->text(), QString("ZIV-R31"));
    QVERIFY(product->font().bold());

    auto* notice = dialog.findChild<QLabel*>("label");
    // The notice spans at least two lines and contains the build's version taken from ZIV_VERSION.
    QVERIFY(notice->text().count('\n') >= 1);
    QVERIFY2(notice->text().contains(QStringLiteral("version " ZIV_VERSION)), qPrintable(notice->text()));
    QVERIFY(notice->wordWrap());

    // Tags typed into either text show as typed.
    QCOMPARE(product->textFormat(), Qt::PlainText);
    QCOMPARE(notice->textFormat(), Qt::PlainText);
}

void TestDialogAbout::windowFlagsAndFixedSize()
{
    CDialogAbout dialog(iParent.get());
    QDialog plain(iParent.get());
    // None of the KTitleButtons flags are set, and every other flag matches a plain QDialog with
    // the same parent.
    QCOMPARE(dialog.windowFlags() & KTitleButtons, Qt::WindowFlags());
    QCOMPARE(dialog.windowFlags(), plain.windowFlags() & ~KTitleButtons);

    QVERIFY(!dialog.size().isEmpty());
    // The minimum and maximum both equal the current size, so the dialog cannot be resized.
    QCOMPARE(dialog.minimumSize(), dialog.size());
    QCOMPARE(dialog.maximumSize(), dialog.size());
    // The notice keeps the width it asks for.
    QVERIFY(dialog.findChild<QLabel*>("label")->width() >= 400);
}

void TestDialogAbout::pictures_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QSize>("size");

    QTest::newRow("program icon") << "imageProgramIcon"
                                  << ":/asset/program.png" << QSize(32, 32);
    QTest::newRow("first logo") << "imageLogo1"
                                << ":/asset/logo_ziv.png" << QSize(68, 32);
    QTest::newRow("second logo") << "imageLogo2"
                                 << ":/asset/logo_tasnov.png" << QSize(32, 32);
}

void TestDialogAbout::pictures()
{
    QFETCH(QString, view);
    QFETCH(QString, picture);
    QFETCH(QSize, size);

    CDialogAbout dialog(iParent.get());
    auto* graphicsView = dialog.findChild<QGraphicsView*>(view);
    QVERIFY(graphicsView);
    QCOMPARE(graphicsView->size(), size);
    // Each view's background uses the dialog's window brush.
    QCOMPARE(graphicsView->backgroundBrush(), dialog.palette().window());

    QGraphicsScene* scene = graphicsView->scene();
    QVERIFY(scene);
    // The scene is owned by the dialog and holds a single pixmap item.
    QCOMPARE(scene->parent(), &dialog);
    QCOMPARE(scene->items().size(), 1);
    auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(scene->items().first());
    QVERIFY(item);
    // With no position, offset, transform or scale, the pixmap is drawn at its own size from the
    // corner.
    QCOMPARE(item->pos(), QPointF(0, 0));
    QCOMPARE(item->offset(), QPointF(0, 0));
    QVERIFY(item->transform().isIdentity());
    QCOMPARE(item->scale(), 1.0);

    // The picture fills its view exactly.
    const QImage expected(picture);
    QCOMPARE(expected.size(), size);
    // Both images are converted to one format, so the pixels are compared rather than the storage
    // formats.
    QCOMPARE(item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The scene rect equals the view's size, so the picture fills the view with nothing to scroll.
    QCOMPARE(scene->sceneRect(), QRectF(QPointF(0, 0), QSizeF(size)));
}

void TestDialogAbout::closes_data()
{
    QTest::addColumn<bool>("escape");

    QTest::newRow("OK") << false;
    QTest::newRow("Escape") << true;
}

void TestDialogAbout::closes()
{
    QFETCH(bool, escape);

    CDialogAbout dialog(iParent.get());
    const QSize fixed = dialog.size();
    // The dialog is not modal by itself. execWith runs it, and the lambda checks the fixed size
    // and then closes it while it is showing.
    QVERIFY(!dialog.isModal());
    QVERIFY(execWith(dialog, [&]() {
        QCOMPARE(dialog.size(), fixed);
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.findChild<QPushButton*>("buttonClose"), Qt::LeftButton);
    }));
    QVERIFY(!dialog.isVisible());
}

void TestDialogAbout::textsWhole_data()
{
    ziv_test::addDesktopFontRows();
}

void TestDialogAbout::textsWhole()
{
    // points comes from the rows that addDesktopFontRows adds; font holds the desktop font at that
    // size.
    QFETCH(int, points);
    ziv_test::CDesktopFont font(points);

    CDialogAbout dialog(nullptr);
    // A bare QDialog set up from the same generated form is passed alongside the dialog for
    // checkAtDesktopFont to compare, with neither of them parented.
    QDialog bare;
    Ui_CDialogAbout form;
    form.setupUi(&bare);
    ZIV_VERIFY_DESKTOP_FONT(ziv_test::checkAtDesktopFont(dialog, bare), points);
}

QTEST_MAIN(TestDialogAbout)
#include "tst_dialogabout.moc"
