#ifndef ZIV_UI_WHOLEFILE_H
#define ZIV_UI_WHOLEFILE_H

// Writing a file whole: a write that fails leaves the earlier file as it was.

#include <QtGlobal>

class QFileInfo;
class QSaveFile;

// Something other than a regular file or a folder stands there (a FIFO, a
// socket, a device node), links followed. Opening one may wait for a peer or
// reach a device, and writing beside it and renaming would take it away.
bool isSpecialFile(const QFileInfo& aInfo);

enum TWholeWrite
{
    EWholeWriteDone,
    EWholeWriteNotRegular, // a FIFO, socket or device node stands there: left alone, nothing opened
    EWholeWriteNotOpened,  // aFile's error text says why
    EWholeWriteFailed,
};

// Writes aSize bytes as the whole new content of aFile's target (a link's
// target for a link), keeping its permissions. A special file is never
// opened: a FIFO would wait for a reader, and a file renamed over it would
// take its place. The bytes go to a new file
// beside it, which takes its place only once all of them reached the disk
// and the disk said it kept them. Only an existing file in a folder that
// allows no new file is written in place, as nothing else can be; a failure
// there may leave it cut short, but never takes it away.
TWholeWrite writeWhole(QSaveFile& aFile, const char* aData, qint64 aSize);

#endif
