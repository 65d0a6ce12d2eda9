#ifndef ZIV_TESTS_SIMTESTING_H
#define ZIV_TESTS_SIMTESTING_H

// Helpers for the tests that run jobs on the simulated programmer.

#include "jobs/flashinfo.h"
#include "tests/support/simprogrammer.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace ziv_test {

// Commands of a clean preparation: identify, clear, seven image blocks, verify, start, identify.
inline const QByteArray KPrepare = QByteArray::fromHex("008182828282828282838400");

// The catalogue row of the chip with this name; null when there is none.
inline const TFlashInfo* row(const char* aName)
{
    for (const TFlashInfo* r = flashInfoTable; r->id != 0; ++r) {
        if (std::strcmp(r->name, aName) == 0)
            return r;
    }
    return nullptr;
}

// The codes of the commands the simulator received, in order, as bytes.
inline QByteArray codes(const CSimProgrammer& aSim)
{
    QByteArray out;
    for (uint8_t code : aSim.commandCodes())
        out.append(static_cast<char>(code));
    return out;
}

// Ends the program when the call under test has not returned in time, so that a hang fails at once.
class THangGuard
{
public:
    explicit THangGuard(int aMs)
        : iThread([this, aMs] {
              std::unique_lock<std::mutex> lock(iMutex);
              if (!iChanged.wait_for(lock, std::chrono::milliseconds(aMs), [this] { return iReturned; }))
                  qFatal("the call under test did not return within %d ms", aMs);
          })
    {
    }
    ~THangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(iMutex);
            iReturned = true;
        }
        iChanged.notify_all();
        iThread.join();
    }
    THangGuard(const THangGuard&) = delete;
    THangGuard& operator=(const THangGuard&) = delete;

private:
    std::mutex iMutex;
    std::condition_variable iChanged;
    bool iReturned = false;
    std::thread iThread;
};

// True while a descriptor of this process still refers to the device at aPath.
inline bool heldOpen(const QString& aPath)
{
    const QFileInfoList fds =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& fd : fds) {
        if (fd.symLinkTarget() == aPath)
            return true;
    }
    return false;
}

} // namespace ziv_test

#endif
