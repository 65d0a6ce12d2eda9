/*
 * Drives the programmer over a serial port: each command goes out as a frame of start byte, CRC-8,
 * big-endian length and payload, and one answer frame comes back, reassembled byte by byte by
 * receivePacket. Operations build their payload in iTxBuffer and run it through command, which
 * clears iRxBuffer and calls sendCommand. checkAnswer then judges the answer, and any failure text
 * is left in iLastError. The port must be opened first, and the user-program steps need an image
 * loaded by loadImageFile. Long flash operations report their progress through updateProgress.
 */
#include "link/programmer.h"

#include "link/bytepack.h"
#include "link/crc.h"
#include "link/sleep.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Start byte of every frame; the receiver hunts for it before taking the CRC and length.
constexpr uint8_t KSoh = 0x01;
constexpr uint8_t KFrameCrcStart = 0x55;
// No receive waits less than this many milliseconds, whatever time-out the caller asks for.
constexpr uint32_t KRxTimeoutFloor = 50;
// Start value of the image file's CRC-32; the result is compared with the header as computed, with
// no final inversion.
constexpr uint32_t KImageCrcStart = 0x5555AAAA;
// The name a base system must report; a user program that reports it is refused.
constexpr char KProductName[] = "ZIV-R31";

// Receive time-outs of the commands, in milliseconds.
constexpr uint32_t KTimeoutShort = 100;
// One write block gets ten seconds to answer.
constexpr uint32_t KTimeoutWriteBlock = 10000;
// A blank check covers the whole range in one command, so it gets the longest wait.
constexpr uint32_t KTimeoutBlankCheck = 250000;

// Minimum answer lengths.
constexpr int KInfoAnswer = 35;
// Code and status byte: the shortest answer any checked command accepts.
constexpr int KStatusAnswer = 2;
constexpr int KIdAnswer = 6;
// A read answer must hold at least this much; the block itself starts at byte 2.
constexpr int KReadAnswer = 1028;

// The last look past a deadline takes at most about what a serial driver holds, so a
// port that keeps talking cannot stretch it.
constexpr int KLastLookMax = 4096;

// A port that has gone away (unplugged, hung up) shows it only through its error state:
// its reads then bring no bytes and no negative count. Which of these errors it reports
// depends on what the system left behind.
bool portLost(const QSerialPort& port)
{
    const QSerialPort::SerialPortError error = port.error();
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError || error == QSerialPort::WriteError;
}

// The frame's CRC-8: over the two length bytes, then the payload.
uint8_t frameCrc(const uint8_t* lengthBytes, const uint8_t* payload, uint32_t len)
{
    // The inner call folds the two length bytes in from 0x55 and the outer one continues over the
    // payload, so both directions compute the byte the same way.
    return CCrc::instance()->crc8Update(CCrc::instance()->crc8Update(KFrameCrcStart, lengthBytes, 2), payload, len);
}

QString formatAddress(const char* format, uint32_t addr)
{
    // The cast matches the %lX conversions of the formats passed in.
    return QString::asprintf(format, static_cast<unsigned long>(addr));
}

} // namespace

CProgrammer::CProgrammer(QObject* parent)
    : QObject(parent), iBaseSystemVersion(0), iUserProgramVersion(0), iBaseSystemInfoValid(false),
      iRxTimeout(KRxTimeoutFloor), iImageCheck(0xFFFF), iImageSize(0)
{
    std::memset(iBaseSystemName, 0, sizeof iBaseSystemName);
    std::memset(iUserProgramName, 0, sizeof iUserProgramName);
    // The serial number reads as all 0xFF until getBaseSystemInfo fills it.
    std::memset(iSerialNumber, 0xFF, sizeof iSerialNumber);
    // An upload before any image loaded must send no blocks, never stale memory.
    std::memset(iImage, 0xFF, sizeof iImage);
}

CProgrammer::~CProgrammer()
{
    iPort.close();
}

int CProgrammer::open(const QString& portName)
{
    iPort.setPortName(portName);
    // Each setting runs only if the previous one succeeded; the first failure stops the chain, and
    // its port error becomes the message.
    if (!iPort.open(QIODevice::ReadWrite) || !iPort.setBaudRate(115200) || !iPort.setDataBits(QSerialPort::Data8) ||
        !iPort.setParity(QSerialPort::NoParity) || !iPort.setStopBits(QSerialPort::OneStop) ||
        !iPort.setFlowControl(QSerialPort::NoFlowControl)) {
        iLastError = portName + QStringLiteral(" ERROR: ") + iPort.errorString();
        return -1;
    }
    // Pushes out anything pending before the first command.
    iPort.flush();
    return 0;
}

void CProgrammer::close()
{
    std::memset(iBaseSystemName, 0, sizeof iBaseSystemName);
    iBaseSystemVersion = 0;
    iPort.close();
}

int CProgrammer::sendCommand(const uint8_t* payload, int32_t len, uint8_t* rsp, int32_t rspMax, uint32_t timeoutMs)
{
    // A closed port fails without setting iLastError.
    if (!iPort.isOpen())
        return -1;
    // The payload must fit the frame: 1280 minus the four header bytes, which is 1276.
    if (len > KCommandMax) {
        iLastError = QStringLiteral("CProgrammer ERROR: Command too large.");
        return -1;
    }
    // Stored for receivePacket: a 20 ms request becomes 50, and a 100 ms one stays 100.
    iRxTimeout = std::max(timeoutMs, KRxTimeoutFloor);

    TPacketFrame frame;
    frame.soh = KSoh;
    frame.length[0] = static_cast<uint8_t>(len >> 8);
    frame.length[1] = static_cast<uint8_t>(len & 0xFF);
    std::memcpy(frame.payload, payload, static_cast<size_t>(len));
    // Example: len 1 with payload 0x00 gives the bytes 01, crc, 00, 01, 00, which is len plus
    // four.
    frame.crc = frameCrc(frame.length, frame.payload, static_cast<uint32_t>(len));

    // Only what this command meets on the port counts.
    iPort.clearError();
    // Only the header and len payload bytes leave, not the whole struct.
    iPort.write(reinterpret_cast<const char*>(&frame), len + 4);
    // The time-out counts from the moment the command has left: a host kept off the
    // CPU before its first poll must not use up the device's time. Bounded, so that a
    // port that takes nothing cannot hold the command.
    QElapsedTimer timer;
    timer.start();
    while (iPort.bytesToWrite() > 0 && !portLost(iPort)) {
        const qint64 left = static_cast<qint64>(iRxTimeout) - timer.elapsed();
        if (left <= 0)
            break;
        // Waits at most the time left, clamped to int for the Qt call.
        iPort.waitForBytesWritten(static_cast<int>(std::min<qint64>(left, std::numeric_limits<int>::max())));
    }
    // The receive starts its own timer, so iRxTimeout applies afresh to the answer.
    return receivePacket(rsp, rspMax);
}

int CProgrammer::receivePacket(uint8_t* rsp, int32_t rspMax)
{
    // Wire order is start byte, CRC, length high, length low, then payload; EDiscard swallows
    // everything after an overflow.
    enum
    {
        EHunt,
        ECrc,
        ELengthHigh,
        ELengthLow,
        EPayload,
        EDiscard
    } state = EHunt;
    uint8_t rxCrc = 0;
    int32_t length = 0;
    int32_t count = 0;
    // The frame is assembled here, so rsp is written only with a frame that passed its CRC.
    uint8_t payload[KPacketMax];

    QElapsedTimer timer;
    timer.start();
    // Bytes the last look past the deadline may still take; negative until the deadline.
    int lookLeft = -1;
    for (;;) {
        // Once the elapsed time reaches iRxTimeout, the last look begins with a budget of
        // KLastLookMax bytes.
        if (lookLeft < 0 && static_cast<uint64_t>(timer.elapsed()) >= iRxTimeout)
            lookLeft = KLastLookMax;
        // A zero wait polls the port without blocking.
        iPort.waitForReadyRead(0);
        uint8_t chunk[64];
        const qint64 n = iPort.read(reinterpret_cast<char*>(chunk), sizeof chunk);
        // A port that has gone away ends the receive once its bytes are used up.
        if (n < 0 || (n == 0 && portLost(iPort))) {
            iLastError = iPort.portName() + QStringLiteral(" ERROR: ") + iPort.errorString();
            return -1;
        }

        // Only bytes of the frame in progress show that the device is answering;
        // bytes skipped while hunting or discarded after an overflow do not.
        bool frameBytes = false;
        for (qint64 i = 0; i < n; ++i) {
            const uint8_t b = chunk[i];
            switch (state) {
            case EHunt:
                // Any byte other than 0x01 between frames is skipped; a start byte resets the
                // count and the length.
                if (b == KSoh) {
                    count = 0;
                    length = 0;
                    state = ECrc;
                }
                break;
            case ECrc:
                rxCrc = b;
                state = ELengthHigh;
                break;
            case ELengthHigh:
                length = b << 8;
                state = ELengthLow;
                break;
            case ELengthLow:
                length |= b;
                // A zero length is refused at once, with no wait for a payload.
                if (length == 0) {
                    iLastError = QStringLiteral("CProgrammer ERROR: Contentless package.");
                    return -1;
                }
                state = EPayload;
                break;
            case EPayload:
                // A payload longer than KPacketMax cannot be stored, so the frame is abandoned and
                // later bytes are ignored.
                if (count == KPacketMax) {
                    iLastError = QStringLiteral("CProgrammer ERROR: Rx overflow.");
                    state = EDiscard;
                    break;
                }
                payload[count++] = b;
                if (count == length) {
                    const uint8_t lengthBytes[2] = {static_cast<uint8_t>(length >> 8),
                                                    static_cast<uint8_t>(length & 0xFF)};
                    // The CRC is recomputed over the length bytes and the payload, then compared
                    // with the byte that followed the start byte.
                    if (frameCrc(lengthBytes, payload, static_cast<uint32_t>(count)) != rxCrc) {
                        iLastError = QStringLiteral("CProgrammer ERROR: Rx CRC Error.");
                        return -1;
                    }
                    // Checked only after the CRC, so a damaged frame reports the CRC error first.
                    if (rspMax < length) {
                        iLastError = QStringLiteral("CProgrammer ERROR: Rx package too large.");
                        return -1;
                    }
                    std::memcpy(rsp, payload, static_cast<size_t>(length));
                    return length;
                }
                break;
            case EDiscard:
                break;
            }
            // A byte counts once the state machine is inside a frame, including the start byte
            // that opened it.
            frameBytes = frameBytes || (state != EHunt && state != EDiscard);
        }
        if (frameBytes) {
            // The deadline is an idle limit: each chunk that carries frame bytes grants a fresh
            // iRxTimeout.
            timer.restart();
            lookLeft = -1;
        } else if (lookLeft >= 0) {
            // Past the deadline, bytes already waiting may still finish the frame;
            // the time-out stands only when the port has nothing more for it.
            lookLeft -= static_cast<int>(n);
            // Example: past the deadline, a chunk of 64 noise bytes leaves 4032; an empty read or
            // a spent budget ends the receive with the time-out.
            if (n == 0 || lookLeft <= 0) {
                iLastError = QStringLiteral("CProgrammer ERROR: Rx timeout.");
                return -1;
            }
        }
    }
}

int CProgrammer::loadImageFile(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        iLastError = QStringLiteral("Fail to load image file. %1 not found.").arg(path);
        return -1;
    }
    // The old image is wiped before any check, so a failed load leaves size 0 and check 0xFFFF and
    // nothing to upload.
    std::memset(iImage, 0xFF, sizeof iImage);
    iImageSize = 0;
    iImageCheck = 0xFFFF;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        iLastError = QStringLiteral("Fail to load image file. %1.").arg(file.errorString());
        return -1;
    }
    TImageHeader header;
    static_assert(sizeof header == 16, "the image header is 16 bytes on disk");
    // Reads the header raw, relying on its 16-byte layout of single bytes.
    if (file.read(reinterpret_cast<char*>(&header), sizeof header) != sizeof header) {
        iLastError = QStringLiteral("Fail to load image file. Invalid header size.");
        return -1;
    }
    if (std::memcmp(header.signature, "ZIV", 3) != 0) {
        iLastError = QStringLiteral("Fail to load image file. Invalid header signature.");
        return -1;
    }
    const uint32_t dataSize = getU32BE(header.dataSize);
    const uint32_t checkValue = getU32BE(header.checkValue);
    const uint32_t crc = getU32BE(header.crc);

    // Takes the rest of the file, at most KImageMax bytes; the CRC runs over all of them, not only
    // dataSize.
    const qint64 read = file.read(reinterpret_cast<char*>(iImage), sizeof iImage);
    const uint32_t n = read > 0 ? static_cast<uint32_t>(read) : 0;
    if (CCrc::instance()->crc32Update(KImageCrcStart, iImage, n) != crc) {
        iLastError = QStringLiteral("Fail to load image file. Invalid header CRC.");
        return -1;
    }
    // The declared size must lie within what was read and be whole 512-byte blocks: 2048 passes as
    // four blocks, while 2000 fails.
    if (dataSize > n || dataSize % KImageBlock != 0) {
        iLastError = QStringLiteral("Fail to load image file. Invalid data size.");
        return -1;
    }
    iImageSize = dataSize;
    // Only the low 16 bits of the check value are kept; the verify and start commands send them.
    iImageCheck = static_cast<uint16_t>(checkValue & 0xFFFF);
    return 1;
}

int CProgrammer::command(int32_t len, uint32_t timeoutMs)
{
    // Zeroed first, so fields beyond a short answer read as zero and not as a previous answer.
    std::memset(iRxBuffer, 0, sizeof iRxBuffer);
    return sendCommand(iTxBuffer, len, iRxBuffer, KPacketMax, timeoutMs);
}

void CProgrammer::exitUserProgram(bool wait)
{
    if (!iPort.isOpen()) {
        iLastError = QStringLiteral("Port not open.");
        return;
    }
    // The answer and any failure are ignored; the user-program identity is cleared below in every
    // case.
    command(putU8(iTxBuffer, ECmdExitUserProgram), KTimeoutShort);
    if (wait)
        sleepMilliseconds(500);
    std::memset(iUserProgramName, 0, sizeof iUserProgramName);
    iUserProgramVersion = 0;
    iPort.flush();
}

int CProgrammer::getBaseSystemInfo()
{
    iBaseSystemInfoValid = false;
    if (!iPort.isOpen()) {
        iLastError = QStringLiteral("Port not open.");
        return -1;
    }
    // A 35-byte answer: the code, 16 name bytes from byte 1, the version at bytes 17 and 18, and
    // 16 serial bytes from byte 19.
    if (command(putU8(iTxBuffer, ECmdGetInfo), KTimeoutShort) < KInfoAnswer) {
        iLastError = QStringLiteral("Fail to get BaseSystem info. Invalid Response.");
        return -1;
    }
    // copyString forces byte 15 to zero, so the name ends in a terminator even if the device
    // filled all 16 bytes.
    copyString(iBaseSystemName, iRxBuffer + 1, sizeof iBaseSystemName);
    iBaseSystemVersion = getU16BE(iRxBuffer + 17);
    std::memcpy(iSerialNumber, iRxBuffer + 19, sizeof iSerialNumber);
    // Anything but the exact product name leaves the base-system identity cleared and not valid.
    if (std::strcmp(iBaseSystemName, KProductName) != 0) {
        iLastError = QStringLiteral("Invalid programmer.");
        std::memset(iBaseSystemName, 0, sizeof iBaseSystemName);
        iBaseSystemVersion = 0;
        return -1;
    }
    iBaseSystemInfoValid = true;
    return 0;
}

namespace {

// The answer rule: long enough, the echoed code, then status 1.
// Returns the text of the first test that fails, or null when the answer is accepted.
const char* checkAnswer(int n, int minimum, const uint8_t* rsp, uint8_t code, const char* invalid, const char* refused)
{
    // A failed command returns -1, which always fails the length test.
    if (n < minimum || rsp[0] != code)
        return invalid;
    if (rsp[1] != 1)
        return refused;
    return nullptr;
}

} // namespace

int CProgrammer::loadUserProgram()
{
    if (!iPort.isOpen()) {
        iLastError = QStringLiteral("Port not open.");
        return -1;
    }
    // Each later stage runs only while failure is null, so the text of the first failing stage is
    // the one kept.
    const char* failure = checkAnswer(command(putU8(iTxBuffer, ECmdClearUserProgram), KTimeoutShort), KStatusAnswer,
                                      iRxBuffer, ECmdClearUserProgram, "Fail to clear user program. Invalid Response.",
                                      "Unable to clear user program.");
    // Example: a 2048-byte image goes out as four 517-byte commands (code, big-endian offset, 512
    // image bytes) at offsets 0, 512, 1024 and 1536.
    for (uint32_t offset = 0; !failure && offset < iImageSize; offset += KImageBlock) {
        int len = putU8(iTxBuffer, ECmdLoadUserProgram);
        len += putU32BE(iTxBuffer + len, offset);
        std::memcpy(iTxBuffer + len, iImage + offset, KImageBlock);
        len += KImageBlock;
        failure = checkAnswer(command(len, KTimeoutShort), KStatusAnswer, iRxBuffer, ECmdLoadUserProgram,
                              "Fail to load user program. Invalid Response.", "Unable to load user program.");
    }
    if (!failure) {
        int len = putU8(iTxBuffer, ECmdVerifyUserProgram);
        // The verify and start commands both carry the image's 16-bit check value.
        len += putU16BE(iTxBuffer + len, iImageCheck);
        failure = checkAnswer(command(len, KTimeoutShort), KStatusAnswer, iRxBuffer, ECmdVerifyUserProgram,
                              "Fail to verify user program. Invalid Response.", "Invalid user program loaded.");
    }
    if (!failure) {
        int len = putU8(iTxBuffer, ECmdStartUserProgram);
        len += putU16BE(iTxBuffer + len, iImageCheck);
        failure = checkAnswer(command(len, KTimeoutShort), KStatusAnswer, iRxBuffer, ECmdStartUserProgram,
                              "Fail to start user program. Invalid Response.", "Unable to start user program.");
    }
    if (failure) {
        iLastError = QString::fromLatin1(failure);
        return -1;
    }
    return 0;
}

int CProgrammer::getUserProgramInfo()
{
    if (!iPort.isOpen()) {
        iLastError = QStringLiteral("Port not open.");
        return -1;
    }
    // Same answer layout as the base-system info.
    if (command(putU8(iTxBuffer, ECmdGetInfo), KTimeoutShort) < KInfoAnswer) {
        iLastError = QStringLiteral("Fail to get user program info. Invalid Response.");
        return -1;
    }
    copyString(iUserProgramName, iRxBuffer + 1, sizeof iUserProgramName);
    iUserProgramVersion = getU16BE(iRxBuffer + 17);
    // The compare includes the terminator, so only a name exactly equal to the base system's is
    // refused.
    if (std::memcmp(iUserProgramName, KProductName, sizeof KProductName) == 0) {
        iLastError = QStringLiteral("Invalid User Program.");
        std::memset(iUserProgramName, 0, sizeof iUserProgramName);
        iUserProgramVersion = 0;
        return -1;
    }
    return 0;
}

int CProgrammer::readFlashId()
{
    const char* failure =
        checkAnswer(command(putU8(iTxBuffer, ECmdReadFlashId), KTimeoutShort), KIdAnswer, iRxBuffer, ECmdReadFlashId,
                    "Fail to get FLASH info. Invalid Response.", "Unable to get FLASH info.");
    if (failure) {
        iLastError = QString::fromLatin1(failure);
        return -1;
    }
    // The id is bytes 2 to 4, high byte first: 0x12 0x34 0x56 give 0x123456.
    return (iRxBuffer[2] << 16) | (iRxBuffer[3] << 8) | iRxBuffer[4];
}

void CProgrammer::progressStep(uint32_t addr, uint32_t size)
{
    // Reports only at 64 KiB boundaries: addr 0x10000 of a 0x40000-byte chip emits 25, rounded to
    // the nearest percent.
    if ((addr & 0xFFFF) == 0)
        emit updateProgress(static_cast<int>(static_cast<double>(addr) / size * 100 + 0.5));
}

int CProgrammer::readBlock(uint32_t addr)
{
    int len = putU8(iTxBuffer, ECmdReadFlash);
    len += putU32BE(iTxBuffer + len, addr);
    const char* failure =
        checkAnswer(command(len, KTimeoutShort), KReadAnswer, iRxBuffer, ECmdReadFlash,
                    "Fail to read FLASH. Invalid Response at 0x%08lX.", "Unable to read FLASH. Address 0x%08lX.");
    if (failure) {
        iLastError = formatAddress(failure, addr);
        return -1;
    }
    return 0;
}

int CProgrammer::readFlash(uint8_t* dst, uint32_t size)
{
    // Example: size 2500 reads blocks at 0, 1024 and 2048, copying 1024, 1024 and 452 bytes.
    for (uint32_t addr = 0; addr < size; addr += KFlashBlock) {
        if (readBlock(addr) < 0)
            return -1;
        std::memcpy(dst + addr, iRxBuffer + 2, std::min(size - addr, KFlashBlock));
        progressStep(addr, size);
    }
    return 0;
}

int CProgrammer::verifyFlash(const uint8_t* src, uint32_t size)
{
    for (uint32_t addr = 0; addr < size; addr += KFlashBlock) {
        if (readBlock(addr) < 0)
            return -1;
        const uint32_t n = std::min(size - addr, KFlashBlock);
        const uint8_t* chip = iRxBuffer + 2;
        // Finds the first differing byte within this block only.
        const auto diff = std::mismatch(chip, chip + n, src + addr);
        if (diff.first != chip + n) {
            // The address is the block's plus the offset: a difference 5 bytes into block 0x400
            // reports 0x000405.
            iLastError = formatAddress("Verify error at 0x%06lX.", addr + static_cast<uint32_t>(diff.first - chip));
            return -1;
        }
        progressStep(addr, size);
    }
    return 0;
}

int CProgrammer::writeFlash(const uint8_t* src, uint32_t size)
{
    for (uint32_t addr = 0; addr < size; addr += KFlashBlock) {
        int len = putU8(iTxBuffer, ECmdWriteFlash);
        len += putU32BE(iTxBuffer + len, addr);
        const uint32_t n = std::min(size - addr, KFlashBlock);
        std::memcpy(iTxBuffer + len, src + addr, n);
        // A short last block is padded with 0xFF, so every command carries a full 1024 bytes, 1029
        // bytes in all.
        std::memset(iTxBuffer + len + n, 0xFF, KFlashBlock - n);
        len += KFlashBlock;
        const char* failure =
            checkAnswer(command(len, KTimeoutWriteBlock), KStatusAnswer, iRxBuffer, ECmdWriteFlash,
                        "Fail to write FLASH. Invalid Response at 0x%08lX.", "Unable to write FLASH. Address 0x%08lX.");
        if (failure) {
            iLastError = formatAddress(failure, addr);
            return -1;
        }
        progressStep(addr, size);
    }
    return 0;
}

int CProgrammer::eraseFlash(uint32_t eraseTime)
{
    // In milliseconds: an eraseTime of 30 seconds gives 40000, which is sent to the device and
    // also used as the receive time-out.
    const uint32_t budget = eraseTime * 1000 + 10000;
    int len = putU8(iTxBuffer, ECmdEraseChip);
    len += putU32BE(iTxBuffer + len, budget);
    const char* failure = checkAnswer(command(len, budget), KStatusAnswer, iRxBuffer, ECmdEraseChip,
                                      "Fail to erase FLASH. Invalid Response.", "Unable to erase FLASH.");
    if (failure) {
        iLastError = QString::fromLatin1(failure);
        return -1;
    }
    return 0;
}

int CProgrammer::blankCheckFlash(uint32_t size)
{
    // Size 0 succeeds without sending a command.
    if (size == 0)
        return 0;
    int len = putU8(iTxBuffer, ECmdBlankCheck);
    // The checked range starts at address 0 and is size bytes long.
    len += putU32BE(iTxBuffer + len, 0);
    len += putU32BE(iTxBuffer + len, size);
    const char* failure = checkAnswer(command(len, KTimeoutBlankCheck), KStatusAnswer, iRxBuffer, ECmdBlankCheck,
                                      "Fail to blank check FLASH. Invalid Response.", "FLASH in not blank.");
    if (failure) {
        iLastError = QString::fromLatin1(failure);
        return -1;
    }
    return 0;
}
