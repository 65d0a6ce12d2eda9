#ifndef ZIV_JOBS_WORKER_H
#define ZIV_JOBS_WORKER_H

#include "jobs/flashinfo.h"

#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>

class CProgrammer;

// The programmer's identity as the programmer-information job finds it.
#pragma pack(push, 1)
struct TProgrammerInfo
{
    char model[16];           // zero-terminated; empty when no programmer was found
    uint16_t firmware;        // base-system version
    uint8_t serialNumber[16]; // raw
};
#pragma pack(pop)
static_assert(sizeof(TProgrammerInfo) == 34, "TProgrammerInfo is a packed 34-byte record");

// The worker's jobs; any other value runs none.
enum TWorkerAction : int32_t
{
    EWorkerActionNone = 0,
    EWorkerActionProgrammerInfo = 1,
    EWorkerActionRead = 2,
    EWorkerActionWrite = 3,
    EWorkerActionVerify = 4,
    EWorkerActionErase = 5,
    EWorkerActionDetect = 6,
};

// Runs one programmer action in a thread of its own. The programmer and its
// port live in that thread; results are read once the thread has finished, and
// the setters refuse changes while it runs.
class CWorker : public QThread
{
    Q_OBJECT

public:
    explicit CWorker(QObject* parent = nullptr);
    ~CWorker() override;

    // Each setter does nothing while the thread runs; the first three clear iSuccess.
    void setPortName(const QString& aPortName);
    void setAction(TWorkerAction aAction, bool aOption);
    void setFlashInfo(const TFlashInfo* aFlashInfo);
    // Keeps a copy of the bytes; ignores null data and size 0, reuses the array for an equal size.
    void setData(const uint8_t* aData, uint32_t aDataSize);

    QString portName() const;
    // The chip row; after Detect the row found, or null.
    const TFlashInfo* flashInfo() const;

signals:
    // One log line of the running job.
    void logMessage(QString s);
    // Percent done: 0 at the start, the programmer's reports, 100 when the job returned.
    void updateProgress(int aValue);

public slots:
    // Passes the programmer's progress on as updateProgress.
    void handleUpdateProgress(int aValue);

protected:
    void run() override;

private:
    void prepareProgrammer(CProgrammer& programmer);
    void doProgrammerInfo(CProgrammer& programmer);
    void doRead(CProgrammer& programmer);
    void doWrite(CProgrammer& programmer);
    void doVerify(CProgrammer& programmer);
    void doErase(CProgrammer& programmer);
    void doDetect(CProgrammer& programmer);
    // Logs the job's first line, prepares the programmer and throws unless the chip's id is the row's.
    void startChipJob(CProgrammer& programmer, const char* format);
    // Throws text unless there is data to write or verify; runs before the image or the port is touched.
    void requireData(const char* text) const;
    // Hands the programmer back, closes the port and reports success.
    void finishChipJob(CProgrammer& programmer);
    void log(const QString& text);

public:
    TProgrammerInfo iProgrammerInfo;
    bool iSuccess;
    std::unique_ptr<uint8_t[]> iData;
    uint32_t iDataSize;

private:
    QString iPortName;
    TWorkerAction iAction;
    const TFlashInfo* iFlashInfo;
    bool iOption;
};

#endif
