#include "tests/support/mainwindowtesting.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

namespace ziv_test {

namespace {

// Picks the entry with exactly this text; false, after failing the test, when the list has none.
bool pick(QComboBox* aCombo, const char* aText)
{
    const int index = aCombo->findText(QString::fromUtf8(aText), Qt::MatchExactly);
    if (index < 0) {
        failTest(QStringLiteral("%1 offers no '%2'").arg(aCombo->objectName(), QString::fromUtf8(aText)));
        return false;
    }
    aCombo->setCurrentIndex(index);
    return true;
}

} // namespace

CModalAnswerer::TStep chooseChip(const TFlashInfo* aChip)
{
    return [aChip](QWidget* w) {
        auto* brands = requireChild<QComboBox>(w, "comboBrand");
        auto* devices = requireChild<QComboBox>(w, "comboDevice");
        auto* ok = requireChild<QPushButton>(w, "buttonOk");
        // The checks short-circuit in order. A missing widget or entry has already failed the
        // test, so the dialog is dismissed rather than left waiting. The step returns true either
        // way, so the answerer never runs it again.
        if (brands && devices && ok && pick(brands, aChip->brand) && pick(devices, aChip->name))
            ok->click();
        else
            dismiss(w);
        return true;
    };
}

bool CMainWindowFixture::prepareWindow()
{
    removeSettings();
    iDir = std::make_unique<QTemporaryDir>();
    return iDir->isValid();
}

QString CMainWindowFixture::closeWindow()
{
    // Resetting the window first means openWindows() reports only the windows that outlived it.
    iWindow.reset();
    iStandIns.clear();
    const QString open = openWindows();
    removeSettings();
    iDir.reset();
    return open;
}

CMainWindow& CMainWindowFixture::window()
{
    if (!iWindow) {
        iWindow = std::make_unique<CMainWindow>();
        iWindow->show();
    }
    return *iWindow;
}

QAbstractItemModel* CMainWindowFixture::model()
{
    if (QAbstractItemModel* found = child<QTableView>("tableDataBuffer")->model())
        return found;
    failTest(QStringLiteral("the data table has no model"));
    auto* standIn = new QStandardItemModel;
    iStandIns.emplace_back(standIn);
    return standIn;
}

bool CMainWindowFixture::trigger(const QString& aName)
{
    // Buttons are searched before actions, so a name that matches both only clicks the button.
    if (auto* button = window().findChild<QPushButton*>(aName)) {
        button->click();
        return true;
    }
    if (auto* action = window().findChild<QAction*>(aName)) {
        action->trigger();
        return true;
    }
    failTest(QStringLiteral("the main window has no button or action '%1'").arg(aName));
    return false;
}

void CMainWindowFixture::chooseChipThroughDialog(CModalAnswerer& aAnswerer, const TFlashInfo* aChip)
{
    // The step is queued before the click. The dialog's modal loop runs inside trigger(), and the
    // answerer's timer must already find steps waiting there.
    aAnswerer.then(chooseChip(aChip));
    trigger(QStringLiteral("buttonSelectDevice"));
}

} // namespace ziv_test
