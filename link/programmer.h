#ifndef ZIV_LINK_PROGRAMMER_H
#define ZIV_LINK_PROGRAMMER_H

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <cstddef>
#include <cstdint>

// Command codes: the first byte of every command payload, echoed as the first byte of its answer.
enum TCommand : uint8_t
{
    ECmdGetInfo = 0x00,
    ECmdExitUserProgram = 0x01,
    ECmdReadFlashId = 0x02,
    ECmdEraseChip = 0x03,
    ECmdReadFlash = 0x04,
    ECmdWriteFlash = 0x05,
    ECmdBlankCheck = 0x08,
    ECmdClearUserProgram = 0x81,
    ECmdLoadUserProgram = 0x82,
    ECmdVerifyUserProgram = 0x83,
    ECmdStartUserProgram = 0x84,
};

// The wire frame, the same in both directions.
struct TPacketFrame
{
    uint8_t soh;       // always 0x01
    uint8_t crc;       // CRC-8 from 0x55 over the two length bytes and the payload
    uint8_t length[2]; // payload length, big-endian
    uint8_t payload[1276];
};
// The frame goes out as the struct's bytes.
static_assert(offsetof(TPacketFrame, crc) == 1 && offsetof(TPacketFrame, length) == 2 &&
                  offsetof(TPacketFrame, payload) == 4 && sizeof(TPacketFrame) == 1280,
              "TPacketFrame is the wire layout");

// Header of a device-side image file; multi-byte fields are big-endian on disk.
struct TImageHeader
{
    char signature[3]; // "ZIV"
    uint8_t variant;
    uint8_t dataSize[4];
    uint8_t checkValue[4];
    uint8_t crc[4];
};

// Driver of the ZIV-R31. Every operation that can fail returns -1 and leaves
// its text in iLastError; on success it returns 0, a length, an id or 1.
class CProgrammer : public QObject
{
    Q_OBJECT

public:
    static constexpr int KPacketMax = 1280;
    static constexpr int KCommandMax = KPacketMax - 4;
    static constexpr int KImageMax = 8192;
    static constexpr uint32_t KFlashBlock = 1024;
    static constexpr uint32_t KImageBlock = 512;

    explicit CProgrammer(QObject* parent = nullptr);
    ~CProgrammer() override;

    // Opens portName at 115200 8N1 without flow control; 0 or -1.
    int open(const QString& portName);
    // Forgets the base-system identity and closes the port.
    void close();
    // Frames and writes one command, then receives one answer into rsp; its payload length, or -1.
    int sendCommand(const uint8_t* payload, int32_t len, uint8_t* rsp, int32_t rspMax, uint32_t timeoutMs);

    // Loads and checks a device-side image (resource or file path); 1 or -1.
    int loadImageFile(const QString& path);

    // Asks a running user program to hand back to the base system; never fails.
    void exitUserProgram(bool wait);
    // Identifies the base system; 0 or -1.
    int getBaseSystemInfo();
    // Clears, uploads, verifies and starts the loaded image; 0 or -1.
    int loadUserProgram();
    // Identifies the started user program; 0 or -1.
    int getUserProgramInfo();

    // The chip's 24-bit JEDEC id, or -1.
    int readFlashId();
    // Reads the chip's first size bytes into dst; 0 or -1.
    int readFlash(uint8_t* dst, uint32_t size);
    // 0 when the chip's first size bytes equal src, else -1.
    int verifyFlash(const uint8_t* src, uint32_t size);
    // Writes size bytes of src from address 0; 0 or -1.
    int writeFlash(const uint8_t* src, uint32_t size);
    // Erases the whole chip within eraseTime seconds plus a margin; 0 or -1.
    int eraseFlash(uint32_t eraseTime);
    // 0 when the chip's first size bytes are blank, else -1.
    int blankCheckFlash(uint32_t size);

signals:
    void updateProgress(int aValue);

private:
    int receivePacket(uint8_t* rsp, int32_t rspMax);
    int command(int32_t len, uint32_t timeoutMs);
    // One read command at addr; on success the block is in iRxBuffer from byte 2 on.
    int readBlock(uint32_t addr);
    void progressStep(uint32_t addr, uint32_t size);

public:
    char iBaseSystemName[16];
    uint16_t iBaseSystemVersion;
    char iUserProgramName[16];
    uint16_t iUserProgramVersion;
    uint8_t iSerialNumber[16];
    bool iBaseSystemInfoValid;
    QString iLastError;

private:
    QSerialPort iPort;
    uint8_t iTxBuffer[KPacketMax];
    uint8_t iRxBuffer[KPacketMax];
    uint32_t iRxTimeout;

public:
    uint8_t iImage[KImageMax];
    uint16_t iImageCheck;
    uint32_t iImageSize;
};

#endif
