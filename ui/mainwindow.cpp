/*
 * Runs the programmer's main window. A buffer model shown in a fixed-size hex table holds the
 * bytes; files load into it and save from it, and a read fills it through handleDataReady. The
 * port, the chip and each action go through a modal dialog on the stack, whose signals are
 * connected only while exec runs. The port dialog sets iCommPort, the device and Detect dialogs
 * set iDevice, and doAction refuses to start without a port or, except for Detect, without a chip.
 * iSettingsPort, iDevice and iLastPath persist in an XML file beside the executable: loadSettings
 * reads it once in the constructor, and the handlers that change port, chip or last path write it
 * again.
 */
#include "ui/mainwindow.h"

#include "jobs/flashcatalogue.h"
#include "ui/dialogabout.h"
#include "ui/dialogconfigcomm.h"
#include "ui/dialogproginfo.h"
#include "ui/dialogselectdevice.h"
#include "ui/wholefile.h"
#include "ui/widgetstyle.h"
#include "ui_mainwindow.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QHeaderView>
#include <QMessageBox>
#include <QSaveFile>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>
#include <limits>

namespace {

// The string is only marked for translation here; tr() translates it where the file dialogs use
// it, and ";;" separates the two filters.
const char* const KFileFilter = QT_TRANSLATE_NOOP("CMainWindow", "Binary Files (*.bin);;All Files (*)");

QString settingsPath()
{
    // The file sits in the executable's directory, so each installed copy keeps its own settings.
    return QFileInfo(QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("ziv-r31.conf"))
        .absoluteFilePath();
}

QString sizeText(uint32_t aSize)
{
    // Zero bytes have no last address to show.
    if (aSize == 0)
        return QStringLiteral("0");
    // Shows the count and the address range: 256 bytes give "256 (0x000000- 0x0000FF)", and
    // addresses past 0xFFFFFF take more than six digits.
    return QString::asprintf("%ld (0x000000- 0x%06lX)", static_cast<long>(aSize),
                             static_cast<unsigned long>(aSize - 1));
}

QString digestText(const QString& aMd5, const QString& aSha1, const QString& aSha256, const QString& aCrc32)
{
    // Each name is padded to seven characters before its colon, so the colons line up; empty
    // arguments give the bare names that clearDataBuffer shows.
    return QStringLiteral("   MD5: %1\n  SHA1: %2\nSHA256: %3\nCRC32b: %4").arg(aMd5, aSha1, aSha256, aCrc32);
}

// The widest of aTexts at aFont.
QString widestOf(const QFont& aFont, const QStringList& aTexts)
{
    const QFontMetrics metrics(aFont);
    QString widest;
    for (const QString& text : aTexts) {
        // Only a strictly wider text replaces the current one, so the first of equally wide texts
        // wins, and an empty list gives an empty string.
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest))
            widest = text;
    }
    return widest;
}

// aCount times the widest of aDigits: no number of that many digits is wider.
QString widestDigits(const QFont& aFont, const QString& aDigits, int aCount)
{
    QStringList digits;
    for (const QChar digit : aDigits)
        digits << QString(digit);
    // For example, if "D" is the widest of the sixteen digits, a count of 7 gives "DDDDDDD".
    return widestOf(aFont, digits).repeated(aCount);
}

// The width a header section needs for any number of aCount of aDigits,
// measured as the header measures its sections: in bold, as it shows the
// selected cell's row.
int headerWidthFor(QHeaderView* aHeader, const QString& aDigits, int aCount)
{
    // Polishing first lets the style apply its font and settings before anything is measured.
    aHeader->ensurePolished();
    QFont bold = aHeader->font();
    bold.setBold(true);
    QStyleOptionHeader option;
    option.initFrom(aHeader);
    // initFrom took the header's regular font; the bold metrics replace it for this measurement.
    option.fontMetrics = QFontMetrics(bold);
    option.orientation = aHeader->orientation();
    option.text = widestDigits(bold, aDigits, aCount);
    // No content size is passed, so the result is the style's padding around the sample text.
    return aHeader->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), aHeader).width();
}

QString idText(uint32_t aId)
{
    // Shows the low three bytes, high byte first, two hex digits each: 0x123456 gives "12 34 56",
    // and any higher bits are dropped.
    return QString::asprintf("%02lX %02lX %02lX", static_cast<unsigned long>((aId >> 16) & 0xFF),
                             static_cast<unsigned long>((aId >> 8) & 0xFF), static_cast<unsigned long>(aId & 0xFF));
}

} // namespace

// The buffer model is given this window and the catalogue's largest flash size.
CMainWindow::CMainWindow(QWidget* parent)
    : QMainWindow(parent), iCommPort(), iSettingsPort(), ui(new Ui_CMainWindow),
      iDataBuffer(this, static_cast<uint32_t>(CFlashCatalogue::instance()->maxFlashSize())), iDevice(nullptr),
      iProgrammerInfo(), iLastPath()
{
    ui->setupUi(this);
    connect(ui->ActionExit, &QAction::triggered, this, &QWidget::close);

    QTableView* table = ui->tableDataBuffer;
    table->setModel(&iDataBuffer);
    // Headers never make a section smaller than their minimum, which the form
    // and the style set above these cell sizes.
    table->horizontalHeader()->setMinimumSectionSize(28);
    table->verticalHeader()->setMinimumSectionSize(22);
    // Every cell is 28 by 22 pixels, and the fixed resize modes keep it that way.
    for (int column = 0; column < iDataBuffer.columnCount(); ++column)
        table->setColumnWidth(column, 28);
    for (int row = 0; row < iDataBuffer.rowCount(); ++row)
        table->setRowHeight(row, 22);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // At the desktop's font the widest address may need more than the form's 70 pixels.
    const int addressDigits = std::max(7, QString::number(CFlashCatalogue::instance()->maxFlashSize(), 16).size());
    table->verticalHeader()->setFixedWidth(
        std::max(70, headerWidthFor(table->verticalHeader(), QStringLiteral("0123456789ABCDEF"), addressDigits)));
    // The table is exactly its header plus its cells, and five more pixels each way; the separate
    // scroll bar does the scrolling.
    table->setFixedSize(table->verticalHeader()->width() + iDataBuffer.columnCount() * 28 + 5,
                        table->horizontalHeader()->height() + iDataBuffer.rowCount() * 22 + 5);

    // There is nothing to scroll until a buffer is shown; one page is 16 rows of 16 bytes.
    ui->scrollDataBuffer->setMinimum(0);
    ui->scrollDataBuffer->setMaximum(0);
    ui->scrollDataBuffer->setPageStep(16);

    const struct
    {
        QGraphicsView* view;
        const char* picture;
    } pictures[] = {
        {ui->imageProgrammer, ":/asset/zif16.png"},
        {ui->imageLogo1, ":/asset/logo_ziv.png"},
        {ui->imageLogo2, ":/asset/logo_tasnov.png"},
    };
    for (const auto& picture : pictures)
        showPicture(*this, picture.view, QString::fromLatin1(picture.picture));

    QFont hashFont = ui->labelHashResult->font();
    // QFontInfo gives the point size actually used, which is known even when the font was set in
    // pixels and its own point size is -1.
    hashFont.setPointSize(QFontInfo(ui->labelHashResult->font()).pointSize() - 1);
    ui->labelHashResult->setFont(hashFont);

    // The window cannot be resized, so it keeps room for the longest text
    // each of these labels comes to show, not only for what they show now.
    const QString digit = widestDigits(hashFont, QStringLiteral("0123456789abcdef"), 1);
    QStringList brands;
    for (const std::string& brand : CFlashCatalogue::instance()->iBrands)
        brands << QString::fromUtf8(brand.c_str());
    QStringList names;
    // The table ends at its first row with ID 0.
    for (const TFlashInfo* row = flashInfoTable; row->id != 0; ++row)
        names << QString::fromUtf8(row->name);
    // The digest lengths are their hex lengths: 32 digits for MD5, 40 for SHA-1, 64 for SHA-256
    // and 8 for CRC-32, each drawn in the widest digit.
    fixSizeToContents(*this, {
                                 {ui->labelHashResult, digestText(digit.repeated(32), digit.repeated(40),
                                                                  digit.repeated(64), digit.repeated(8))},
                                 {ui->labelDeviceBrand, widestOf(ui->labelDeviceBrand->font(), brands)},
                                 {ui->labelDeviceName, widestOf(ui->labelDeviceName->font(), names)},
                             });

    // Clearing first puts the labels and the scroll bar in their empty state; loadSettings may
    // then show the remembered chip.
    clearDataBuffer();
    loadSettings();
}

CMainWindow::~CMainWindow()
{
    delete ui;
}

void CMainWindow::handleConfigCommResult(QString aPortName)
{
    ui->labelCommPort->setText(aPortName);
    // iCommPort is the port that actions use, and only a successful probe sets it; iSettingsPort
    // is the port remembered and preselected. loadSettings fills only iSettingsPort, so after a
    // start doAction refuses every action until a probe succeeds.
    iCommPort = aPortName;
    iSettingsPort = iCommPort;
    saveSettings();
}

void CMainWindow::handleProgrammerInfo(TProgrammerInfo aInfo)
{
    iProgrammerInfo = aInfo;
    // The field may lack its terminating zero; never read past it.
    const char* model = iProgrammerInfo.model;
    const auto length = std::find(model, model + sizeof(iProgrammerInfo.model), '\0') - model;
    ui->labelProgrammerModel->setText(QString::fromUtf8(model, static_cast<int>(length)));
    ui->buttonProgrammerInfo->setEnabled(length != 0);
}

void CMainWindow::handleSelectDeviceResult(const TFlashInfo* aResult)
{
    // A null result blanks the four labels and is still saved, which leaves Brand and Device out
    // of the file.
    iDevice = aResult;
    if (iDevice) {
        showDevice();
    } else {
        ui->labelDeviceBrand->setText(QStringLiteral("-"));
        ui->labelDeviceId->setText(QStringLiteral("-"));
        ui->labelDeviceName->setText(QStringLiteral("-"));
        ui->labelDeviceSize->setText(QStringLiteral("-"));
    }
    saveSettings();
}

void CMainWindow::handleDataReady(const unsigned char* aData, unsigned long aDataSize)
{
    if (!aData)
        return;
    // The bytes now come from the programmer, not a file, so the file label shows "-"; on an error
    // the size label stays "-" too.
    ui->labelDataFile->setText(QStringLiteral("-"));
    ui->labelDataSize->setText(QStringLiteral("-"));
    // A count beyond 32 bits must be refused, not cut down to a wrong size.
    const uint32_t size = aDataSize > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                           : static_cast<uint32_t>(aDataSize);
    // setBuffer returns an empty text on success and a message to show on failure.
    const QString error = iDataBuffer.setBuffer(aData, size);
    if (!error.isEmpty()) {
        showWarning(error);
        return;
    }
    showBufferContents();
}

void CMainWindow::on_buttonOpenFile_clicked()
{
    openFile();
}

void CMainWindow::on_scrollDataBuffer_valueChanged(int value)
{
    // The scroll value counts 16-byte rows: a value of 3 starts the view at address 48.
    iDataBuffer.setStartAddress(static_cast<uint32_t>(value) * 16u);
}

void CMainWindow::on_buttonClearBuffer_clicked()
{
    clearDataBuffer();
}

void CMainWindow::on_ActionOpen_triggered()
{
    openFile();
}

void CMainWindow::on_buttonConfigComm_clicked()
{
    CDialogConfigComm dialog(this);
    // The remembered port is preselected by prefix; both results arrive only while exec runs, and
    // only after a probe finds a programmer.
    dialog.setPortName(iSettingsPort);
    connect(&dialog, &CDialogConfigComm::resultReady, this, &CMainWindow::handleConfigCommResult);
    connect(&dialog, &CDialogConfigComm::resultProgrammerInfo, this, &CMainWindow::handleProgrammerInfo);
    dialog.exec();
    disconnect(&dialog, &CDialogConfigComm::resultReady, this, &CMainWindow::handleConfigCommResult);
    disconnect(&dialog, &CDialogConfigComm::resultProgrammerInfo, this, &CMainWindow::handleProgrammerInfo);
}

void CMainWindow::on_ActionAbout_triggered()
{
    CDialogAbout dialog(this);
    dialog.exec();
}

void CMainWindow::on_buttonSelectDevice_clicked()
{
    CDialogSelectDevice dialog(this);
    // The current chip, or nothing, is preselected; a chip chosen with OK, or null, comes back
    // through handleSelectDeviceResult.
    dialog.setDeviceInfo(iDevice);
    connect(&dialog, &CDialogSelectDevice::resultDeviceInfo, this, &CMainWindow::handleSelectDeviceResult);
    dialog.exec();
    disconnect(&dialog, &CDialogSelectDevice::resultDeviceInfo, this, &CMainWindow::handleSelectDeviceResult);
}

void CMainWindow::on_buttonRead_clicked()
{
    doAction(EDialogActionRead, nullptr, 0);
}

void CMainWindow::on_buttonWrite_clicked()
{
    // Write and Verify need bytes to send, so an empty buffer is refused before any dialog opens.
    if (iDataBuffer.bufferSize() == 0) {
        showCritical(tr("Data buffer is empty."));
        return;
    }
    doAction(EDialogActionWrite, iDataBuffer.bufferData(), iDataBuffer.bufferSize());
}

void CMainWindow::on_buttonVerify_clicked()
{
    if (iDataBuffer.bufferSize() == 0) {
        showCritical(tr("Data buffer is empty."));
        return;
    }
    doAction(EDialogActionVerify, iDataBuffer.bufferData(), iDataBuffer.bufferSize());
}

void CMainWindow::on_buttonErase_clicked()
{
    doAction(EDialogActionErase, nullptr, 0);
}

void CMainWindow::on_buttonDetect_clicked()
{
    doAction(EDialogActionDetect, nullptr, 0);
}

void CMainWindow::on_buttonSaveBuffer_clicked()
{
    saveFile();
}

void CMainWindow::on_actionSave_as_triggered()
{
    saveFile();
}

void CMainWindow::on_buttonProgrammerInfo_clicked()
{
    CDialogProgInfo dialog(this, &iProgrammerInfo);
    dialog.exec();
}

void CMainWindow::clearDataBuffer()
{
    iDataBuffer.clearBuffer();
    ui->labelDataFile->clear();
    ui->labelDataSize->clear();
    ui->scrollDataBuffer->setValue(0);
    ui->scrollDataBuffer->setMinimum(0);
    ui->scrollDataBuffer->setMaximum(0);
    ui->labelHashResult->setText(digestText(QString(), QString(), QString(), QString()));
}

void CMainWindow::doAction(TDialogAction aAction, const unsigned char* aData, uint32_t aDataSize)
{
    CDialogDoAction dialog(this, aAction);

    // The checks run in order. Without a port every action is refused. Otherwise, except for
    // Detect, a missing chip or one with ID 0 is refused, and so is a buffer larger than the chip.
    // The size is compared in 64 bits so that the KiB product cannot wrap: a 16384 KiB chip holds
    // 16777216 bytes, and a buffer of 16777217 bytes is refused.
    QString message;
    if (iCommPort.isEmpty()) {
        message = tr("No communication port selected.");
    } else if (aAction != EDialogActionDetect) {
        if (!iDevice || iDevice->id == 0)
            message = tr("No device selected.");
        else if (aDataSize != 0 && uint64_t(aDataSize) > uint64_t(static_cast<uint32_t>(iDevice->sizeKiB)) * 1024u)
            message = tr("Buffer size larger than FLASH size.");
    }
    if (!message.isEmpty()) {
        showCritical(message);
        return;
    }

    dialog.iPort = iCommPort;
    dialog.iFlashInfo = iDevice;
    // With zero bytes or a null pointer, no data is passed to the worker.
    if (aDataSize != 0 && aData)
        dialog.setData(aData, aDataSize);
    connect(&dialog, &CDialogDoAction::dataReady, this, &CMainWindow::handleDataReady);
    // A detected chip goes through the device dialog's handler, so it becomes the current chip and
    // is saved.
    connect(&dialog, &CDialogDoAction::resultDeviceInfo, this, &CMainWindow::handleSelectDeviceResult);
    dialog.exec();
    disconnect(&dialog, &CDialogDoAction::dataReady, this, &CMainWindow::handleDataReady);
    disconnect(&dialog, &CDialogDoAction::resultDeviceInfo, this, &CMainWindow::handleSelectDeviceResult);
}

void CMainWindow::saveSettings()
{
    const QString path = settingsPath();

    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("ziv-r31"));
    QDomElement settings = document.createElement(QStringLiteral("settings"));
    // The file holds a ziv-r31 root with one settings element carrying Port and LastPath, plus
    // Brand and Device only when a chip is chosen; loadSettings reads the same names.
    settings.setAttribute(QStringLiteral("Port"), iSettingsPort);
    settings.setAttribute(QStringLiteral("LastPath"), iLastPath);
    if (iDevice) {
        settings.setAttribute(QStringLiteral("Brand"), QString::fromUtf8(iDevice->brand));
        settings.setAttribute(QStringLiteral("Device"), QString::fromUtf8(iDevice->name));
    }
    root.appendChild(settings);
    document.appendChild(root);

    // Whatever goes wrong, the earlier file stays whole, and nothing is said.
    const QByteArray bytes = document.toString(1).toUtf8();
    QSaveFile file(path);
    writeWhole(file, bytes.constData(), bytes.size());
}

void CMainWindow::loadSettings()
{
    const CFlashCatalogue* catalogue = CFlashCatalogue::instance();
    const QString path = settingsPath();
    // A FIFO there would hold the start until a writer came.
    const QFileInfo info(path);
    if (!info.exists() || isSpecialFile(info))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument document;
    // A damaged file is not reported; whatever could be parsed still counts.
    document.setContent(&file);
    file.close();

    const QDomElement settings =
        document.firstChildElement(QStringLiteral("ziv-r31")).firstChildElement(QStringLiteral("settings"));
    // Without the expected root and settings element, nothing is taken from the file.
    if (settings.isNull())
        return;

    // The port only preselects the port dialog; the chip is taken, and shown, only if the
    // catalogue has that brand and name.
    iSettingsPort = settings.attribute(QStringLiteral("Port"));
    const QByteArray device = settings.attribute(QStringLiteral("Device")).toUtf8();
    const QByteArray brand = settings.attribute(QStringLiteral("Brand")).toUtf8();
    iDevice = catalogue->findDevice(brand.constData(), device.constData());
    if (iDevice)
        showDevice();
    iLastPath = settings.attribute(QStringLiteral("LastPath"));
}

void CMainWindow::openFile()
{
    const QString name = QFileDialog::getOpenFileName(this, tr("Open File"), startLocation(), tr(KFileFilter));
    if (name.isEmpty())
        return;

    // Both labels read "-" before loading, so a failed load leaves no name or size from an earlier
    // file.
    ui->labelDataFile->setText(QStringLiteral("-"));
    ui->labelDataSize->setText(QStringLiteral("-"));
    const QString error = iDataBuffer.loadFile(name);
    if (!error.isEmpty()) {
        showWarning(error);
        return;
    }
    const QFileInfo info(name);
    ui->labelDataFile->setText(info.fileName());
    showBufferContents();
    // The file's full path becomes the next file dialog's starting point and is saved.
    iLastPath = info.absoluteFilePath();
    saveSettings();
}

void CMainWindow::saveFile()
{
    const QString start = startLocation();
    if (iDataBuffer.bufferSize() == 0) {
        showCritical(tr("Data buffer is empty."));
        return;
    }
    const QString name = QFileDialog::getSaveFileName(this, tr("Save File"), start, tr(KFileFilter));
    if (name.isEmpty())
        return;

    const QString error = iDataBuffer.saveFile(name);
    if (!error.isEmpty()) {
        showWarning(error);
        return;
    }
    const QFileInfo info(name);
    ui->labelDataFile->setText(info.fileName());
    ui->tableDataBuffer->clearSelection();
    iLastPath = info.absoluteFilePath();
    saveSettings();
}

void CMainWindow::showBufferContents()
{
    const uint32_t size = iDataBuffer.bufferSize();
    ui->labelDataSize->setText(sizeText(size));
    ui->tableDataBuffer->clearSelection();
    ui->labelHashResult->setText(
        digestText(iDataBuffer.iMd5, iDataBuffer.iSha1, iDataBuffer.iSha256, iDataBuffer.iCrc32));
    ui->scrollDataBuffer->setValue(0);
    ui->scrollDataBuffer->setMinimum(0);
    // One scroll step is one row of 16 bytes: 256 bytes give a maximum of 16, and a 32-bit size
    // divided by 16 always fits an int.
    ui->scrollDataBuffer->setMaximum(static_cast<int>(size / 16));
    ui->scrollDataBuffer->setPageStep(16);
}

void CMainWindow::showDevice()
{
    // Both callers check iDevice first; this method reads it without a check.
    ui->labelDeviceBrand->setText(QString::fromUtf8(iDevice->brand));
    ui->labelDeviceName->setText(QString::fromUtf8(iDevice->name));
    ui->labelDeviceId->setText(idText(iDevice->id));
    ui->labelDeviceSize->setText(QString::asprintf("%d KiB", static_cast<int>(iDevice->sizeKiB)));
}

void CMainWindow::showCritical(const QString& aText)
{
    // The box has no parent window, unlike the one showWarning opens.
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("ERROR"));
    box.setText(aText);
    box.setIcon(QMessageBox::Critical);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void CMainWindow::showWarning(const QString& aText)
{
    QMessageBox::warning(this, tr("ERROR"), aText, QMessageBox::Ok, QMessageBox::NoButton);
}

QString CMainWindow::startLocation() const
{
    // File dialogs open at the last file used, or in the executable's directory when there is
    // none.
    return iLastPath.isEmpty() ? QCoreApplication::applicationDirPath() : iLastPath;
}
