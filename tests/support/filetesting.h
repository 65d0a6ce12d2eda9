#ifndef ZIV_TESTS_FILETESTING_H
#define ZIV_TESTS_FILETESTING_H

// Helpers for the tests that write files: writes that fail on a disk with
// room to spare, permission bits that bind root too, and the things other
// than regular files that can stand where a file is expected.

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace ziv_test {

// Caps the size of every file this process writes (RLIMIT_FSIZE) from set()
// until lift() or the end of the object: a write past the cap comes up short
// or fails with EFBIG, as on a full disk, instead of raising SIGXFSZ. Keep it
// to the call under test; the test log may be a file too.
class TFileSizeLimit
{
public:
    TFileSizeLimit() = default;
    ~TFileSizeLimit() { lift(); }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    // False when the cap cannot be set (a hard limit below it).
    bool set(rlim_t aBytes)
    {
        lift();
        if (::getrlimit(RLIMIT_FSIZE, &iEarlier) != 0 ||
            (iEarlier.rlim_max != RLIM_INFINITY && aBytes > iEarlier.rlim_max))
            return false;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (::sigaction(SIGXFSZ, &ignore, &iEarlierAction) != 0)
            return false;
        rlimit limit = iEarlier;
        limit.rlim_cur = aBytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::sigaction(SIGXFSZ, &iEarlierAction, nullptr);
            return false;
        }
        iSet = true;
        return true;
    }

    void lift()
    {
        if (!iSet)
            return;
        ::setrlimit(RLIMIT_FSIZE, &iEarlier);
        ::sigaction(SIGXFSZ, &iEarlierAction, nullptr);
        iSet = false;
    }

private:
    bool iSet = false;
    rlimit iEarlier = {};
    struct sigaction iEarlierAction = {};
};

// While it lives, the permission bits of files and folders bind the calling
// thread even when it runs as root: CAP_DAC_OVERRIDE leaves its effective
// set. (access() still answers as root, from the permitted set.)
class TPermissionBitsBind
{
public:
    TPermissionBitsBind()
    {
        if (::geteuid() != 0) {
            iHolds = true;
            return;
        }
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, iEarlier) != 0)
            return;
        __user_cap_data_struct reduced[2] = {iEarlier[0], iEarlier[1]};
        reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        header = {_LINUX_CAPABILITY_VERSION_3, 0};
        iDropped = ::syscall(SYS_capset, &header, reduced) == 0;
        iHolds = iDropped;
    }
    ~TPermissionBitsBind()
    {
        if (!iDropped)
            return;
        __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, iEarlier);
    }
    TPermissionBitsBind(const TPermissionBitsBind&) = delete;
    TPermissionBitsBind& operator=(const TPermissionBitsBind&) = delete;

    // False when root could not give the override up.
    bool holds() const { return iHolds; }

private:
    bool iHolds = false;
    bool iDropped = false;
    __user_cap_data_struct iEarlier[2] = {};
};

// Things that are not regular files.
enum class TNode
{
    Folder,
    Fifo,
    Socket,     // a Unix socket's name, left behind after its socket closed
    NullDevice, // a character device node like /dev/null; needs root
};

// Makes the node at aPath; the reason when it cannot, else empty.
inline QString makeNode(TNode aKind, const QString& aPath)
{
    const QByteArray name = QFile::encodeName(aPath);
    switch (aKind) {
    case TNode::Folder:
        if (::mkdir(name.constData(), 0700) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    case TNode::Fifo:
        if (::mkfifo(name.constData(), 0600) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    case TNode::Socket: {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof(address.sun_path))
            return QStringLiteral("the path is too long for a socket");
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        const int error = errno;
        ::close(fd);
        return bound ? QString() : QString::fromLocal8Bit(std::strerror(error));
    }
    case TNode::NullDevice:
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    return QStringLiteral("no such kind");
}

// What stands at aPath, a link itself rather than what it leads to.
inline QString nodeKind(const QString& aPath)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(aPath).constData(), &status) != 0)
        return QStringLiteral("nothing");
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
        return QStringLiteral("file");
    case S_IFDIR:
        return QStringLiteral("folder");
    case S_IFLNK:
        return QStringLiteral("link");
    case S_IFIFO:
        return QStringLiteral("FIFO");
    case S_IFSOCK:
        return QStringLiteral("socket");
    case S_IFCHR:
        return QStringLiteral("character device");
    default:
        return QStringLiteral("other");
    }
}

// The names in a folder, hidden ones included, sorted: where a temporary file
// left behind shows.
inline QStringList entriesOf(const QString& aFolder)
{
    return QDir(aFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace ziv_test

Q_DECLARE_METATYPE(ziv_test::TNode)

#endif
