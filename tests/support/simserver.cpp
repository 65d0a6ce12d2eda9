// The simulated programmer's device, in a process of its own as a real
// programmer is, and built without sanitizers: nothing the test's process does
// to its memory can hold the device off while a job waits for its answers.
// It serves a pseudo-terminal and takes the test's requests on the control
// socket it finds on descriptor 3; it ends when that socket closes.

#include "link/bytepack.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/simwire.h"

#include <pty.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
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

using namespace ziv_simwire;

namespace {

using Fault = CSimProgrammer::Fault;
using Mode = CSimProgrammer::Mode;
using TChunk = CSimProgrammer::TChunk;
using TRecord = CSimProgrammer::TRecord;

// Size of the upload buffer. An 0x82 command writes 512 bytes at an offset of at most KImageMax -
// 512.
constexpr int KImageMax = 8192;
// The flash block size for reads (0x04) and writes (0x05).
constexpr uint32_t KBlock = 1024;
// The largest payload a length field can announce.
constexpr int KFrameMax = 0xFFFF;
// Frame header and the largest body the model answers with (a read block).
constexpr int KAnswerMax = 4 + 2 + static_cast<int>(KBlock) + 2;
// What the device keeps of its traffic for the tests: a 32 MiB write and its
// verify, every payload of a 1 MiB write, and every byte of a few frames.
constexpr int KRecordsKept = 1 << 17;
// Each payload is kept only if it fits whole in what is left of this store.
constexpr int KPayloadBytesKept = 2 << 20;
// Bytes past this are counted but not copied.
constexpr int KReceivedKept = 1 << 16;

// One armed fault. It matches by code and, if hasAddress is set, also by the address in payload
// bytes 1-4.
struct TFault
{
    uint8_t code;
    bool hasAddress;
    uint32_t address;
    Fault kind;
    bool always;
    int skip; // matching commands still to pass unharmed
};

// Truncates or fills to exactly width bytes. For example, "ZIV-R31" (7 bytes) at width 16 gets 9
// fill bytes.
QByteArray padded(const QByteArray& bytes, int width, char fill)
{
    QByteArray out = bytes.left(width);
    out.append(QByteArray(width - out.size(), fill));
    return out;
}

// Codes whose payload carries an address in bytes 1-4; only these can match a fault bound to an
// address.
bool hasAddress(uint8_t code)
{
    return code == 0x03 || code == 0x04 || code == 0x05 || code == 0x08 || code == 0x82;
}

// Storage touched once, up front: a device that serves touches no fresh memory.
template <typename T> std::unique_ptr<T[]> reserved(int n)
{
    // The trailing () value-initialises every element, which writes, and so touches, the whole
    // array at construction.
    return std::unique_ptr<T[]>(new T[static_cast<size_t>(n)]());
}

// One command as kept: its payload, when kept, lies in the payload store.
struct TKept
{
    // Bytes 1-4 big-endian, or 0 when the payload is shorter than 5 bytes.
    uint32_t address;
    // An offset into the payload store, valid for length bytes.
    int payloadAt; // -1: not kept
    int length;
    uint8_t code;
    bool crcOk;
};

// The answer to a request: Ok status, then the values. TState::ask skips the status byte to read
// them.
template <typename... T> QByteArray ok(const T&... values)
{
    return pack(ESimStatus::Ok, values...);
}

// An answer that makes the test program end with why as its message.
QByteArray fatal(const QString& why)
{
    return pack(ESimStatus::Fatal, why);
}

// The device: a pty whose master side it serves from its own thread, plus the state the request
// handler and that thread share. handle runs on the main thread, while serve and everything it
// calls run on the device thread.
struct TDevice
{
    // The device's side of the pty, made non-blocking so that writes can give up on stop.
    int master = -1;
    int slave = -1;
    // A self-pipe: wakeUp writes a byte so the device thread's poll returns to look at stop,
    // unasked bytes or a new stream.
    int wake[2] = {-1, -1};
    QString portName;
    std::thread thread;
    // Set only by goAway; every loop of the device thread checks it.
    std::atomic<bool> stop{false};
    // Read without the mutex by HasGoneAway; set once the slave is closed.
    std::atomic<bool> gone{false};
    bool serving = false; // protected by mutex

    std::mutex mutex;
    std::condition_variable changed;

    // Protected by mutex. Counts go on past what is kept.
    std::unique_ptr<char[]> receivedBytes = reserved<char>(KReceivedKept);
    int receivedCount = 0;
    std::unique_ptr<TKept[]> records = reserved<TKept>(KRecordsKept);
    int recordCount = 0;
    std::unique_ptr<char[]> payloads = reserved<char>(KPayloadBytesKept);
    int payloadsUsed = 0;
    // Scripted replies in the order queued; each received frame with a good CRC uses up the first
    // one.
    QList<QList<TChunk>> replies;
    // Bytes from sendRaw that wait for the device thread to write them.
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
    // The upload target, filled with 0xFF at start and by each 0x81.
    QByteArray uploaded = QByteArray(KImageMax, '\xFF');
    // Set by a passing 0x83, required by 0x84, cleared by 0x81.
    bool verified = false;
    uint32_t jedecId = 0xC22014;
    // A 1 MiB chip, all 0xFF, until setFlash or setFlashContents replaces it.
    QByteArray flash = QByteArray(1024 * 1024, '\xFF');
    QList<TFault> faults;
    QByteArray stream;
    int streamPeriod = 0;
    bool vanish = false; // set by a Vanish fault, acted on by the device thread

    // Frame assembly and the model's answer, touched only by the device thread.
    int parseState = 0;
    // The CRC byte from the frame header, checked once the payload is complete.
    uint8_t parseCrc = 0;
    int parseLength = 0;
    int parseSize = 0;
    // Sized for the largest length a header can announce, so no frame can overrun it.
    std::unique_ptr<char[]> parsePayload = reserved<char>(KFrameMax);
    // Header plus the largest body: code, status, a 1024-byte block and its CRC-16, as an 0x04
    // answer has.
    std::unique_ptr<char[]> answerFrame = reserved<char>(KAnswerMax);

    // How a frame is answered: a scripted reply, or the model's frame in answerFrame.
    struct TReply
    {
        // Written in order after their pauses; used instead of answerFrame when set.
        QList<TChunk> scripted;
        // 0 means no model answer is to be written.
        int answerSize = 0;
    };

    // Returns once the device serves its port.
    TDevice();
    ~TDevice();
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // The answer to one of the test's requests; quit is set by the last one.
    QByteArray handle(const QByteArray& request, bool& quit);
    void goAway();

    void serve();
    void feed(const char* data, int n);
    void record(const char* payload, int length, uint32_t address, bool crcOk);
    // What is wrong when commands were received beyond those kept; empty when none were.
    QString lostRecords() const;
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

// Throws if openpty or pipe2 fails. The thread starts serving before this returns.
TDevice::TDevice()
{
    char name[256] = {};
    // cfmakeraw below puts the slave in raw mode: no echo, no line editing, and no byte
    // translation, so frames pass unchanged.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios tio;
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    // The device keeps the slave open itself, so the master never sees a
    // hang-up while the host closes and reopens the port.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Non-blocking, so the drain loops stop when the pipe is empty and wakeUp never blocks on a
    // full pipe.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe failed");
    portName = QString::fromLocal8Bit(name);
    // The thread starts before the scheduling change; serve checks which policy it actually got.
    thread = std::thread([this] { serve(); });
    // Real time from its first turn where the system permits: a new thread at normal
    // priority can wait long for that turn on a busy machine.
    const sched_param realTime{1};
    ::pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &realTime);
    // The device is plugged in once it serves: a test's first command must not
    // spend its time-out waiting for the device to start.
    std::unique_lock<std::mutex> lock(mutex);
    // serving is set by serve just before it enters its loop.
    changed.wait(lock, [this] { return serving; });
}

// goAway joins the device thread first, because that thread polls wake[0].
TDevice::~TDevice()
{
    goAway();
    ::close(wake[0]);
    ::close(wake[1]);
}

// Safe to call again after Quit, GoAway or a Vanish. The join is skipped once the thread has been
// joined, and closePty skips descriptors already set to -1.
void TDevice::goAway()
{
    stop = true;
    wakeUp();
    if (thread.joinable())
        thread.join();
    closePty();
}

QByteArray TDevice::handle(const QByteArray& request, bool& quit)
{
    // Runs on the main thread while the device thread serves. Each case takes the mutex only for
    // the state it touches.
    QDataStream in(request);
    in.setVersion(KStreamVersion);
    ESimOp op = ESimOp::Ready;
    in >> op;
    switch (op) {
    case ESimOp::QueueReply: {
        QList<TChunk> chunks;
        in >> chunks;
        std::lock_guard<std::mutex> lock(mutex);
        replies.append(chunks);
        // The reply is used by the next complete frame with a good CRC, not by bytes already being
        // parsed.
        return ok();
    }
    case ESimOp::SendRaw: {
        QByteArray bytes;
        in >> bytes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            unasked.append(bytes);
        }
        // Without the wake, the bytes would wait until the device thread's poll returned for some
        // other reason.
        wakeUp();
        return ok();
    }
    case ESimOp::SetModelEnabled: {
        bool enabled = true;
        in >> enabled;
        std::lock_guard<std::mutex> lock(mutex);
        modelEnabled = enabled;
        return ok();
    }
    case ESimOp::Received: {
        std::lock_guard<std::mutex> lock(mutex);
        // Fatal only past the kept size: exactly 65536 bytes can still be returned.
        if (receivedCount > KReceivedKept)
            return fatal(QStringLiteral("CSimProgrammer: %1 bytes received, only the first %2 kept")
                             .arg(receivedCount)
                             .arg(KReceivedKept));
        return ok(QByteArray(receivedBytes.get(), receivedCount));
    }
    case ESimOp::WaitForReceived:
    case ESimOp::WaitForCommands: {
        qint32 n = 0;
        qint32 timeoutMs = 0;
        in >> n >> timeoutMs;
        // A reference to the counter, read inside the predicate under the lock; feed and
        // handleFrame notify changed after each update.
        const int& count = op == ESimOp::WaitForReceived ? receivedCount : recordCount;
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for with a predicate returns the predicate's last value, so a count reached just at
        // the timeout still reports true.
        return ok(changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count >= n; }));
    }
    case ESimOp::SetMode: {
        qint32 m = 0;
        in >> m;
        std::lock_guard<std::mutex> lock(mutex);
        mode = static_cast<Mode>(m);
        return ok();
    }
    case ESimOp::GetMode: {
        std::lock_guard<std::mutex> lock(mutex);
        return ok(static_cast<qint32>(mode));
    }
    case ESimOp::SetBaseSystemInfo: {
        QByteArray name;
        quint16 version = 0;
        QByteArray serialBytes;
        in >> name >> version >> serialBytes;
        std::lock_guard<std::mutex> lock(mutex);
        // Name and serial are cut or zero-filled to 16 bytes, the width the 0x00 answer uses.
        baseName = padded(name, 16, 0);
        baseVersion = version;
        serial = padded(serialBytes, 16, 0);
        return ok();
    }
    case ESimOp::SetUserProgramInfo: {
        QByteArray name;
        quint16 version = 0;
        in >> name >> version;
        std::lock_guard<std::mutex> lock(mutex);
        userName = padded(name, 16, 0);
        userVersion = version;
        return ok();
    }
    case ESimOp::SetExpectedImage: {
        QByteArray image;
        quint16 check = 0;
        in >> image >> check;
        std::lock_guard<std::mutex> lock(mutex);
        hasExpectedImage = true;
        expectedImage = image;
        expectedCheck = check;
        return ok();
    }
    case ESimOp::UploadedImage: {
        std::lock_guard<std::mutex> lock(mutex);
        return ok(uploaded);
    }
    case ESimOp::SetFlash: {
        quint32 id = 0;
        quint32 size = 0;
        in >> id >> size;
        // Made, and so touched, before the device thread may use it.
        QByteArray fresh(static_cast<int>(size), '\xFF');
        std::lock_guard<std::mutex> lock(mutex);
        jedecId = id;
        // fresh now holds the old chip. It is freed when the case ends, after the lock is
        // released, so the device thread does not wait on that release.
        flash.swap(fresh);
        return ok();
    }
    case ESimOp::SetFlashContents: {
        QByteArray contents;
        in >> contents;
        std::lock_guard<std::mutex> lock(mutex);
        // The new contents set the chip's size too; the bounds checks in answer read flash.size().
        flash.swap(contents);
        return ok();
    }
    case ESimOp::FlashContents: {
        std::lock_guard<std::mutex> lock(mutex);
        return ok(flash);
    }
    case ESimOp::AddFault: {
        quint8 code = 0;
        bool addressed = false;
        quint32 address = 0;
        qint32 kind = 0;
        bool always = false;
        qint32 skip = 0;
        in >> code >> addressed >> address >> kind >> always >> skip;
        std::lock_guard<std::mutex> lock(mutex);
        // handleFrame considers faults in the order they were added.
        faults.append({code, addressed, address, static_cast<Fault>(kind), always, skip});
        return ok();
    }
    case ESimOp::SetStream: {
        QByteArray bytes;
        qint32 periodMs = 0;
        in >> bytes >> periodMs;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stream = bytes;
            // A negative period counts as 0: the stream is written as fast as the port takes it.
            streamPeriod = std::max(periodMs, 0);
        }
        // Makes serve recompute its poll timeout now rather than sleeping on the old period, or
        // indefinitely when no stream ran before.
        wakeUp();
        return ok();
    }
    case ESimOp::GoAway:
        // Joins the device thread and closes the pty; requests about records and state still work
        // afterwards.
        goAway();
        return ok();
    case ESimOp::HasGoneAway:
        return ok(gone.load());
    case ESimOp::Commands: {
        std::lock_guard<std::mutex> lock(mutex);
        const QString lost = lostRecords();
        if (!lost.isEmpty())
            return fatal(lost);
        QList<TRecord> out;
        // Any command whose payload did not fit makes the whole request fatal, not just that
        // entry.
        for (int i = 0; i < recordCount; ++i) {
            const TKept& kept = records[i];
            if (kept.payloadAt < 0)
                return fatal(QStringLiteral("CSimProgrammer: the payloads of %1 commands exceed the %2 bytes kept")
                                 .arg(recordCount)
                                 .arg(KPayloadBytesKept));
            TRecord r;
            r.code = kept.code;
            r.length = kept.length;
            r.address = kept.address;
            r.payload = QByteArray(payloads.get() + kept.payloadAt, kept.length);
            r.crcOk = kept.crcOk;
            out.append(r);
        }
        return ok(out);
    }
    case ESimOp::CommandCodes: {
        std::lock_guard<std::mutex> lock(mutex);
        const QString lost = lostRecords();
        if (!lost.isEmpty())
            return fatal(lost);
        QByteArray codes(recordCount, 0);
        for (int i = 0; i < recordCount; ++i)
            codes[i] = static_cast<char>(records[i].code);
        return ok(codes);
    }
    case ESimOp::CommandCount: {
        std::lock_guard<std::mutex> lock(mutex);
        return ok(static_cast<qint32>(recordCount));
    }
    case ESimOp::ClearRecords: {
        std::lock_guard<std::mutex> lock(mutex);
        // Resetting payloadsUsed lets the payload store be reused from its start. The parser's
        // state, faults and replies are untouched.
        recordCount = 0;
        payloadsUsed = 0;
        receivedCount = 0;
        return ok();
    }
    // main sends this answer and then returns 0.
    case ESimOp::Quit:
        goAway();
        quit = true;
        return ok();
    // Ready only goes from the server to the test, so it ends up as an unknown request.
    case ESimOp::Ready:
        break;
    }
    return fatal(QStringLiteral("CSimProgrammer: the device got a request it does not know"));
}

// A single byte is enough; if the pipe is full, a wake is already pending.
void TDevice::wakeUp()
{
    const char b = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &b, 1);
}

void TDevice::closePty()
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

// The stream is copied under the lock but written outside it, so a slow port does not hold up
// requests. For example, with period 50 and due passed, it writes, moves due 50 ms ahead, and
// returns about 50.
int TDevice::streamStep(std::chrono::steady_clock::time_point& due)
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
    // With period 0, due is always passed, so each serve turn writes once and polls with timeout
    // 0.
    if (now >= due) {
        writeAll(bytes);
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
    }
    // Rounding up means a remaining 0.4 ms gives 1 rather than 0, which would make poll return at
    // once and spin until due.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

bool TDevice::pause(int ms)
{
    // A zero or negative pause takes no time but still reports whether the device was stopped.
    if (ms <= 0)
        return !stop;
    // Waiting on the wake pipe lets goAway cut a long pause short; other wakes are drained and the
    // wait goes on until the time is up.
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

// The master is non-blocking. When it is full, this waits up to 100 ms at a time for room or a
// wake, checking stop between waits, so a host that reads nothing cannot hold up goAway. It
// returns false on stop or on any error other than EAGAIN or EINTR.
bool TDevice::writeAll(const char* bytes, int size)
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

void TDevice::serve()
{
    // Where real time was refused, a raised priority: a device answers when it is asked,
    // however busy the host is.
    int policy = SCHED_OTHER;
    sched_param param{};
    // If the constructor's SCHED_FIFO request did not take effect, the thread tries a nice value
    // of -10 for itself instead; the result is not checked.
    if (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0 || policy != SCHED_FIFO)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // This releases the constructor's wait, so the port is served once construction returns.
        serving = true;
    }
    changed.notify_all();
    char buffer[4096];
    // Starts as now, so a stream set later goes out on the next turn.
    auto streamDue = std::chrono::steady_clock::now();
    while (!stop) {
        // -1 when no stream is set, so poll then waits for host bytes or a wake alone.
        const int untilStream = streamStep(streamDue);
        pollfd pfds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        ::poll(pfds, 2, untilStream);
        if (pfds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Swapped out under the lock and written outside it, in the order sendRaw was called.
        QList<QByteArray> pending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.swap(unasked);
        }
        for (const QByteArray& bytes : pending)
            writeAll(bytes);
        // At most 4096 bytes a turn; the rest stays in the pty for the next turn.
        if (pfds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                feed(buffer, static_cast<int>(n));
        }
        // Set by a Vanish fault or by a chunk with goAway. The thread closes the pty itself and
        // ends, and a later goAway only joins it.
        if (vanish) {
            closePty();
            return;
        }
    }
}

void TDevice::feed(const char* data, int n)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the part that fits is copied. For example, with 65530 kept and 10 arriving, 6 are
        // copied and the count becomes 65540.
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
            // Bytes outside a frame are skipped until the next 0x01 start byte.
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
            // A frame with length 0 is dropped: it is neither recorded nor answered.
            parseState = parseLength == 0 ? 0 : 4;
            break;
        case 4:
            // parseSize stops at parseLength, which is at most KFrameMax, the buffer's size.
            parsePayload[parseSize++] = static_cast<char>(b);
            if (parseSize == parseLength) {
                parseState = 0;
                // The CRC covers the length field and the payload, and is compared with the
                // header's CRC byte.
                const bool crcOk =
                    frameCrc(static_cast<uint16_t>(parseLength), parsePayload.get(), parseSize) == parseCrc;
                const TReply reply = handleFrame(parsePayload.get(), parseSize, crcOk);
                for (const TChunk& chunk : reply.scripted) {
                    // pause and writeAll fail only on stop or a port error; the rest of this read
                    // is then dropped.
                    if (!pause(chunk.pauseMs) || !writeAll(chunk.bytes))
                        return;
                    vanish = vanish || chunk.goAway;
                }
                if (reply.answerSize > 0 && !writeAll(answerFrame.get(), reply.answerSize))
                    return;
                // Once vanish is set, the bytes left in this read are dropped and serve closes the
                // pty.
                if (vanish)
                    return;
            }
            break;
        }
    }
}

QString TDevice::lostRecords() const
{
    // Records are counted past the kept limit, so a count above it means some were lost.
    if (recordCount <= KRecordsKept)
        return QString();
    return QStringLiteral("CSimProgrammer: %1 commands received, only the first %2 kept")
        .arg(recordCount)
        .arg(KRecordsKept);
}

// Called with the mutex held. The count always goes up. A payload too big for what is left of the
// store gets payloadAt -1, and later smaller payloads may still fit.
void TDevice::record(const char* payload, int length, uint32_t address, bool crcOk)
{
    if (recordCount < KRecordsKept) {
        TKept& kept = records[recordCount];
        // payload[0] exists, as frames with length 0 never reach this.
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

TDevice::TReply TDevice::handleFrame(const char* payload, int length, bool crcOk)
{
    // Bytes 1-4 big-endian when the payload has them.
    const uint32_t address = length >= 5 ? getU32BE(reinterpret_cast<const uint8_t*>(payload) + 1) : 0;
    std::unique_lock<std::mutex> lock(mutex);
    record(payload, length, address, crcOk);
    // The waiters are notified with the lock released, and it is then taken again for the reply
    // decision.
    lock.unlock();
    changed.notify_all();
    lock.lock();

    TReply reply;
    // A frame with a bad CRC uses up neither a scripted reply nor a fault.
    if (!crcOk)
        return reply;
    // A scripted reply goes before the model and before faults; no fault's skip is counted down
    // for this frame.
    if (!replies.isEmpty()) {
        reply.scripted = replies.takeFirst();
        return reply;
    }
    if (!modelEnabled)
        return reply;

    const auto code = static_cast<uint8_t>(payload[0]);
    // A command only counts as addressed when its code is an addressed one and its payload holds
    // bytes 1-4.
    const bool addressed = hasAddress(code) && length >= 5;
    int faultIndex = -1;
    for (int i = 0; i < faults.size(); ++i) {
        TFault& f = faults[i];
        // Only the first matching fault is looked at. If it still has skip left, it counts down
        // and this command passes, even if later faults would match. For example, failNth(0x04, 3)
        // lets two 0x04 commands through and fails the third.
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
        // Faults added by failAlways stay in the list; the others are removed once they fire.
        if (!faults.at(faultIndex).always)
            faults.removeAt(faultIndex);
        if (kind == Fault::Silence)
            return reply;
        if (kind == Fault::Vanish) {
            vanish = true;
            return reply;
        }
    }

    // Runs with the mutex still held. A Refuse fault gives the normal answer shape with status 0
    // and leaves the model unchanged.
    int bodySize = answer(payload, length, refuse);
    if (bodySize == 0)
        return reply;
    char* body = answerFrame.get() + 4;
    if (faultIndex >= 0) {
        switch (kind) {
        case Fault::WrongEcho:
            // Flips the top bit of the echoed code, so 0x04 comes back as 0x84.
            body[0] = static_cast<char>(body[0] ^ 0x80);
            break;
        case Fault::Short:
            // Dropped before framing, so the length field and CRC match the shorter body: the
            // frame is well formed but lacks its last byte.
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

void TDevice::frameAnswer(int bodySize)
{
    const auto length = static_cast<uint16_t>(bodySize);
    answerFrame[0] = '\x01';
    // The CRC is computed over the body already in place after the 4-byte header.
    answerFrame[1] = static_cast<char>(frameCrc(length, answerFrame.get() + 4, bodySize));
    answerFrame[2] = static_cast<char>(length >> 8);
    answerFrame[3] = static_cast<char>(length & 0xFF);
}

// Writes the device's answer body after the frame header in answerFrame and returns
// its size; with refuse, the same shape with status 0 and no effect.
int TDevice::answer(const char* payload, int length, bool refuse)
{
    const auto code = static_cast<uint8_t>(payload[0]);
    const auto* p = reinterpret_cast<const uint8_t*>(payload);
    // Called with the mutex held, so the mode and model fields cannot change during one answer.
    const bool user = mode == Mode::UserProgram;
    char* const out = answerFrame.get() + 4;
    int size = 0;
    auto put = [&](const char* bytes, int n) {
        std::memcpy(out + size, bytes, static_cast<size_t>(n));
        size += n;
    };
    // refuse forces status 0 even for a command that would succeed.
    auto status = [&](bool ok) { out[size++] = static_cast<char>(ok && !refuse ? 1 : 0); };
    // The echoed code is always the first body byte, which WrongEcho then changes.
    out[size++] = static_cast<char>(code);

    switch (code) {
    case 0x00: {
        // No status byte: code, 16 name bytes, 2 version bytes and the 16-byte serial make a
        // 35-byte body. The serial is sent in both modes.
        const QByteArray& name = user ? userName : baseName;
        put(name.constData(), name.size());
        uint8_t v[2];
        putU16BE(v, user ? userVersion : baseVersion);
        put(reinterpret_cast<const char*>(v), 2);
        put(serial.constData(), serial.size());
        return size;
    }
    case 0x01:
        // Succeeds in either mode and returns the device to the base system.
        status(true);
        if (!refuse)
            mode = Mode::BaseSystem;
        return size;
    case 0x81:
        // Only the base system accepts this; it clears the upload buffer and the verified flag.
        status(!user);
        if (!user && !refuse) {
            uploaded.fill('\xFF');
            verified = false;
        }
        return size;
    case 0x82: {
        const uint32_t offset = length >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        // 517 is the code, 4 offset bytes and 512 data bytes. The offset need not be aligned but
        // may be at most 7680. A missing offset is UINT32_MAX, which fails the check.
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
        // The check value comes from bytes 1-2. With an expected image set, the check must equal
        // it and the uploaded buffer must start with the image. Without one, any upload passes in
        // the base system.
        if (ok && hasExpectedImage)
            ok = check == expectedCheck && expectedImage.size() <= uploaded.size() &&
                 std::memcmp(uploaded.constData(), expectedImage.constData(),
                             static_cast<size_t>(expectedImage.size())) == 0;
        if (code == 0x83 && ok && !refuse)
            verified = true;
        // Starting (0x84) also requires an earlier passing 0x83, and switches to the user program.
        if (code == 0x84)
            ok = ok && verified;
        status(ok);
        if (code == 0x84 && ok && !refuse)
            mode = Mode::UserProgram;
        return size;
    }
    case 0x02: {
        // The status needs the user program, but the id is sent either way: 3 big-endian bytes
        // then 0, so 0xC22014 gives C2 20 14 00.
        status(user);
        const char id[4] = {static_cast<char>(jedecId >> 16), static_cast<char>(jedecId >> 8),
                            static_cast<char>(jedecId), 0};
        put(id, 4);
        return size;
    }
    case 0x03:
        status(user);
        // Chip erase: the whole chip becomes 0xFF.
        if (user && !refuse)
            flash.fill('\xFF');
        return size;
    case 0x04: {
        const uint32_t addr = length >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        // Comparing addr with the size first keeps size - addr from wrapping. On 1 MiB, 0xFFC00
        // reads the last block, while 0xFFE00 fails.
        const bool ok = user && addr <= static_cast<uint32_t>(flash.size()) && flash.size() - addr >= KBlock;
        status(ok);
        char* const data = out + size;
        if (ok)
            std::memcpy(data, flash.constData() + addr, KBlock);
        else
            std::memset(data, 0xFF, KBlock);
        size += static_cast<int>(KBlock);
        uint8_t crc[2];
        // A CRC-16 from 0 over the 1024 bytes actually sent.
        putU16BE(crc, CCrc::instance()->crc16Update(0, data, KBlock));
        put(reinterpret_cast<const char*>(crc), 2);
        return size;
    }
    case 0x05: {
        const uint32_t addr = length >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        // The payload must be exactly code, 4 address bytes and one block: 1029 bytes.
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
        // Start is read from bytes 1-4 and count from bytes 5-8, with a 9-byte payload needed. A
        // count of 0 passes at any start within the chip.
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
        // Unknown codes get their echo and status 0, in either mode.
        status(false);
        return size;
    }
}

} // namespace

// Announces the port on the control socket, then answers one request at a time until Quit or until
// the socket closes. On the way out, the device's destructor stops its thread and closes the pty.
int main()
{
    try {
        TDevice device;
        if (!sendMessage(KControlFd, pack(ESimOp::Ready, device.portName)))
            return 1;
        QByteArray request;
        // The test's process closes the socket as it ends, however it ends.
        while (receiveMessage(KControlFd, request)) {
            bool quit = false;
            if (!sendMessage(KControlFd, device.handle(request, quit)))
                return 1;
            if (quit)
                return 0;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ziv_simserver: %s\n", e.what());
        return 1;
    }
}
