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

    // Protected by mutex.
    QByteArray received;
    QList<TRecord> records;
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

    // Frame assembly, touched only by the device thread.
    int parseState = 0;
    uint8_t parseCrc = 0;
    int parseLength = 0;
    QByteArray parsePayload;

    void serve();
    void feed(const char* data, int n);
    QList<TChunk> handleFrame(const QByteArray& payload, bool crcOk);
    QByteArray answer(const QByteArray& payload, bool refuse);
    bool writeAll(const QByteArray& bytes);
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
    const uint8_t lengthBytes[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    const uint8_t crc = CCrc::instance()->crc8Update(0x55, lengthBytes, 2);
    return CCrc::instance()->crc8Update(crc, payload.constData(), static_cast<uint32_t>(payload.size()));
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
    return d->received;
}

bool CSimProgrammer::waitForReceived(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->received.size() >= n; });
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
    return d->uploaded;
}

void CSimProgrammer::setFlash(uint32_t jedecId, uint32_t size)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->jedecId = jedecId;
    d->flash = QByteArray(static_cast<int>(size), '\xFF');
}

void CSimProgrammer::setFlashContents(const QByteArray& contents)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->flash = contents;
}

QByteArray CSimProgrammer::flashContents() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->flash;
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
    return d->records;
}

QList<uint8_t> CSimProgrammer::commandCodes() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<uint8_t> codes;
    for (const TRecord& r : d->records)
        codes.append(r.code);
    return codes;
}

int CSimProgrammer::commandCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->records.size();
}

bool CSimProgrammer::waitForCommands(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return d->records.size() >= n; });
}

void CSimProgrammer::clearRecords()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->records.clear();
    d->received.clear();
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

bool CSimProgrammer::TState::writeAll(const QByteArray& bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        if (stop)
            return false;
        const ssize_t n = ::write(master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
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
        received.append(data, n);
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
            parsePayload.clear();
            parseState = parseLength == 0 ? 0 : 4;
            break;
        case 4:
            parsePayload.append(static_cast<char>(b));
            if (parsePayload.size() == parseLength) {
                parseState = 0;
                const bool crcOk = frameCrc(static_cast<uint16_t>(parseLength), parsePayload) == parseCrc;
                for (const TChunk& chunk : handleFrame(parsePayload, crcOk)) {
                    if (!pause(chunk.pauseMs) || !writeAll(chunk.bytes))
                        return;
                    vanish = vanish || chunk.goAway;
                }
                if (vanish)
                    return;
            }
            break;
        }
    }
}

QList<CSimProgrammer::TChunk> CSimProgrammer::TState::handleFrame(const QByteArray& payload, bool crcOk)
{
    std::unique_lock<std::mutex> lock(mutex);
    TRecord record;
    record.code = static_cast<uint8_t>(payload.at(0));
    record.length = payload.size();
    if (payload.size() >= 5)
        record.address = getU32BE(reinterpret_cast<const uint8_t*>(payload.constData()) + 1);
    record.payload = payload;
    record.crcOk = crcOk;
    records.append(record);
    lock.unlock();
    changed.notify_all();
    lock.lock();

    if (!crcOk)
        return {};
    if (!replies.isEmpty())
        return replies.takeFirst();
    if (!modelEnabled)
        return {};

    const bool addressed = hasAddress(record.code) && payload.size() >= 5;
    int faultIndex = -1;
    for (int i = 0; i < faults.size(); ++i) {
        TFault& f = faults[i];
        if (f.code == record.code && (!f.hasAddress || (addressed && f.address == record.address))) {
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
            return {};
        if (kind == Fault::Vanish) {
            vanish = true;
            return {};
        }
    }

    QByteArray body = answer(payload, refuse);
    if (body.isEmpty())
        return {};
    QByteArray out = frame(body);
    if (faultIndex >= 0) {
        switch (kind) {
        case Fault::WrongEcho:
            out[4] = static_cast<char>(out.at(4) ^ 0x80);
            out[1] = static_cast<char>(frameCrc(static_cast<uint16_t>(body.size()), out.mid(4)));
            break;
        case Fault::Short:
            body.chop(1);
            out = frame(body);
            break;
        case Fault::BadCrc:
            out[1] = static_cast<char>(out.at(1) ^ 0xFF);
            break;
        case Fault::Refuse:
        case Fault::Silence:
        case Fault::Vanish:
            break;
        }
    }

    return {{out, 0}};
}

// The device's answer body; with refuse, the same shape with status 0 and no effect.
QByteArray CSimProgrammer::TState::answer(const QByteArray& payload, bool refuse)
{
    const auto code = static_cast<uint8_t>(payload.at(0));
    const auto* p = reinterpret_cast<const uint8_t*>(payload.constData());
    const bool user = mode == Mode::UserProgram;
    QByteArray out;
    out.append(static_cast<char>(code));
    auto status = [&](bool ok) { out.append(static_cast<char>(ok && !refuse ? 1 : 0)); };

    switch (code) {
    case 0x00: {
        out.append(user ? userName : baseName);
        uint8_t v[2];
        putU16BE(v, user ? userVersion : baseVersion);
        out.append(reinterpret_cast<const char*>(v), 2);
        out.append(serial);
        return out;
    }
    case 0x01:
        status(true);
        if (!refuse)
            mode = Mode::BaseSystem;
        return out;
    case 0x81:
        status(!user);
        if (!user && !refuse) {
            uploaded = QByteArray(KImageMax, '\xFF');
            verified = false;
        }
        return out;
    case 0x82: {
        const uint32_t offset = payload.size() >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        const bool ok = !user && payload.size() == 517 && offset <= KImageMax - 512;
        status(ok);
        if (ok && !refuse)
            uploaded.replace(static_cast<int>(offset), 512, payload.mid(5, 512));
        return out;
    }
    case 0x83:
    case 0x84: {
        const uint16_t check = payload.size() >= 3 ? getU16BE(p + 1) : 0;
        bool ok = !user;
        if (ok && hasExpectedImage)
            ok = check == expectedCheck && uploaded.left(expectedImage.size()) == expectedImage;
        if (code == 0x83 && ok && !refuse)
            verified = true;
        if (code == 0x84)
            ok = ok && verified;
        status(ok);
        if (code == 0x84 && ok && !refuse)
            mode = Mode::UserProgram;
        return out;
    }
    case 0x02: {
        status(user);
        const uint8_t id[4] = {static_cast<uint8_t>(jedecId >> 16), static_cast<uint8_t>(jedecId >> 8),
                               static_cast<uint8_t>(jedecId), 0};
        out.append(reinterpret_cast<const char*>(id), 4);
        return out;
    }
    case 0x03:
        status(user);
        if (user && !refuse)
            flash.fill('\xFF');
        return out;
    case 0x04: {
        const uint32_t addr = payload.size() >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        const bool ok = user && addr <= static_cast<uint32_t>(flash.size()) && flash.size() - addr >= KBlock;
        status(ok);
        const QByteArray data = ok ? flash.mid(static_cast<int>(addr), KBlock) : QByteArray(KBlock, '\xFF');
        out.append(data);
        uint8_t crc[2];
        putU16BE(crc, CCrc::instance()->crc16Update(0, data.constData(), KBlock));
        out.append(reinterpret_cast<const char*>(crc), 2);
        return out;
    }
    case 0x05: {
        const uint32_t addr = payload.size() >= 5 ? getU32BE(p + 1) : UINT32_MAX;
        const bool ok = user && payload.size() == 5 + static_cast<int>(KBlock) &&
                        addr <= static_cast<uint32_t>(flash.size()) && flash.size() - addr >= KBlock;
        status(ok);
        if (ok && !refuse) {
            // Programming only clears bits, as on a real NOR flash.
            char* cell = flash.data() + addr;
            for (uint32_t i = 0; i < KBlock; ++i)
                cell[i] = static_cast<char>(cell[i] & payload.at(5 + static_cast<int>(i)));
        }
        return out;
    }
    case 0x08: {
        const uint32_t start = payload.size() >= 9 ? getU32BE(p + 1) : UINT32_MAX;
        const uint32_t length = payload.size() >= 9 ? getU32BE(p + 5) : 0;
        bool ok = user && start <= static_cast<uint32_t>(flash.size()) && flash.size() - start >= length;
        if (ok) {
            const char* cell = flash.constData() + start;
            ok = std::all_of(cell, cell + length, [](char c) { return c == '\xFF'; });
        }
        status(ok);
        return out;
    }
    default:
        status(false);
        return out;
    }
}
