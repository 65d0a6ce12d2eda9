/*
 * Runs one chip action per dialog. The action code picks a row of KActionLooks for the title, icon
 * and action button. Pressing that button copies the port and chip into the worker and starts its
 * thread, whose log lines and progress fill the list and the bar. When the thread finishes, a
 * success turns the button into "OK", which emits the read bytes or the detected chip and closes.
 * A failure disables the button and leaves only Cancel.
 */
#include "ui/dialogdoaction.h"

#include "ui/widgetstyle.h"
#include "ui_dialogdoaction.h"

#include <QIcon>
#include <QTime>

namespace {

struct TActionLook
{
    const char* word; // window title and action button text
    const char* icon; // window icon and action button icon
    TWorkerAction workerAction;
};

// Rows follow the enum: code n uses row n - 1, so Read is row 0 and Detect is row 4.
const TActionLook KActionLooks[] = {
    {"Read", ":/asset/read.png", EWorkerActionRead},       {"Write", ":/asset/write.png", EWorkerActionWrite},
    {"Verify", ":/asset/verify.png", EWorkerActionVerify}, {"Erase", ":/asset/erase.png", EWorkerActionErase},
    {"Detect", ":/asset/detect.png", EWorkerActionDetect},
};

const TActionLook* lookOf(TDialogAction action)
{
    // A code outside 1..5 has no row, and the constructor then hides the action button.
    if (action < EDialogActionRead || action > EDialogActionDetect)
        return nullptr;
    return &KActionLooks[action - EDialogActionRead];
}

// Write, verify and erase leave nothing to hand back, so only "OK" may close them after a success.
bool handsNothingBack(TDialogAction action)
{
    return action == EDialogActionWrite || action == EDialogActionVerify || action == EDialogActionErase;
}

} // namespace

// The worker takes the dialog's parent, not the dialog; iPort reads "COM1" until the caller sets
// it.
CDialogDoAction::CDialogDoAction(QWidget* parent, TDialogAction action)
    : QDialog(parent), iPort(QStringLiteral("COM1")), iFlashInfo(nullptr), ui(new Ui_CDialogDoAction), iWorker(parent),
      iAction(action)
{
    ui->setupUi(this);
    removeTitleButtons(*this);

    if (const TActionLook* look = lookOf(iAction)) {
        const QString word = QString::fromLatin1(look->word);
        const QIcon icon(QString::fromLatin1(look->icon));
        setWindowTitle(word);
        setWindowIcon(icon);
        ui->buttonOk->setText(word);
        ui->buttonOk->setIcon(icon);
        if (iAction == EDialogActionWrite) {
            ui->checkBox->setText(QStringLiteral("Erase First"));
            ui->checkBox->show();
        } else {
            ui->checkBox->hide();
        }
    } else {
        ui->buttonOk->hide();
    }

    fixSizeToContents(*this);

    // The worker emits from its own thread, so these signals reach the slots queued, in the
    // dialog's thread.
    connect(&iWorker, &QThread::finished, this, &CDialogDoAction::handleWorkerFinished);
    connect(&iWorker, &CWorker::logMessage, this, &CDialogDoAction::handleWorkerLogMessage);
    connect(&iWorker, &CWorker::updateProgress, this, &CDialogDoAction::handleUpdateProgress);
}

CDialogDoAction::~CDialogDoAction()
{
    // A running job is never cut short: the programmer must be left in a known state.
    iWorker.wait();
    // The links are cut before ui is deleted, since each of these slots writes into ui's widgets.
    disconnect(&iWorker, &QThread::finished, this, &CDialogDoAction::handleWorkerFinished);
    disconnect(&iWorker, &CWorker::logMessage, this, &CDialogDoAction::handleWorkerLogMessage);
    disconnect(&iWorker, &CWorker::updateProgress, this, &CDialogDoAction::handleUpdateProgress);
    delete ui;
}

void CDialogDoAction::setData(const unsigned char* aData, uint32_t aDataSize)
{
    iWorker.setData(aData, aDataSize);
}

void CDialogDoAction::setBusy(bool aBusy)
{
    ui->buttonOk->setEnabled(!aBusy);
    ui->buttonCancel->setEnabled(!aBusy);
    ui->checkBox->setEnabled(!aBusy);
    setCursor(aBusy ? Qt::WaitCursor : Qt::ArrowCursor);
}

void CDialogDoAction::handleWorkerFinished()
{
    setBusy(false);
    // Read and Detect keep Cancel after a success, so closing without OK hands nothing back.
    if (iWorker.iSuccess) {
        ui->buttonOk->setText(QStringLiteral("OK"));
        ui->buttonOk->setIcon(QIcon(QStringLiteral(":/asset/yes.png")));
        if (handsNothingBack(iAction))
            ui->buttonCancel->setEnabled(false);
    } else {
        // With OK disabled and Cancel enabled, closing is the only way on; this dialog does not
        // run the action again.
        ui->buttonOk->setEnabled(false);
    }
}

void CDialogDoAction::handleWorkerLogMessage(QString aStr)
{
    // Both arguments in one pass, so a "%1" inside the text stays as it is.
    const QString line = QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), aStr);
    ui->listLog->insertItem(ui->listLog->count(), line);
    ui->listLog->setCurrentRow(ui->listLog->count() - 1);
}

void CDialogDoAction::handleUpdateProgress(int aValue)
{
    ui->progressBar->setValue(aValue);
}

void CDialogDoAction::on_buttonOk_clicked()
{
    // The worker's results are only read once its thread has ended.
    if (iWorker.isRunning())
        return;
    // A successful last run makes this press the closing one; the worker's bytes or chip are
    // emitted before the dialog closes.
    if (iWorker.iSuccess) {
        if (iAction == EDialogActionRead)
            emit dataReady(iWorker.iData.get(), iWorker.iDataSize);
        else if (iAction == EDialogActionDetect)
            emit resultDeviceInfo(iWorker.flashInfo());
        close();
        return;
    }

    setBusy(true);
    iWorker.setPortName(iPort);
    const TActionLook* look = lookOf(iAction);
    if (!look) {
        // An action without a row is logged and the button is disabled, so it cannot be pressed
        // again.
        ui->listLog->addItem(QStringLiteral("ERROR. Invalid action %1").arg(static_cast<int>(iAction)));
        ui->listLog->setCurrentRow(ui->listLog->count() - 1);
        setBusy(false);
        ui->buttonOk->setEnabled(false);
        return;
    }
    // Detect starts from the generic image whatever chip was chosen.
    iWorker.setFlashInfo(iAction == EDialogActionDetect ? &genericFlashInfo : iFlashInfo);
    // Erase-first is passed only for Write with the box ticked; every other action gets false.
    iWorker.setAction(look->workerAction, iAction == EDialogActionWrite && ui->checkBox->isChecked());
    iWorker.start(QThread::InheritPriority);
}

void CDialogDoAction::on_buttonCancel_clicked()
{
    close();
}
