#include "tests/support/simprogrammer.h"

#include "link/bytepack.h"
#include "link/crc.h"

#include <pty.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int KImageMax = 8192;
constexpr uint32_t KBlock = 1024;
// The largest payload a length field can announce.
constexpr int KFrameMax = 0xFFFF;
// Frame header and the largest body the model answers with (a read block).
constexpr int KAnswerMax = 4 + 2 + static_cast<int>(KBlock) + 2;
// What the device keeps of its traffic for the tests: a 32 MiB write and its
// verify, every payload of a 1 MiB write, and every byte of a few frames.
constexpr int KRecordsKept = 1 << 17;
constexpr int KPayloadBytesKept = 2 << 20;
constexpr int KReceivedKept = 1 << 16;

struct TFault
{
    uint8_t code;
    bool hasAddress;
    uint32_t address;
    CSimProgrammer::Fault kind;
    bool always;
    int skip; // matching commands still to pass unharmed
};

QByteArray padded(const QByteArray& bytes, int width, char fill)
{
    QByteArray out = bytes.left(width);
    out.append(QByteArray(width - out.size(), fill));
    return out;
}

bool hasAddress(uint8_t code)
{
    return code == 0x03 || code == 0x04 || code == 0x05 || code == 0x08 || code == 0x82;
}

uint8_t crcOver(uint16_t length, const char* payload, int size)
{
    const uint8_t lengthBytes[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    const uint8_t crc = CCrc::instance()->crc8Update(0x55, lengthBytes, 2);
    return CCrc::instance()->crc8Update(crc, payload, static_cast<uint32_t>(size));
}

// A copy that shares nothing, so that the device's thread never copies on write.
QByteArray unshared(const QByteArray& bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

// Storage touched once, up front: a device that serves touches no fresh memory.
template <typename T> std::unique_ptr<T[]> reserved(int n)
{
    return std::unique_ptr<T[]>(new T[static_cast<size_t>(n)]());
}

// One command as kept: its payload, when kept, lies in the payload store.
struct TKept
{
    uint32_t address;
    int payloadAt; // -1: not kept
    int length;
    uint8_t code;
    bool crcOk;
};

} // namespace

struct CSimProgrammer::TState
{
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1};
    QString portName;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> gone{false};
    bool serving = false; // protected by mutex

    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // Protected by mutex. Counts go on past what is kept.
    std::unique_ptr<char[]> receivedBytes = reserved<char>(KReceivedKept);
    int receivedCount = 0;
    std::unique_ptr<TKept[]> records = reserved<TKept>(KRecordsKept);
    int recordCount = 0;
    std::unique_ptr<char[]> payloads = reserved<char>(KPayloadBytesKept);
    int payloadsUsed = 0;
    QList<QList<TChunk>> replies;
    QList<QByteArray> unasked;
    bool modelEnabled = true;
    Mode mode = Mode::BaseSystem;
    QByteArray baseName = padded("ZIV-R31", 16, 0);
    uint16_t baseVersion = 0x0102;
    QByteArray serial = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");
    QByteArray userName = padded("SPI-FLASH", 16, 0);
    uint16_t userVersion = 0x0210;
    bool hasExpectedImage = false;
    QByteArray expectedImage;
    uint16_t expectedCheck = 0;
    QByteArray uploaded = QByteArray(KImageMax, '\xFF');
    bool verified = false;
    uint32_t jedecId = 0xC22014;
    QByteArray flash = QByteArray(1024 * 1024, '\xFF');
    QList<TFault> faults;
    QByteArray stream;
    int streamPeriod = 0;
    bool vanish = false; // set by a Vanish fault, acted on by the device thread

    // Frame assembly and the model's answer, touched only by the device thread.
    int parseState = 0;
    uint8_t parseCrc = 0;
    int parseLength = 0;
    int parseSize = 0;
    std::unique_ptr<char[]> parsePayload = reserved<char>(KFrameMax);
    std::unique_ptr<char[]> answerFrame = reserved<char>(KAnswerMax);

    // How a frame is answered: a scripted reply, or the model's frame in answerFrame.
    struct TReply
    {
        QList<TChunk> scripted;
        int answerSize = 0;
    };

    void serve();
    void feed(const char* data, int n);
    void record(const char* payload, int length, uint32_t address, bool crcOk);
    // Ends the test program when commands were received beyond those kept.
    void requireAllKept() const;
    TReply handleFrame(const char* payload, int length, bool crcOk);
    int answer(const char* payload, int length, bool refuse);
    void frameAnswer(int bodySize);
    bool writeAll(const char* bytes, int size);
    bool writeAll(const QByteArray& bytes) { return writeAll(bytes.constData(), bytes.size()); }
    bool pause(int ms);
    void wakeUp();
    void closePty();
    // Writes the stream when it is due; the poll time-out until it is due next (-1: none).
    int streamStep(std::chrono::steady_clock::time_point& due);
};

CSimProgrammer::CSimProgrammer() : d(new TState)
{
    char name[256] = {};
    if (::openpty(&d->master, &d->slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios tio;
    ::tcgetattr(d->slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(d->slave, TCSANOW, &tio);
    // The simulator keeps the slave open itself, so the master never sees a
    // hang-up while the host closes and reopens the port.
    ::fcntl(d->master, F_SETFL, ::fcntl(d->master, F_GETFL) | O_NONBLOCK);
    if (::pipe(d->wake) != 0)
        throw std::runtime_error("pipe failed");
    ::fcntl(d->wake[0], F_SETFL, ::fcntl(d->wake[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(d->wake[1], F_SETFL, ::fcntl(d->wake[1], F_GETFL) | O_NONBLOCK);
    d->portName = QString::fromLocal8Bit(name);
    d->thread = std::thread([this] { d->serve(); });
    // Real time from its first turn where the system permits: a new thread at normal
    // priority can wait long for that turn on a busy machine.
    const sched_param realTime{1};
    ::pthread_setschedparam(d->thread.native_handle(), SCHED_FIFO, &realTime);
    // The device is plugged in once it serves: a test's first command must not
    // spend its time-out waiting for the device to start.
    std::unique_lock<std::mutex> lock(d->mutex);
    d->changed.wait(lock, [this] { return d->serving; });
}

CSimProgrammer::~CSimProgrammer()
{
    goAway();
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

QString CSimProgrammer::portName() const
{
    return d->portName;
}

uint8_t CSimProgrammer::frameCrc(uint16_t length, const QByteArray& payload)
{
    return crcOver(length, payload.constData(), payload.size());
}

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

QByteArray CSimProgrammer::frame(const QByteArray& payload)
{
    const auto length = static_cast<uint16_t>(payload.size());
    return rawFrame(frameCrc(length, payload), length, payload);
}

void CSimProgrammer::queueReply(const QList<TChunk>& chunks)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->replies.append(chunks);
}

void CSimProgrammer::sendRaw(const QByteArray& bytes)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->unasked.append(bytes);
    }
    d->wakeUp();
}

void CSimProgrammer::setModelEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->modelEnabled = enabled;
}

QByteArray CSimProgrammer::received() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->receivedCount > KReceivedKept)
        qFatal("CSimProgrammer: %d bytes received, only the first %d kept", d->receivedCount, KReceivedKept);
    return QByteArray(d->receivedBytes.get(), d->receivedCount);
}

bool CSimProgrammer::waitForReceived(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->receivedCount >= n; });
}

void CSimProgrammer::setMode(Mode mode)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->mode = mode;
}

CSimProgrammer::Mode CSimProgrammer::mode() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->mode;
}

void CSimProgrammer::setBaseSystemInfo(const QByteArray& name, uint16_t version, const QByteArray& serial)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->baseName = padded(name, 16, 0);
    d->baseVersion = version;
    d->serial = padded(serial, 16, 0);
}

void CSimProgrammer::setUserProgramInfo(const QByteArray& name, uint16_t version)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->userName = padded(name, 16, 0);
    d->userVersion = version;
}

void CSimProgrammer::setExpectedImage(const QByteArray& image, uint16_t check)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->hasExpectedImage = true;
    d->expectedImage = image;
    d->expectedCheck = check;
}

QByteArray CSimProgrammer::uploadedImage() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return unshared(d->uploaded);
}

void CSimProgrammer::setFlash(uint32_t jedecId, uint32_t size)
{
    QByteArray flash(static_cast<int>(size), '\xFF');
    std::lock_guard<std::mutex> lock(d->mutex);
    d->jedecId = jedecId;
    d->flash.swap(flash);
}

void CSimProgrammer::setFlashContents(const QByteArray& contents)
{
    QByteArray flash = unshared(contents);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->flash.swap(flash);
}

QByteArray CSimProgrammer::flashContents() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return unshared(d->flash);
}

void CSimProgrammer::failNext(uint8_t code, Fault fault)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.append({code, false, 0, fault, false, 0});
}

void CSimProgrammer::failNext(uint8_t code, uint32_t address, Fault fault)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.append({code, true, address, fault, false, 0});
}

void CSimProgrammer::failNth(uint8_t code, int n, Fault fault)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.append({code, false, 0, fault, false, n - 1});
}

void CSimProgrammer::failAlways(uint8_t code, Fault fault)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.append({code, false, 0, fault, true, 0});
}

void CSimProgrammer::setStream(const QByteArray& bytes, int periodMs)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stream = bytes;
        d->streamPeriod = std::max(periodMs, 0);
    }
    d->wakeUp();
}

void CSimProgrammer::goAway()
{
    d->stop = true;
    d->wakeUp();
    if (d->thread.joinable())
        d->thread.join();
    d->closePty();
}

bool CSimProgrammer::hasGoneAway() const
{
    return d->gone;
}

QList<CSimProgrammer::TRecord> CSimProgrammer::commands() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requireAllKept();
    QList<TRecord> out;
    for (int i = 0; i < d->recordCount; ++i) {
        const TKept& kept = d->records[i];
        if (kept.payloadAt < 0)
            qFatal("CSimProgrammer: the payloads of %d commands exceed the %d bytes kept", d->recordCount,
                   KPayloadBytesKept);
        TRecord r;
        r.code = kept.code;
        r.length = kept.length;
        r.address = kept.address;
        r.payload = QByteArray(d->payloads.get() + kept.payloadAt, kept.length);
        r.crcOk = kept.crcOk;
        out.append(r);
    }
    return out;
}

QList<uint8_t> CSimProgrammer::commandCodes() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requireAllKept();
    QList<uint8_t> codes;
    for (int i = 0; i < d->recordCount; ++i)
        codes.append(d->records[i].code);
    return codes;
}

int CSimProgrammer::commandCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->recordCount;
}

bool CSimProgrammer::waitForCommands(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->recordCount >= n; });
}

void CSimProgrammer::clearRecords()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->recordCount = 0;
    d->payloadsUsed = 0;
    d->receivedCount = 0;
}

void CSimProgrammer::TState::wakeUp()
{
    const char b = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &b, 1);
}

void CSimProgrammer::TState::closePty()
{
    // The host notices the loss when the master closes: by then the device's own
    // slave descriptor is gone and it already reports itself gone.
    if (slave >= 0)
        ::close(slave);
    slave = -1;
    gone = true;
    if (master >= 0)
        ::close(master);
    master = -1;
}

int CSimProgrammer::TState::streamStep(std::chrono::steady_clock::time_point& due)
{
    QByteArray bytes;
    int period = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        bytes = stream;
        period = streamPeriod;
    }
    if (bytes.isEmpty())
        return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) {
        writeAll(bytes);
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

bool CSimProgrammer::TState::pause(int ms)
{
    if (ms <= 0)
        return !stop;
    pollfd pfd{wake[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop) {
        // Rounded up: a scripted pause is never shorter than asked for.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        ::poll(&pfd, 1, static_cast<int>(left));
        char drain[64];
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
    }
    return false;
}

bool CSimProgrammer::TState::writeAll(const char* bytes, int size)
{
    int done = 0;
    while (done < size) {
        if (stop)
            return false;
        const ssize_t n = ::write(master, bytes + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfds[2] = {{master, POLLOUT, 0}, {wake[0], POLLIN, 0}};
        ::poll(pfds, 2, 100);
    }
    return true;
}

void CSimProgrammer::TState::serve()
{
    // Where real time was refused, a raised priority: a device answers when it is asked,
    // however busy the host is.
    int policy = SCHED_OTHER;
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0 || policy != SCHED_FIFO)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    {
        std::lock_guard<std::mutex> lock(mutex);
        serving = true;
    }
    changed.notify_all();
    char buffer[4096];
    auto streamDue = std::chrono::steady_clock::now();
    while (!stop) {
        const int untilStream = streamStep(streamDue);
        pollfd pfds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        ::poll(pfds, 2, untilStream);
        if (pfds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        QList<QByteArray> pending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.swap(unasked);
        }
        for (const QByteArray& bytes : pending)
            writeAll(bytes);
        if (pfds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                feed(buffer, static_cast<int>(n));
        }
        if (vanish) {
            closePty();
            return;
        }
    }
}

void CSimProgrammer::TState::feed(const char* data, int n)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (receivedCount < KReceivedKept)
            std::memcpy(receivedBytes.get() + receivedCount, data,
                        static_cast<size_t>(std::min(n, KReceivedKept - receivedCount)));
        receivedCount += n;
    }
    changed.notify_all();
    for (int i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        switch (parseState) {
        case 0:
            if (b == 0x01)
                parseState = 1;
            break;
        case 1:
            parseCrc = b;
            parseState = 2;
            break;
        case 2:
            parseLength = b << 8;
            parseState = 3;
            break;
        case 3:
            parseLength |= b;
            parseSize = 0;
            parseState = parseLength == 0 ? 0 : 4;
            break;
        case 4:
            parsePayload[parseSize++] = static_cast<char>(b);
            if (parseSize == parseLength) {
                parseState = 0;
                const bool crcOk =
                    crcOver(static_cast<uint16_t>(parseLength), parsePayload.get(), parseSize) == parseCrc;
                const TReply reply = handleFrame(parsePayload.get(), parseSize, crcOk);
                for (const TChunk& chunk : reply.scripted) {
                    if (!pause(chunk.pauseMs) || !writeAll(chunk.bytes))
                        return;
                    vanish = vanish || chunk.goAway;
                }
                if (reply.answerSize > 0 && !writeAll(answerFrame.get(), reply.answerSize))
                    return;
                if (vanish)
                    return;
            }
            break;
        }
    }
}

void CSimProgrammer::TState::requireAllKept() const
{
    if (recordCount > KRecordsKept)
        qFatal("CSimProgrammer: %d commands received, only the first %d kept", recordCount, KRecordsKept);
}

void CSimProgrammer::TState::record(const char* payload, int length, uint32_t address, bool crcOk)
{
    if (recordCount < KRecordsKept) {
        TKept& kept = records[recordCount];
        kept.code = static_cast<uint8_t>(payload[0]);
        kept.length = length;
        kept.address = address;
        kept.crcOk = crcOk;
        kept.payloadAt = -1;
        if (KPayloadBytesKept - payloadsUsed >= length) {
            std::memcpy(payloads.get() + payloadsUsed, payload, static_cast<size_t>(length));
            kept.payloadAt = payloadsUsed;
            payloadsUsed += length;
        }
    }
    ++recordCount;
}

CSimProgrammer::TState::TReply CSimProgrammer::TState::handleFrame(const char* payload, int length, bool crcOk)
{
    // Bytes 1-4 big-endian when the payload has them.
    const uint32_t address = length >= 5 ? getU32BE(reinterpret_cast<const uint8_t*>(payload) + 1) : 0;
    std::unique_lock<std::mutex> lock(mutex);
    record(payload, length, address, crcOk);
    lock.unlock();
    changed.notify_all();
    lock.lock();

    TReply reply;
    if (!crcOk)
        return reply;
    if (!replies.isEmpty()) {
        reply.scripted = replies.takeFirst();
        return reply;
    }
    if (!modelEnabled)
        return reply;

    const auto code = static_cast<uint8_t>(payload[0]);
    const bool addressed = hasAddress(code) && length >= 5;
    int faultIndex = -1;
    for (int i = 0; i < faults.size(); ++i) {
        TFault& f = faults[i];
        if (f.code == code && (!f.hasAddress || (addressed && f.address == address))) {
            if (f.skip > 0) {
                --f.skip;
                break;
            }
            faultIndex = i;
            break;
        }
    }
    bool refuse = false;
    Fault kind = Fault::Refuse;
    if (faultIndex >= 0) {
        kind = faults.at(faultIndex).kind;
        refuse = kind == Fault::Refuse;
        if (!faults.at(faultIndex).always)
            faults.removeAt(faultIndex);
        if (kind == Fault::Silence)
            return reply;
        if (kind == Fault::Vanish) {
            vanish = true;
            return reply;
        }
    }

    int bodySize = answer(payload, length, refuse);
    if (bodySize == 0)
        return reply;
    char* body = answerFrame.get() + 4;
    if (faultIndex >= 0) {
        switch (kind) {
        case Fault::WrongEcho:
            body[0] = static_cast<char>(body[0] ^ 0x80);
            break;
        case Fault::Short:
            --bodySize;
            break;
        case Fault::Refuse:
        case Fault::BadCrc:
        case Fault::Silence:
        case Fault::Vanish:
            break;
        }
    }
    frameAnswer(bodySize);
    if (faultIndex >= 0 && kind == Fault::BadCrc)
        answerFrame[1] = static_cast<char>(answerFrame[1] ^ 0xFF);
    reply.answerSize = 4 + bodySize;
    return reply;
}

void CSimProgrammer::TState::frameAnswer(int bodySize)
{
    const auto length = static_cast<uint16_t>(bodySize);
    answerFrame[0] = '\x01';
    answerFrame[1] = static_cast<char>(crcOver(length, answerFrame.get() + 4, bodySize));
    answerFrame[2] = static_cast<char>(length >> 8);
    answerFrame[3] = static_cast<char>(length & 0xFF);
}

// Writes the device's answer body after the frame header in answerFrame and returns
// its size; with refuse, the same shape with status 0 and no effect.
int CSimProgrammer::TState::answer(const char* payload, int length, bool refuse)
{
    const auto code = static_cast<uint8_t>(payload[0]);
    const auto* p = reinterpret_cast<const uint8_t*>(payload);
    const bool user = mode == Mode::UserProgram;
    char* const out = answerFrame.get() + 4;
    int size = 0;
    auto put = [&](const char* bytes, int n) {
        std::memcpy(out + size, bytes, static_cast<size_t>(n));
        size += n;
    };
    auto status = [&](bool ok) { out[size++] = static_cast<char>(ok && !refuse ? 1 : 0); };
    out[size++] = static_cast<char>(code);

    switch (code) {
    case 0x00: {
        const QByteArray& name = user ? userName : baseName;
        put(name.constData(), name.size());
        uint8_t v[2];
        putU16BE(v, user ? userVersion : baseVersion);
        put(reinterpret_cast<const char*>(v), 2);
        put(serial.constData(), serial.size());
        return size;
    }
    case 0x01:
        status(true);
        if (!refuse)
            mode = Mode::BaseSystem;
        return size;
    case 0x81:
        status(!user);
        if (!user && !refuse) {
            uploaded.fill('\xFF');
            verified = false;
        }
        return size;
    case 0x82: {
        const uint32_t offset = length >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        const bool ok = !user && length == 517 && offset <= KImageMax - 512;
        status(ok);
        if (ok && !refuse)
            std::memcpy(uploaded.data() + offset, payload + 5, 512);
        return size;
    }
    case 0x83:
    case 0x84: {
        const uint16_t check = length >= 3 ? getU16BE(p + 1) : 0;
        bool ok = !user;
        if (ok && hasExpectedImage)
            ok = check == expectedCheck && expectedImage.size() <= uploaded.size() &&
                 std::memcmp(uploaded.constData(), expectedImage.constData(),
                             static_cast<size_t>(expectedImage.size())) == 0;
        if (code == 0x83 && ok && !refuse)
            verified = true;
        if (code == 0x84)
            ok = ok && verified;
        status(ok);
        if (code == 0x84 && ok && !refuse)
            mode = Mode::UserProgram;
        return size;
    }
    case 0x02: {
        status(user);
        const char id[4] = {static_cast<char>(jedecId >> 16), static_cast<char>(jedecId >> 8),
                            static_cast<char>(jedecId), 0};
        put(id, 4);
        return size;
    }
    case 0x03:
        status(user);
        if (user && !refuse)
            flash.fill('\xFF');
        return size;
    case 0x04: {
        const uint32_t addr = length >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        const bool ok = user && addr <= static_cast<uint32_t>(flash.size()) && flash.size() - addr >= KBlock;
        status(ok);
        char* const data = out + size;
        if (ok)
            std::memcpy(data, flash.constData() + addr, KBlock);
        else
            std::memset(data, 0xFF, KBlock);
        size += static_cast<int>(KBlock);
        uint8_t crc[2];
        putU16BE(crc, CCrc::instance()->crc16Update(0, data, KBlock));
        put(reinterpret_cast<const char*>(crc), 2);
        return size;
    }
    case 0x05: {
        const uint32_t addr = length >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        const bool ok = user && length == 5 + static_cast<int>(KBlock) && addr <= static_cast<uint32_t>(flash.size()) &&
                        flash.size() - addr >= KBlock;
        status(ok);
        if (ok && !refuse) {
            // Programming only clears bits, as on a real NOR flash.
            char* cell = flash.data() + addr;
            for (uint32_t i = 0; i < KBlock; ++i)
                cell[i] = static_cast<char>(cell[i] & payload[5 + i]);
        }
        return size;
    }
    case 0x08: {
        const uint32_t start = length >= 9 ? getU32BE(p + 1) : UINT32_MAX;
        const uint32_t count = length >= 9 ? getU32BE(p + 5) : 0;
        bool ok = user && start <= static_cast<uint32_t>(flash.size()) && flash.size() - start >= count;
        if (ok) {
            const char* cell = flash.constData() + start;
            ok = std::all_of(cell, cell + count, [](char c) { return c == '\xFF'; });
        }
        status(ok);
        return size;
    }
    default:
        status(false);
        return size;
    }
}
