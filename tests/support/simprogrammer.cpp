/*
 * Gives a test a handle on the simulated device, which runs as a separate process. The constructor
 * spawns the ZIV_SIMSERVER program with one end of a Unix socket pair on KControlFd, then waits
 * for its Ready message, which carries the pty's name. Each public method packs an ESimOp code and
 * its arguments into one request. TState::call sends the request and waits for its answer under a
 * mutex, so one request is answered before the next goes out. ask decodes the value after the
 * answer's status byte, and tell discards it. The frame helpers build bytes locally without the
 * server. The destructor sends Quit and reaps the child.
 */
#include "tests/support/simprogrammer.h"

#include "tests/support/simwire.h"

#include <QDataStream>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ziv_simwire;

// Private state behind the d pointer: the server's pid, the test's end of the control socket, and
// the port name the server announced.
struct CSimProgrammer::TState
{
    // Stays -1 unless posix_spawn succeeds; the destructor and the constructor's failure path wait
    // on it.
    pid_t pid = -1;
    // The test's end of the socket pair; closing it ends the server's request loop.
    int control = -1;
    QString portName;
    // One request at a time on the control socket.
    mutable std::mutex mutex;

    // The device's answer to a request, after its status; a device that has gone
    // or refuses (it did not keep what was asked for) ends the test program.
    QByteArray call(const QByteArray& request) const;
    // The server answers with ok(value), so each answer is a status byte followed by the op's
    // value. The type T must therefore be the one the server packs for that op, read with the same
    // stream version.
    template <typename T> T ask(const QByteArray& request) const
    {
        // call has already turned a lost peer or a non-Ok status into qFatal, so the first byte
        // here is always Ok.
        const QByteArray answer = call(request);
        QDataStream in(answer);
        in.setVersion(KStreamVersion);
        in.skipRawData(1);
        T value{};
        in >> value;
        return value;
    }
    // Used for requests whose only answer is the status; call still aborts on a Fatal one.
    void tell(const QByteArray& request) const { call(request); }
    // failNext, failNth and failAlways all end here. skip is the number of matching commands the
    // server lets through before the fault fires.
    void addFault(uint8_t code, bool addressed, uint32_t address, Fault fault, bool always, int skip) const
    {
        tell(pack(ESimOp::AddFault, quint8(code), addressed, quint32(address), qint32(fault), always, qint32(skip)));
    }
};

// One round trip on the control socket. A lost process and a refused request both end the test
// program through qFatal rather than returning.
QByteArray CSimProgrammer::TState::call(const QByteArray& request) const
{
    // The lock is held across the send and the receive, so requests from two threads cannot
    // interleave their messages on the stream socket or take each other's answers.
    std::lock_guard<std::mutex> lock(mutex);
    QByteArray answer;
    // An empty answer is treated as a lost peer too, as it has no status byte to read.
    if (!sendMessage(control, request) || !receiveMessage(control, answer) || answer.isEmpty())
        qFatal("CSimProgrammer: the simulated device's process is gone");
    // A non-Ok status is followed by a QString reason, which becomes the qFatal message.
    if (static_cast<ESimStatus>(answer.at(0)) != ESimStatus::Ok) {
        QDataStream in(answer);
        in.setVersion(KStreamVersion);
        in.skipRawData(1);
        QString why;
        in >> why;
        qFatal("%s", qPrintable(why));
    }
    return answer;
}

// Throws std::runtime_error if the socket pair, the spawn, or the server's Ready message fails. d
// is then freed, and the child is reaped if it ran.
CSimProgrammer::CSimProgrammer() : d(new TState)
{
    int ends[2] = {-1, -1};
    // Close-on-exec on both ends keeps them out of any other program exec'd later; the child gets
    // its end only through the dup2 below.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    d->control = ends[0];
    // Above the control descriptor's number, so that the child's dup2 always clears close-on-exec.
    const int childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, KControlFd + 1);
    ::close(ends[1]);
    // If the child's end already had the number KControlFd, dup2 onto itself would change nothing
    // and close-on-exec would stay set. The server would then start without its socket, so the end
    // is first moved above that number.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, KControlFd);
    // posix_spawn takes mutable strings, so the path from the ZIV_SIMSERVER macro is copied into
    // an array.
    char program[] = ZIV_SIMSERVER;
    char* argv[] = {program, nullptr};
    // If fcntl failed, the spawn is skipped and EBADF stands as its error, which leads to the
    // failure path below.
    const int spawned = childEnd < 0 ? EBADF : ::posix_spawn(&d->pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child may keep this end open, so that its exit shows up as end of stream on control
    // instead of a receive that never returns.
    if (childEnd >= 0)
        ::close(childEnd);
    // The device's first word, once it serves, is its port.
    QByteArray ready;
    // Starts as anything but Ready, so a failed spawn or a lost first message counts as a failed
    // start.
    ESimOp op = ESimOp::Quit;
    // The Ready message is the op followed by the pty's slave path.
    if (spawned == 0 && receiveMessage(d->control, ready)) {
        QDataStream in(ready);
        in.setVersion(KStreamVersion);
        in >> op >> d->portName;
    }
    // Closing control first lets a started server see end of stream and exit, so the waitpid that
    // follows returns.
    if (op != ESimOp::Ready || d->portName.isEmpty()) {
        ::close(d->control);
        if (spawned == 0)
            ::waitpid(d->pid, nullptr, 0);
        throw std::runtime_error("the simulated device did not start: " ZIV_SIMSERVER);
    }
}

// Sends Quit and waits for its answer before closing, so the server has stopped its device thread
// and closed the pty before the child is reaped.
CSimProgrammer::~CSimProgrammer()
{
    // The device's process ends with its socket, so a device that has already gone is no error here.
    QByteArray answer;
    // If the send fails, the server has already gone and only the close and the reap remain.
    if (sendMessage(d->control, pack(ESimOp::Quit)))
        receiveMessage(d->control, answer);
    ::close(d->control);
    ::waitpid(d->pid, nullptr, 0);
}

QString CSimProgrammer::portName() const
{
    return d->portName;
}

// Uses the same simwire routine the server uses to check incoming frames, so locally built frames
// and server-side checks agree.
uint8_t CSimProgrammer::frameCrc(uint16_t length, const QByteArray& payload)
{
    return ziv_simwire::frameCrc(length, payload.constData(), payload.size());
}

// Start byte 0x01, CRC byte, big-endian 16-bit length, then the payload. The length is not checked
// against the payload, so a test can build frames whose fields disagree.
QByteArray CSimProgrammer::rawFrame(uint8_t crc, uint16_t length, const QByteArray& payload)
{
    QByteArray out;
    out.append('\x01');
    out.append(static_cast<char>(crc));
    out.append(static_cast<char>(length >> 8));
    out.append(static_cast<char>(length & 0xFF));
    out.append(payload);
    return out;
}

// The length field is the payload size cast to 16 bits, so a frame meant to be valid needs a
// payload of at most 65535 bytes.
QByteArray CSimProgrammer::frame(const QByteArray& payload)
{
    const auto length = static_cast<uint16_t>(payload.size());
    return rawFrame(frameCrc(length, payload), length, payload);
}

// Each call queues one reply, which the server uses up whole on one received frame.
void CSimProgrammer::queueReply(const QList<TChunk>& chunks)
{
    d->tell(pack(ESimOp::QueueReply, chunks));
}

void CSimProgrammer::sendRaw(const QByteArray& bytes)
{
    d->tell(pack(ESimOp::SendRaw, bytes));
}

void CSimProgrammer::setModelEnabled(bool enabled)
{
    d->tell(pack(ESimOp::SetModelEnabled, enabled));
}

// Aborts the test through the server's Fatal answer once more than 64 KiB have been received.
QByteArray CSimProgrammer::received() const
{
    return d->ask<QByteArray>(pack(ESimOp::Received));
}

// The wait happens in the server while this call holds the request mutex, so other threads'
// requests wait for it as well.
bool CSimProgrammer::waitForReceived(int n, int timeoutMs) const
{
    return d->ask<bool>(pack(ESimOp::WaitForReceived, qint32(n), qint32(timeoutMs)));
}

void CSimProgrammer::setMode(Mode mode)
{
    d->tell(pack(ESimOp::SetMode, qint32(mode)));
}

CSimProgrammer::Mode CSimProgrammer::mode() const
{
    // The mode travels as the enum's value in a qint32.
    return static_cast<Mode>(d->ask<qint32>(pack(ESimOp::GetMode)));
}

void CSimProgrammer::setBaseSystemInfo(const QByteArray& name, uint16_t version, const QByteArray& serial)
{
    d->tell(pack(ESimOp::SetBaseSystemInfo, name, quint16(version), serial));
}

void CSimProgrammer::setUserProgramInfo(const QByteArray& name, uint16_t version)
{
    d->tell(pack(ESimOp::SetUserProgramInfo, name, quint16(version)));
}

void CSimProgrammer::setExpectedImage(const QByteArray& image, uint16_t check)
{
    d->tell(pack(ESimOp::SetExpectedImage, image, quint16(check)));
}

QByteArray CSimProgrammer::uploadedImage() const
{
    return d->ask<QByteArray>(pack(ESimOp::UploadedImage));
}

void CSimProgrammer::setFlash(uint32_t jedecId, uint32_t size)
{
    d->tell(pack(ESimOp::SetFlash, quint32(jedecId), quint32(size)));
}

void CSimProgrammer::setFlashContents(const QByteArray& contents)
{
    d->tell(pack(ESimOp::SetFlashContents, contents));
}

QByteArray CSimProgrammer::flashContents() const
{
    return d->ask<QByteArray>(pack(ESimOp::FlashContents));
}

void CSimProgrammer::failNext(uint8_t code, Fault fault)
{
    d->addFault(code, false, 0, fault, false, 0);
}

// Binds the fault to the address in payload bytes 1-4. It only matches codes the server treats as
// addressed and payloads long enough to hold an address.
void CSimProgrammer::failNext(uint8_t code, uint32_t address, Fault fault)
{
    d->addFault(code, true, address, fault, false, 0);
}

// n counts from 1, so skip is n - 1. For example, n = 3 gives skip 2: two matching commands pass,
// and the third fails.
void CSimProgrammer::failNth(uint8_t code, int n, Fault fault)
{
    d->addFault(code, false, 0, fault, false, n - 1);
}

// The fault stays armed after it fires.
void CSimProgrammer::failAlways(uint8_t code, Fault fault)
{
    d->addFault(code, false, 0, fault, true, 0);
}

void CSimProgrammer::setStream(const QByteArray& bytes, int periodMs)
{
    d->tell(pack(ESimOp::SetStream, bytes, qint32(periodMs)));
}

void CSimProgrammer::goAway()
{
    d->tell(pack(ESimOp::GoAway));
}

bool CSimProgrammer::hasGoneAway() const
{
    return d->ask<bool>(pack(ESimOp::HasGoneAway));
}

// Aborts through a Fatal answer when any command or its payload was not kept.
QList<CSimProgrammer::TRecord> CSimProgrammer::commands() const
{
    return d->ask<QList<TRecord>>(pack(ESimOp::Commands));
}

QList<uint8_t> CSimProgrammer::commandCodes() const
{
    // The server sends the codes as one byte per command, in the order the commands arrived.
    const QByteArray bytes = d->ask<QByteArray>(pack(ESimOp::CommandCodes));
    QList<uint8_t> codes;
    codes.reserve(bytes.size());
    for (char c : bytes)
        codes.append(static_cast<uint8_t>(c));
    return codes;
}

int CSimProgrammer::commandCount() const
{
    return d->ask<qint32>(pack(ESimOp::CommandCount));
}

// Returns true once at least n commands were recorded, even if the timeout also ran out.
bool CSimProgrammer::waitForCommands(int n, int timeoutMs) const
{
    return d->ask<bool>(pack(ESimOp::WaitForCommands, qint32(n), qint32(timeoutMs)));
}

// Resets the commands, payloads and received bytes; faults, queued replies and the device model
// are left as they are.
void CSimProgrammer::clearRecords()
{
    d->tell(pack(ESimOp::ClearRecords));
}
