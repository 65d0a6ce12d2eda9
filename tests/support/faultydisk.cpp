#include "tests/support/faultydisk.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TOpen = int (*)(const char*, int, ...);
using TSync = int (*)(int);

std::atomic<bool> gSyncFails{false};
std::atomic<bool> gRefusing{false};
// Written only while gRefusing is off.
char gFolder[PATH_MAX];
size_t gFolderLength = 0;

// The definition that ours hides: the C library's, or a sanitizer's in front of it.
template <typename TFunction> TFunction next(const char* aName)
{
    return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, aName));
}

// The mode argument, passed only with the flags that create a file.
mode_t modeOf(int aFlags, va_list aArguments)
{
    return (aFlags & O_CREAT) || (aFlags & O_TMPFILE) == O_TMPFILE ? va_arg(aArguments, mode_t) : 0;
}

bool isFolder(const char* aPath, size_t aLength)
{
    return aLength == gFolderLength && std::memcmp(aPath, gFolder, aLength) == 0;
}

// Whether the refusing folder would get a new file from this open. Only
// absolute paths count, which is what the program and Qt pass on here.
bool refused(const char* aPath, int aFlags)
{
    if (!gRefusing.load(std::memory_order_acquire) || !aPath || aPath[0] != '/')
        return false;
    // An unnamed file made in a folder, to be linked in later, is new there too.
    if ((aFlags & O_TMPFILE) == O_TMPFILE)
        return isFolder(aPath, std::strlen(aPath));
    if (!(aFlags & O_CREAT))
        return false;
    const char* slash = std::strrchr(aPath, '/');
    struct stat status = {};
    return isFolder(aPath, slash == aPath ? 1 : size_t(slash - aPath)) && ::stat(aPath, &status) != 0;
}

int refuse()
{
    errno = EACCES;
    return -1;
}

int failedSync()
{
    errno = EIO;
    return -1;
}

} // namespace

extern "C" {

// Qt opens and creates its files through open64 alone (libQt5Core imports no
// other open). Plain open takes the same way; on a 64-bit system it is the
// same call.
int open64(const char* aPath, int aFlags, ...)
{
    static const auto real = next<TOpen>("open64");
    va_list arguments;
    va_start(arguments, aFlags);
    const mode_t mode = modeOf(aFlags, arguments);
    va_end(arguments);
    return refused(aPath, aFlags) ? refuse() : real(aPath, aFlags, mode);
}

int open(const char* aPath, int aFlags, ...) __attribute__((alias("open64")));

int fdatasync(int aFile)
{
    static const auto real = next<TSync>("fdatasync");
    return gSyncFails.load(std::memory_order_acquire) ? failedSync() : real(aFile);
}

int fsync(int aFile)
{
    static const auto real = next<TSync>("fsync");
    return gSyncFails.load(std::memory_order_acquire) ? failedSync() : real(aFile);
}

} // extern "C"

namespace ziv_test {

TFaultyDisk::~TFaultyDisk()
{
    gSyncFails.store(false, std::memory_order_release);
    gRefusing.store(false, std::memory_order_release);
}

void TFaultyDisk::failSync()
{
    gSyncFails.store(true, std::memory_order_release);
}

void TFaultyDisk::refuseNewFilesIn(const QString& aFolder)
{
    gRefusing.store(false, std::memory_order_release);
    const QByteArray name = QFile::encodeName(aFolder);
    gFolderLength = std::min(size_t(name.size()), sizeof(gFolder));
    std::memcpy(gFolder, name.constData(), gFolderLength);
    gRefusing.store(true, std::memory_order_release);
}

} // namespace ziv_test
