#include "ui/modeldatabuffer.h"

#include "link/crc.h"
#include "ui/wholefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace {

constexpr int KRows = 16;
constexpr int KColumns = 16;
constexpr uint32_t KWindowBytes = KRows * KColumns;

QString digest(const uint8_t* aData, uint32_t aSize, QCryptographicHash::Algorithm aAlgorithm)
{
    QCryptographicHash hash(aAlgorithm);
    hash.addData(reinterpret_cast<const char*>(aData), static_cast<int>(aSize));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

CModelDataBuffer::CModelDataBuffer(QObject* aParent, uint32_t aMaxSize)
    : QAbstractTableModel(aParent), iMaxSize(aMaxSize)
{
}

CModelDataBuffer::~CModelDataBuffer() = default;

// Cells have no children of their own; only the top level is the window.
int CModelDataBuffer::rowCount(const QModelIndex& aParent) const
{
    return aParent.isValid() ? 0 : KRows;
}

int CModelDataBuffer::columnCount(const QModelIndex& aParent) const
{
    return aParent.isValid() ? 0 : KColumns;
}

QVariant CModelDataBuffer::data(const QModelIndex& aIndex, int aRole) const
{
    if (aRole == Qt::DisplayRole) {
        const uint32_t offset = static_cast<uint32_t>(aIndex.row() * KColumns + aIndex.column()) + iStartAddress;
        if (offset < iSize)
            return QString::asprintf("%02X", static_cast<unsigned>(iData[offset]));
        return QString();
    }
    if (aRole == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignHCenter | Qt::AlignVCenter);
    return QVariant();
}

QVariant CModelDataBuffer::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const
{
    if (aRole != Qt::DisplayRole)
        return QVariant();
    if (aOrientation == Qt::Horizontal)
        return QString::asprintf("%02X", static_cast<unsigned>(aSection));
    const uint32_t offset = static_cast<uint32_t>(aSection * KColumns) + iStartAddress;
    return QString::asprintf("%07lX", static_cast<unsigned long>(offset));
}

QString CModelDataBuffer::setBuffer(const uint8_t* aData, uint32_t aSize)
{
    const bool startMoved = freeBuffer();
    if (aSize > iMaxSize) {
        notifyNewContent(startMoved);
        return tr("Array too large.\nMaximum size is %1").arg(iMaxSize);
    }

    iData.reset(new uint8_t[aSize]);
    if (aSize > 0)
        std::memcpy(iData.get(), aData, aSize);
    iSize = aSize;
    notifyNewContent(startMoved);
    updateDigests();
    return QString();
}

void CModelDataBuffer::clearBuffer()
{
    freeBuffer();
    notifyWindow();
    notifyRowHeaders();
    updateDigests();
}

void CModelDataBuffer::setStartAddress(uint32_t aAddress)
{
    uint32_t start = 0;
    if (iSize > KWindowBytes) {
        // The row holding the last byte sits at the bottom of the window.
        const uint32_t rows = iSize / KColumns + (iSize % KColumns != 0 ? 1 : 0);
        const uint32_t lastStart = (rows - KRows) * KColumns;
        start = qMin(aAddress, lastStart);
    }
    if (start == iStartAddress)
        return;
    iStartAddress = start;
    notifyWindow();
    notifyRowHeaders();
}

QString CModelDataBuffer::loadFile(const QString& aPath)
{
    if (!QFileInfo::exists(aPath))
        return tr("File no found.\n%1").arg(aPath);

    const bool startMoved = freeBuffer();
    const QString error = readFile(aPath);
    notifyNewContent(startMoved);
    if (error.isEmpty())
        updateDigests();
    return error;
}

// Only a regular file has a size to trust; opening a FIFO would wait for a
// writer, and a device has no end. A directory fails in open, as it always has.
QString CModelDataBuffer::readFile(const QString& aPath)
{
    if (isSpecialFile(QFileInfo(aPath)))
        return notRegularFile(aPath);

    QFile file(aPath);
    const qint64 size = file.size();
    if (size > static_cast<qint64>(iMaxSize))
        return tr("File too large.\nMaximum size is %1").arg(iMaxSize);

    std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size)]);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // The path may have been replaced since it was looked at.
    if (file.isSequential()) {
        file.close();
        return notRegularFile(aPath);
    }
    // A file holding more than it reports (as /proc files do) is no more
    // complete than one holding less.
    char extra = 0;
    if (file.read(reinterpret_cast<char*>(bytes.get()), size) != size || file.read(&extra, 1) != 0) {
        file.close();
        return tr("Read file error.");
    }
    file.close();

    iData = std::move(bytes);
    iSize = static_cast<uint32_t>(size);
    return QString();
}

QString CModelDataBuffer::saveFile(const QString& aPath)
{
    if (!iData)
        return tr("No data, save abort.");

    // The system's own reason for a folder, or for a file that may not be
    // written (QSaveFile has a text of its own there), comes from opening it
    // for writing; appending to it changes nothing.
    const QFileInfo info(aPath);
    if (info.isDir() || info.isFile()) {
        QFile existing(aPath);
        if (!existing.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
            return existing.errorString();
    }

    QSaveFile file(aPath);
    const TWholeWrite written = writeWhole(file, reinterpret_cast<const char*>(iData.get()), iSize);
    if (written == EWholeWriteNotRegular)
        return notRegularFile(aPath);
    if (written == EWholeWriteNotOpened)
        return file.errorString();
    if (written == EWholeWriteFailed)
        return tr("Write file error.");
    return QString();
}

QString CModelDataBuffer::notRegularFile(const QString& aPath)
{
    return tr("Not a regular file.\n%1").arg(aPath);
}

void CModelDataBuffer::updateDigests()
{
    if (!iData) {
        iMd5.clear();
        iSha1.clear();
        iSha256.clear();
        iCrc32.clear();
        return;
    }
    iMd5 = digest(iData.get(), iSize, QCryptographicHash::Md5);
    iSha1 = digest(iData.get(), iSize, QCryptographicHash::Sha1);
    iSha256 = digest(iData.get(), iSize, QCryptographicHash::Sha256);
    const uint32_t crc = ~CCrc::instance()->crc32Update(0xFFFFFFFFu, iData.get(), iSize);
    iCrc32 = QString::asprintf("%08lx", static_cast<unsigned long>(crc));
}

bool CModelDataBuffer::freeBuffer()
{
    const bool startMoved = iStartAddress != 0;
    iData.reset();
    iSize = 0;
    iStartAddress = 0;
    return startMoved;
}

void CModelDataBuffer::notifyWindow()
{
    emit dataChanged(index(0, 0), index(KRows - 1, KColumns - 1));
}

void CModelDataBuffer::notifyRowHeaders()
{
    emit headerDataChanged(Qt::Vertical, 0, KRows - 1);
}

void CModelDataBuffer::notifyNewContent(bool aStartMoved)
{
    notifyWindow();
    if (aStartMoved)
        notifyRowHeaders();
}
