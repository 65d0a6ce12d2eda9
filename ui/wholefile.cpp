#include "ui/wholefile.h"

#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// Whether the disk says it kept what was written to aFile.
bool synced([[maybe_unused]] QFileDevice& aFile)
{
#ifdef Q_OS_WIN
    // Qt keeps no C handle to sync there; commit() flushes the file itself.
    return true;
#else
    return ::fdatasync(aFile.handle()) == 0;
#endif
}

} // namespace

bool isSpecialFile(const QFileInfo& aInfo)
{
    return aInfo.exists() && !aInfo.isFile() && !aInfo.isDir();
}

TWholeWrite writeWhole(QSaveFile& aFile, const char* aData, qint64 aSize)
{
    const QFileInfo target(aFile.fileName());
    if (isSpecialFile(target))
        return EWholeWriteNotRegular;
    // In place only for a file already there, and only when its folder
    // refuses the new file (QSaveFile falls back on EACCES alone): never after
    // a full disk or on a read-only file system.
    aFile.setDirectWriteFallback(target.exists());
    if (!aFile.open(QIODevice::WriteOnly))
        return EWholeWriteNotOpened;
    // commit() misses a failure to flush what Qt still buffers, and it ignores
    // the result of its own sync, where a network file system may first report
    // a write that it could not keep: so flush and sync here.
    if (aFile.write(aData, aSize) != aSize || !aFile.flush() || !synced(aFile)) {
        // An uncommitted QSaveFile removes the file it wrote, which in place
        // is the user's own; cancelWriting() does nothing there. Committed
        // after it, nothing takes the target's place and a temporary file goes.
        aFile.cancelWriting();
        aFile.commit();
        return EWholeWriteFailed;
    }
    return aFile.commit() ? EWholeWriteDone : EWholeWriteFailed;
}
