#ifndef ZIV_TESTS_SIMWIRE_H
#define ZIV_TESTS_SIMWIRE_H

// What the simulated programmer's two halves say to each other: the test's
// side (CSimProgrammer) asks, the device's process answers. Each message is
// a 32-bit length and a QDataStream body; a request starts with its ESimOp,
// an answer with its ESimStatus.

#include "link/crc.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>

#include "tests/support/simprogrammer.h"

namespace ziv_simwire {

// The descriptor on which the device's process finds its control socket.
constexpr int KControlFd = 3;

enum class ESimOp : quint8
{
    Ready, // the device's first word: it serves; carries the port name
    QueueReply,
    SendRaw,
    SetModelEnabled,
    Received,
    WaitForReceived,
    SetMode,
    GetMode,
    SetBaseSystemInfo,
    SetUserProgramInfo,
    SetExpectedImage,
    UploadedImage,
    SetFlash,
    SetFlashContents,
    FlashContents,
    AddFault,
    SetStream,
    GoAway,
    HasGoneAway,
    Commands,
    CommandCodes,
    CommandCount,
    WaitForCommands,
    ClearRecords,
    Quit,
};

enum class ESimStatus : quint8
{
    Ok,
    Fatal, // a message follows: the test asked for what the device did not keep
};

constexpr QDataStream::Version KStreamVersion = QDataStream::Qt_5_15;

// The frame CRC-8 (from 0x55) over a length field and payload.
inline uint8_t frameCrc(uint16_t length, const char* payload, int size)
{
    const uint8_t lengthBytes[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    const uint8_t crc = CCrc::instance()->crc8Update(0x55, lengthBytes, 2);
    return CCrc::instance()->crc8Update(crc, payload, static_cast<uint32_t>(size));
}

// Runs one send or recv after another until size bytes have gone through;
// false once the peer has gone.
template <typename Byte, typename Io> bool transferAll(Byte* bytes, size_t size, Io io)
{
    while (size > 0) {
        const ssize_t n = io(bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool sendAll(int fd, const char* bytes, size_t size)
{
    // No SIGPIPE: a peer that has gone is a failed call, not a killed process.
    return transferAll(bytes, size, [fd](const char* b, size_t n) { return ::send(fd, b, n, MSG_NOSIGNAL); });
}

inline bool receiveAll(int fd, char* bytes, size_t size)
{
    return transferAll(bytes, size, [fd](char* b, size_t n) { return ::recv(fd, b, n, 0); });
}

inline bool sendMessage(int fd, const QByteArray& body)
{
    const auto size = static_cast<quint32>(body.size());
    return sendAll(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
           sendAll(fd, body.constData(), static_cast<size_t>(body.size()));
}

inline bool receiveMessage(int fd, QByteArray& body)
{
    quint32 size = 0;
    if (!receiveAll(fd, reinterpret_cast<char*>(&size), sizeof size))
        return false;
    body.resize(static_cast<int>(size));
    return receiveAll(fd, body.data(), size);
}

// A message body built from values in order.
template <typename... T> QByteArray pack(const T&... values)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(KStreamVersion);
    (stream << ... << values);
    return out;
}

} // namespace ziv_simwire

inline QDataStream& operator<<(QDataStream& s, const CSimProgrammer::TChunk& c)
{
    return s << c.bytes << qint32(c.pauseMs) << c.goAway;
}
inline QDataStream& operator>>(QDataStream& s, CSimProgrammer::TChunk& c)
{
    qint32 pause = 0;
    s >> c.bytes >> pause >> c.goAway;
    c.pauseMs = pause;
    return s;
}
inline QDataStream& operator<<(QDataStream& s, const CSimProgrammer::TRecord& r)
{
    return s << quint8(r.code) << qint32(r.length) << quint32(r.address) << r.payload << r.crcOk;
}
inline QDataStream& operator>>(QDataStream& s, CSimProgrammer::TRecord& r)
{
    quint8 code = 0;
    qint32 length = 0;
    quint32 address = 0;
    s >> code >> length >> address >> r.payload >> r.crcOk;
    r.code = code;
    r.length = length;
    r.address = address;
    return s;
}

#endif
