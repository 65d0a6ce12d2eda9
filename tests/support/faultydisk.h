#ifndef ZIV_TESTS_FAULTYDISK_H
#define ZIV_TESTS_FAULTYDISK_H

// A disk that misbehaves the way real ones do, for the tests that save files.
// The test program itself defines the C library calls concerned; they come
// first in the lookup, so the calls made inside Qt meet them too, and they
// pass on to the C library's own unless a fault is on.

#include <QString>

namespace ziv_test {

// While it lives, the faults switched on through it hold for the whole
// process. One at a time; switch them from one thread, while no other thread
// opens files.
class TFaultyDisk
{
public:
    TFaultyDisk() = default;
    ~TFaultyDisk();
    TFaultyDisk(const TFaultyDisk&) = delete;
    TFaultyDisk& operator=(const TFaultyDisk&) = delete;

    // fdatasync and fsync fail with EIO, as a network file system reports a
    // write it could not keep (over quota, say) only when asked to sync.
    void failSync();

    // The folder aFolder (an absolute path) refuses a new file with EACCES,
    // while files already there may still be opened, written and removed: an
    // access policy that grants a file rather than its folder.
    void refuseNewFilesIn(const QString& aFolder);
};

} // namespace ziv_test

#endif
