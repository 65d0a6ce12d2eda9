/*
 * Runs one programmer job each time the thread starts. While the thread is idle, the setters
 * record the port, action, chip row, option and data; run() then dispatches on the action to a do
 * method that uses a CProgrammer created inside run(). Failures travel as thrown QString values:
 * check turns a negative programmer result into one, and run() catches it and emits it as a log
 * message. Chip jobs share one sequence: startChipJob loads the chip's image, finds the base
 * system, starts the user program and compares the JEDEC id; the operation follows; finishChipJob
 * closes the link and sets iSuccess. Whatever the outcome, run() tells the programmer to leave its
 * user program and closes it.
 */
#include "jobs/worker.h"

#include "jobs/flashcatalogue.h"
#include "link/bytepack.h"
#include "link/programmer.h"

#include <cstring>
#include <new>

namespace {

uint32_t capacityOf(const TFlashInfo* row)
{
    // A row of 4096 KiB gives 4194304 bytes.
    return static_cast<uint32_t>(row->sizeKiB) << 10;
}

// Throws the programmer's last error when an operation failed.
void check(const CProgrammer& programmer, int result)
{
    // Only negative results fail, so a non-negative value such as a JEDEC id passes through
    // untouched.
    if (result < 0)
        throw QString(programmer.iLastError);
}

// Identifies the base system; a programmer still running a user program is told
// to leave it, then asked once more.
void identifyBaseSystem(CProgrammer& programmer)
{
    if (programmer.getBaseSystemInfo() < 0) {
        programmer.exitUserProgram(true);
        // A second failure, after the exit request, is thrown and ends the job.
        check(programmer, programmer.getBaseSystemInfo());
    }
}

} // namespace

CWorker::CWorker(QObject* parent)
    : QThread(parent), iProgrammerInfo(), iSuccess(false), iDataSize(0), iPortName(QStringLiteral("COM1")),
      iAction(EWorkerActionNone), iFlashInfo(nullptr), iOption(false)
{
}

CWorker::~CWorker() = default;

void CWorker::setPortName(const QString& aPortName)
{
    // run() reads these fields without a lock, so changes are refused while it runs.
    if (isRunning())
        return;
    iPortName = aPortName;
    // Any changed setting clears the success flag of the previous job.
    iSuccess = false;
}

void CWorker::setAction(TWorkerAction aAction, bool aOption)
{
    if (isRunning())
        return;
    iAction = aAction;
    iOption = aOption;
    iSuccess = false;
}

void CWorker::setFlashInfo(const TFlashInfo* aFlashInfo)
{
    if (isRunning())
        return;
    iFlashInfo = aFlashInfo;
    iSuccess = false;
}

void CWorker::setData(const uint8_t* aData, uint32_t aDataSize)
{
    // Null or empty input is ignored and keeps the current buffer and size.
    if (isRunning() || !aData || aDataSize == 0)
        return;
    // A buffer of the same size is reused and simply overwritten by the copy below.
    if (aDataSize != iDataSize) {
        // Allocate before letting go, so a failed allocation leaves the old data whole.
        iData.reset(new uint8_t[aDataSize]);
        iDataSize = aDataSize;
    }
    std::memcpy(iData.get(), aData, aDataSize);
}

QString CWorker::portName() const
{
    return iPortName;
}

const TFlashInfo* CWorker::flashInfo() const
{
    return iFlashInfo;
}

void CWorker::handleUpdateProgress(int aValue)
{
    emit updateProgress(aValue);
}

void CWorker::run()
{
    CProgrammer programmer;
    // Cleared first, so a job that throws or returns early reports failure.
    iSuccess = false;
    // Forwards the programmer's progress through this object's own updateProgress signal.
    connect(&programmer, &CProgrammer::updateProgress, this, &CWorker::handleUpdateProgress);
    emit updateProgress(0);
    try {
        switch (iAction) {
        case EWorkerActionProgrammerInfo:
            doProgrammerInfo(programmer);
            break;
        case EWorkerActionRead:
            doRead(programmer);
            break;
        case EWorkerActionWrite:
            doWrite(programmer);
            break;
        case EWorkerActionVerify:
            doVerify(programmer);
            break;
        case EWorkerActionErase:
            doErase(programmer);
            break;
        case EWorkerActionDetect:
            doDetect(programmer);
            break;
        default:
            throw QStringLiteral("CWorker: No action set.");
        }
        // Also reached when a do method returns early after logging "No device selected.", since
        // that path throws nothing.
        emit updateProgress(100);
    } catch (const QString& s) {
        emit logMessage(s);
    }
    // Whatever happened, hand the programmer back to its base system.
    programmer.exitUserProgram(false);
    programmer.close();
    disconnect(&programmer, &CProgrammer::updateProgress, this, &CWorker::handleUpdateProgress);
}

void CWorker::log(const QString& text)
{
    emit logMessage(text);
}

void CWorker::prepareProgrammer(CProgrammer& programmer)
{
    // Images are looked up under the ":/asset/" resource prefix by the row's imageFile.
    const QString path = QString::asprintf(":/asset/%s", iFlashInfo->imageFile);
    log(QString::asprintf("Using image file '%s'.", iFlashInfo->imageFile));
    check(programmer, programmer.loadImageFile(path));
    programmer.close();
    log(QString::asprintf("Communication port is %s.", iPortName.toUtf8().constData()));
    check(programmer, programmer.open(iPortName));
    identifyBaseSystem(programmer);
    log(QString::asprintf("Programmer found, %s V%04X", programmer.iBaseSystemName,
                          static_cast<unsigned>(programmer.iBaseSystemVersion)));
    // Runs only after identifyBaseSystem has succeeded, since the user program is loaded through
    // the base system.
    check(programmer, programmer.loadUserProgram());
    // Give the freshly started user program time to come up.
    QThread::msleep(100);
    check(programmer, programmer.getUserProgramInfo());
    log(QString::asprintf("Image file load success, %s V%04X", programmer.iUserProgramName,
                          static_cast<unsigned>(programmer.iUserProgramVersion)));
}

void CWorker::startChipJob(CProgrammer& programmer, const char* format)
{
    log(QString::asprintf(format, iFlashInfo->brand, iFlashInfo->name));
    prepareProgrammer(programmer);
    const int id = programmer.readFlashId();
    check(programmer, id);
    log(QString::asprintf("Device found. ID: %06lX.", static_cast<unsigned long>(id)));
    // A mismatch throws before any read, write or erase, so a job never works on a chip other than
    // the selected one.
    if (static_cast<uint32_t>(id) != iFlashInfo->id)
        throw QStringLiteral("Device ID not match.");
}

void CWorker::requireData(const char* text) const
{
    // Without data a write would still erase the chip, and both would report success over 0 bytes.
    if (!iData || iDataSize == 0)
        throw QString::fromLatin1(text);
}

// The only place a chip job sets iSuccess, reached only after every check before it passed.
void CWorker::finishChipJob(CProgrammer& programmer)
{
    programmer.exitUserProgram(false);
    programmer.close();
    log(QStringLiteral("Done."));
    iSuccess = true;
}

void CWorker::doProgrammerInfo(CProgrammer& programmer)
{
    // Zeroed first, so a failed identification leaves no stale model, firmware or serial number.
    std::memset(&iProgrammerInfo, 0, sizeof iProgrammerInfo);
    programmer.close();
    check(programmer, programmer.open(iPortName));
    identifyBaseSystem(programmer);
    // Success also needs the valid flag, not just a non-negative result from getBaseSystemInfo.
    if (programmer.iBaseSystemInfoValid) {
        copyString(iProgrammerInfo.model, programmer.iBaseSystemName, sizeof iProgrammerInfo.model);
        iProgrammerInfo.firmware = programmer.iBaseSystemVersion;
        std::memcpy(iProgrammerInfo.serialNumber, programmer.iSerialNumber, sizeof iProgrammerInfo.serialNumber);
        iSuccess = true;
    }
    programmer.exitUserProgram(false);
    programmer.close();
}

void CWorker::doRead(CProgrammer& programmer)
{
    if (!iFlashInfo) {
        log(QStringLiteral("No device selected."));
        return;
    }
    // The buffer is resized to the chip's capacity: 8192 KiB needs 8388608 bytes.
    const uint32_t capacity = capacityOf(iFlashInfo);
    if (capacity != iDataSize) {
        // The old buffer is freed before the new one is allocated, so only one is held at a time.
        // After a failed allocation, iData is null and iDataSize is 0.
        iData.reset();
        iDataSize = 0;
        try {
            // The trailing () zero-fills the buffer.
            iData.reset(new uint8_t[capacity]());
        } catch (const std::bad_alloc&) {
            throw QStringLiteral("Not enough memory for the read buffer.");
        }
        iDataSize = capacity;
    }
    startChipJob(programmer, "Reading %s %s.");
    log(QString::asprintf("Reading %d KiB...", static_cast<int>(iFlashInfo->sizeKiB)));
    check(programmer, programmer.readFlash(iData.get(), iDataSize));
    finishChipJob(programmer);
}

void CWorker::doWrite(CProgrammer& programmer)
{
    if (!iFlashInfo) {
        log(QStringLiteral("No device selected."));
        return;
    }
    requireData("No data to write.");
    startChipJob(programmer, "Writing %s %s.");
    // With the option set, the chip is erased and blank-checked over its whole capacity before
    // writing, not just over iDataSize bytes.
    if (iOption) {
        log(QString::asprintf("Erase started. Max time is %ds.", static_cast<int>(iFlashInfo->eraseTime)));
        check(programmer, programmer.eraseFlash(iFlashInfo->eraseTime));
        log(QStringLiteral("Blank Check."));
        check(programmer, programmer.blankCheckFlash(capacityOf(iFlashInfo)));
    }
    log(QString::asprintf("Writing %ld bytes...", static_cast<long>(iDataSize)));
    check(programmer, programmer.writeFlash(iData.get(), iDataSize));
    // Every write is followed by a verify over the same bytes.
    log(QString::asprintf("Verify %ld bytes...", static_cast<long>(iDataSize)));
    check(programmer, programmer.verifyFlash(iData.get(), iDataSize));
    finishChipJob(programmer);
}

void CWorker::doVerify(CProgrammer& programmer)
{
    if (!iFlashInfo) {
        log(QStringLiteral("No device selected."));
        return;
    }
    requireData("No data to verify.");
    startChipJob(programmer, "Verify %s %s.");
    log(QString::asprintf("Verify %ld bytes...", static_cast<long>(iDataSize)));
    check(programmer, programmer.verifyFlash(iData.get(), iDataSize));
    finishChipJob(programmer);
}

void CWorker::doErase(CProgrammer& programmer)
{
    if (!iFlashInfo) {
        log(QStringLiteral("No device selected."));
        return;
    }
    startChipJob(programmer, "Erase %s %s.");
    log(QString::asprintf("Erase started. Max time is %ds.", static_cast<int>(iFlashInfo->eraseTime)));
    check(programmer, programmer.eraseFlash(iFlashInfo->eraseTime));
    log(QStringLiteral("Blank Check."));
    check(programmer, programmer.blankCheckFlash(capacityOf(iFlashInfo)));
    finishChipJob(programmer);
}

void CWorker::doDetect(CProgrammer& programmer)
{
    // Without a row the generic image still identifies any chip.
    if (!iFlashInfo)
        iFlashInfo = &genericFlashInfo;
    log(QStringLiteral("Detecting Device..."));
    prepareProgrammer(programmer);
    const int id = programmer.readFlashId();
    check(programmer, id);
    log(QString::asprintf("Device found. ID: %06lX.", static_cast<unsigned long>(id)));
    // The row is replaced by the lookup result. An unknown id leaves it null, so a later chip job
    // without a new setFlashInfo logs "No device selected."
    iFlashInfo = CFlashCatalogue::instance()->findDeviceById(static_cast<uint32_t>(id));
    if (iFlashInfo)
        log(QString::asprintf("Device Info: %s %s.", iFlashInfo->brand, iFlashInfo->name));
    // Closed here rather than through finishChipJob, because success depends on whether the lookup
    // found a row.
    programmer.exitUserProgram(false);
    programmer.close();
    if (iFlashInfo) {
        log(QStringLiteral("Done."));
        iSuccess = true;
    } else {
        log(QStringLiteral("No valid device found."));
    }
}
