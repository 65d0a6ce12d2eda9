#ifndef ZIV_TESTS_SIMPROGRAMMER_H
#define ZIV_TESTS_SIMPROGRAMMER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

// A simulated ZIV-R31 on a pseudo-terminal. The code under test opens
// portName() with its real QSerialPort; the device serves the master side from
// a process of its own (ziv_simserver), as a real programmer is a device of its
// own, so nothing the test's process does to its memory can hold it off. This
// object is the test's handle on it: each call is a request to that process.
//
// Each complete frame the host sends is recorded. It is then answered by the
// next scripted reply, if one is queued, or else by the device model: a base
// system, a user program that it uploads and starts, and a flash chip.
//
// Once it serves, the device touches no fresh memory, as a page fault can hold
// it off for longer than the host waits for an answer. So it keeps only the
// first 131072 commands, 2 MiB of their payloads and 64 KiB of the bytes
// received (counts go on); asking for more than was kept ends the test program.
class CSimProgrammer
{
public:
    // Ways an answer can go wrong.
    enum class Fault
    {
        Silence,   // no answer at all
        WrongEcho, // first answer byte is not the command code
        Refuse,    // status byte 0
        Short,     // the answer lacks its last byte
        BadCrc,    // the frame's CRC byte is wrong
        Vanish,    // no answer: the device goes away (see goAway)
    };

    // Device mode: the resident base system, or a started user program.
    enum class Mode
    {
        BaseSystem,
        UserProgram
    };

    // One piece of a scripted reply: wait pauseMs, then write bytes in one write;
    // with goAway, the device then goes away (see goAway()).
    struct TChunk
    {
        QByteArray bytes;
        int pauseMs = 0;
        bool goAway = false;
    };

    // One command as the device received it.
    struct TRecord
    {
        uint8_t code = 0;
        int length = 0;       // payload length
        uint32_t address = 0; // bytes 1-4 big-endian when the payload has them, else 0
        QByteArray payload;
        bool crcOk = true; // a frame with a bad CRC is recorded but not answered
    };

    // Returns once the device serves its port.
    CSimProgrammer();
    ~CSimProgrammer();
    CSimProgrammer(const CSimProgrammer&) = delete;
    CSimProgrammer& operator=(const CSimProgrammer&) = delete;

    // Path of the pty's slave side, for CProgrammer::open.
    QString portName() const;

    // --- frames ---
    // A valid frame around payload.
    static QByteArray frame(const QByteArray& payload);
    // A frame with a given CRC byte and length field, for malformed answers.
    static QByteArray rawFrame(uint8_t crc, uint16_t length, const QByteArray& payload);
    // The frame CRC-8 (from 0x55) over a length field and payload.
    static uint8_t frameCrc(uint16_t length, const QByteArray& payload);

    // --- scripted traffic ---
    // Queues a reply that answers the next received frame instead of the model.
    void queueReply(const QList<TChunk>& chunks);
    void queueReply(const QByteArray& bytes) { queueReply(QList<TChunk>{{bytes, 0}}); }
    // Writes bytes now, unasked (e.g. stale bytes before a command).
    void sendRaw(const QByteArray& bytes);
    // Answer with the model when no reply is queued (default on); off means silence.
    void setModelEnabled(bool enabled);
    // Every byte received so far, in order, framed or not (at most 64 KiB kept).
    QByteArray received() const;
    // Blocks until at least n bytes were received or timeoutMs passed; true if they were.
    bool waitForReceived(int n, int timeoutMs = 5000) const;

    // --- device model ---
    void setMode(Mode mode);
    Mode mode() const;
    // Identity the base system reports: 16 raw name bytes (zero-padded), version, 16 serial bytes.
    void setBaseSystemInfo(const QByteArray& name, uint16_t version, const QByteArray& serial);
    // Identity the started user program reports.
    void setUserProgramInfo(const QByteArray& name, uint16_t version);
    // The image the base system accepts at verify: its payload bytes and check value. Unset, any upload verifies.
    void setExpectedImage(const QByteArray& image, uint16_t check);
    // The uploaded image bytes (as loaded by 0x82 commands since the last clear).
    QByteArray uploadedImage() const;
    // Chip in the socket: JEDEC id and capacity in bytes; contents become all 0xFF.
    void setFlash(uint32_t jedecId, uint32_t size);
    void setFlashContents(const QByteArray& contents);
    QByteArray flashContents() const;

    // --- fault injection ---
    // The next command with this code (and, with address given, at this address) fails so; once each.
    void failNext(uint8_t code, Fault fault);
    void failNext(uint8_t code, uint32_t address, Fault fault);
    // The n-th command with this code from now on (1 = the next) fails so; once.
    void failNth(uint8_t code, int n, Fault fault);
    // Every command with this code fails so, for as long as the simulator lives.
    void failAlways(uint8_t code, Fault fault);
    // From now on bytes go out every periodMs (0: as fast as the port takes them) besides
    // the answers, paused only during a scripted pause; empty bytes stop the stream.
    void setStream(const QByteArray& bytes, int periodMs);
    // The device goes away as an unplugged one does: both ends of its pty are closed and
    // it answers nothing more. Returns once they are closed.
    void goAway();
    // True once the device has gone away, by goAway() or a Vanish fault.
    bool hasGoneAway() const;

    // --- what the device saw ---
    // Every command with its payload (payloads of at most 2 MiB in all kept).
    QList<TRecord> commands() const;
    // The codes of every command (at most 131072 kept).
    QList<uint8_t> commandCodes() const;
    int commandCount() const;
    // Blocks until at least n commands were received or timeoutMs passed; true if they were.
    bool waitForCommands(int n, int timeoutMs = 5000) const;
    // Forgets recorded commands and bytes.
    void clearRecords();

private:
    struct TState;
    std::unique_ptr<TState> d;
};

#endif
