#ifndef ZIV_UI_MODELDATABUFFER_H
#define ZIV_UI_MODELDATABUFFER_H

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <memory>

// The data buffer, shown as a 16 by 16 window of hexadecimal bytes, with its
// four digest texts. Operations that can fail return the text for the user,
// empty on success.
class CModelDataBuffer : public QAbstractTableModel
{
    Q_OBJECT

public:
    CModelDataBuffer(QObject* aParent, uint32_t aMaxSize);
    ~CModelDataBuffer() override;

    int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& aParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole = Qt::DisplayRole) const override;

    uint32_t bufferSize() const { return iSize; }
    // Null when there is no data; not null (but empty) after loading an empty file.
    const uint8_t* bufferData() const { return iData.get(); }

    QString setBuffer(const uint8_t* aData, uint32_t aSize);
    void clearBuffer();
    void setStartAddress(uint32_t aAddress);
    QString loadFile(const QString& aPath);
    QString saveFile(const QString& aPath);

    QString iMd5;
    QString iSha1;
    QString iSha256;
    QString iCrc32;

private:
    void updateDigests();
    // Fills the buffer from a file; the buffer has no data when this is called.
    QString readFile(const QString& aPath);
    static QString notRegularFile(const QString& aPath);
    // True when the window was away from the start.
    bool freeBuffer();
    void notifyWindow();
    void notifyRowHeaders();
    // After the content was replaced or lost: the start is back at 0.
    void notifyNewContent(bool aStartMoved);

    std::unique_ptr<uint8_t[]> iData;
    uint32_t iSize = 0;
    uint32_t iStartAddress = 0;
    uint32_t iMaxSize;
};

#endif
