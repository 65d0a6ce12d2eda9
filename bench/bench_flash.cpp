// Flash read, verify and write through CProgrammer against the simulated
// programmer, next to two baselines that make the same exchanges with plain
// system calls on the same pty: "read", a non-blocking read(2) of at most 64
// bytes per pass, one system call per pass like the program's loop; and
// "poll", poll(2) with a zero time-out before each such read, two per pass.
// The simulator serves all three, so the differences are the host's own cost.
//
// Whole transfers give the speeds. The pty's latency on a busy machine drifts
// by tens of percent from one second to the next, so the verdict comes from
// short transfers that the three sides take in turn.
//
// Host work is timed apart: the answer to a one-block read is put into the pty
// before the host asks for it, so the time is what the host spends on the
// block without waiting for the simulator.
//
// Usage: bench_flash [--mib N] [--reps N] [--side program|read|poll|all]

#include "link/bytepack.h"
#include "link/crc.h"
#include "link/programmer.h"
#include "tests/support/simprogrammer.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t KJedecId = 0xEF4019;
constexpr uint32_t KChipSize = 32u * 1024 * 1024;
constexpr uint32_t KBlock = 1024;
// Length of the short transfers that the sides take in turn.
constexpr uint32_t KStretch = 64 * KBlock;
// One-block reads per side for the host work.
constexpr int KHostWorkBlocks = 1024;
constexpr int KChunk = 64;
constexpr int KFrameMax = 1280;
constexpr double KGoal = 1.15;
// A hang guard only: the simulator answers in microseconds.
constexpr auto KAnswerTimeout = std::chrono::seconds(10);

using TClock = std::chrono::steady_clock;

enum TOp
{
    ERead,
    EVerify,
    EWrite,
    EOpCount
};

const char* const KOpNames[EOpCount] = {"read", "verify", "write"};

enum TSide
{
    ESideProgram,
    ESideRead,
    ESidePoll,
    ESideCount
};

const char* const KSideNames[ESideCount] = {"program", "read", "poll"};

[[noreturn]] void fail(const std::string& text)
{
    std::fprintf(stderr, "bench_flash: %s\n", text.c_str());
    std::exit(1);
}

// Times of one side, in seconds per transfer: whole transfers, one per rep;
// short transfers taken in turn with the other sides'; one-block reads whose
// answer was already waiting.
struct TTimes
{
    std::vector<double> whole[EOpCount];
    std::vector<double> paired[EOpCount];
    std::vector<double> hostWork;
};

class CHost
{
public:
    virtual ~CHost() = default;
    virtual bool read(uint8_t* dst, uint32_t size) = 0;
    virtual bool verify(const uint8_t* src, uint32_t size) = 0;
    virtual bool write(const uint8_t* src, uint32_t size) = 0;
    // Why the last transfer failed, where the host keeps a text for it.
    virtual std::string lastError() const { return {}; }
};

// The host side of the exchange reduced to system calls: one write(2) per
// frame, then reads of at most 64 bytes until the frame that the length field
// announces is complete, each read either on a non-blocking descriptor or
// after a poll(2) with a zero time-out.
class CRawHost : public CHost
{
public:
    CRawHost(const QString& portName, bool pollFirst) : iPollFirst(pollFirst)
    {
        iFd = ::open(portName.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | (pollFirst ? 0 : O_NONBLOCK));
        if (iFd < 0)
            fail("cannot open " + portName.toStdString() + ": " + std::strerror(errno));
        termios tio;
        ::tcgetattr(iFd, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(iFd, TCSANOW, &tio);
        ::tcflush(iFd, TCIOFLUSH);
    }
    ~CRawHost() override { ::close(iFd); }
    CRawHost(const CRawHost&) = delete;
    CRawHost& operator=(const CRawHost&) = delete;

    bool read(uint8_t* dst, uint32_t size) override
    {
        for (uint32_t addr = 0; addr < size; addr += KBlock) {
            if (!readBlock(addr))
                return false;
            std::memcpy(dst + addr, iAnswer + 2, std::min(size - addr, KBlock));
        }
        return true;
    }

    bool verify(const uint8_t* src, uint32_t size) override
    {
        for (uint32_t addr = 0; addr < size; addr += KBlock) {
            if (!readBlock(addr) || std::memcmp(iAnswer + 2, src + addr, std::min(size - addr, KBlock)) != 0)
                return false;
        }
        return true;
    }

    bool write(const uint8_t* src, uint32_t size) override
    {
        for (uint32_t addr = 0; addr < size; addr += KBlock) {
            uint8_t* p = iFrame + 4;
            p += putU8(p, ECmdWriteFlash);
            p += putU32BE(p, addr);
            const uint32_t n = std::min(size - addr, KBlock);
            std::memcpy(p, src + addr, n);
            std::memset(p + n, 0xFF, KBlock - n);
            if (exchange(5 + KBlock) < 2 || iAnswer[0] != ECmdWriteFlash || iAnswer[1] != 1)
                return false;
        }
        return true;
    }

    // Bytes the pty holds for its reader, whoever reads them.
    int waiting() const
    {
        int n = 0;
        return ::ioctl(iFd, FIONREAD, &n) == 0 ? n : -1;
    }

private:
    bool readBlock(uint32_t addr)
    {
        uint8_t* p = iFrame + 4;
        p += putU8(p, ECmdReadFlash);
        putU32BE(p, addr);
        return exchange(5) >= 1028 && iAnswer[0] == ECmdReadFlash && iAnswer[1] == 1;
    }

    // Sends the payload already in iFrame + 4; the answer's payload length, or -1.
    int exchange(int len)
    {
        iFrame[0] = 0x01;
        iFrame[2] = static_cast<uint8_t>(len >> 8);
        iFrame[3] = static_cast<uint8_t>(len & 0xFF);
        iFrame[1] = CCrc::instance()->crc8Update(0x55, iFrame + 2, static_cast<uint32_t>(len) + 2);
        for (int done = 0; done < len + 4;) {
            const ssize_t n = ::write(iFd, iFrame + done, static_cast<size_t>(len + 4 - done));
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return -1;
            done += static_cast<int>(std::max<ssize_t>(n, 0));
        }
        return receive();
    }

    // One pass: the bytes read, 0 when none are waiting, -1 on an error.
    ssize_t take(uint8_t* dst, int max)
    {
        if (iPollFirst) {
            pollfd pfd{iFd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0)
                return 0;
        }
        const ssize_t n = ::read(iFd, dst, static_cast<size_t>(max));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return n;
    }

    int receive()
    {
        uint8_t frame[KFrameMax + 4];
        int have = 0;
        int need = 4;
        TClock::time_point last = TClock::now();
        while (have < need) {
            const ssize_t n = take(frame + have, std::min(KChunk, KFrameMax + 4 - have));
            if (n < 0)
                return -1;
            if (n == 0) {
                if (TClock::now() - last > KAnswerTimeout)
                    return -1;
                continue;
            }
            last = TClock::now();
            int start = 0;
            if (have == 0) {
                while (start < n && frame[start] != 0x01)
                    ++start;
            }
            std::memmove(frame + have, frame + have + start, static_cast<size_t>(n - start));
            have += static_cast<int>(n) - start;
            if (need == 4 && have >= 4) {
                const int length = (frame[2] << 8) | frame[3];
                if (length == 0 || length > KFrameMax)
                    return -1;
                need = 4 + length;
            }
        }
        const int length = need - 4;
        if (CCrc::instance()->crc8Update(0x55, frame + 2, static_cast<uint32_t>(length) + 2) != frame[1])
            return -1;
        std::memcpy(iAnswer, frame + 4, static_cast<size_t>(length));
        return length;
    }

    const bool iPollFirst;
    int iFd = -1;
    uint8_t iFrame[KFrameMax];
    uint8_t iAnswer[KFrameMax];
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class CProgrammerHost : public CHost
{
public:
    explicit CProgrammerHost(const QString& portName)
    {
        if (iProgrammer.open(portName) < 0)
            fail(iProgrammer.iLastError.toStdString());
        if (iProgrammer.readFlashId() != static_cast<int>(KJedecId))
            fail("JEDEC id: " + iProgrammer.iLastError.toStdString());
    }
    ~CProgrammerHost() override { iProgrammer.close(); }
    CProgrammerHost(const CProgrammerHost&) = delete;
    CProgrammerHost& operator=(const CProgrammerHost&) = delete;

    bool read(uint8_t* dst, uint32_t size) override { return iProgrammer.readFlash(dst, size) == 0; }
    bool verify(const uint8_t* src, uint32_t size) override { return iProgrammer.verifyFlash(src, size) == 0; }
    bool write(const uint8_t* src, uint32_t size) override { return iProgrammer.writeFlash(src, size) == 0; }
    std::string lastError() const override { return iProgrammer.iLastError.toStdString(); }

private:
    CProgrammer iProgrammer;
};

std::unique_ptr<CHost> openHost(TSide side, const QString& portName)
{
    if (side == ESideProgram)
        return std::make_unique<CProgrammerHost>(portName);
    return std::make_unique<CRawHost>(portName, side == ESidePoll);
}

double timeTransfer(CHost& host, TOp op, const uint8_t* data, uint8_t* readBack, uint32_t size, TSide side)
{
    std::memset(readBack, 0, size);
    const TClock::time_point start = TClock::now();
    bool ok = false;
    switch (op) {
    case ERead:
        ok = host.read(readBack, size);
        break;
    case EVerify:
        ok = host.verify(data, size);
        break;
    case EWrite:
        ok = host.write(data, size);
        break;
    case EOpCount:
        break;
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (!ok)
        fail(std::string(KSideNames[side]) + " " + KOpNames[op] + " failed " + host.lastError());
    if (op == ERead && std::memcmp(readBack, data, size) != 0)
        fail(std::string(KSideNames[side]) + " read: the bytes read back differ from those written");
    return seconds;
}

// Write first, so that read and verify find the data on the chip.
constexpr TOp KOpOrder[EOpCount] = {EWrite, ERead, EVerify};

// The side that goes turn-th in round round: the order rotates from round to
// round, so that drift in the machine's load hits all sides alike.
TSide sideInTurn(int round, int turn)
{
    return static_cast<TSide>((round + turn) % ESideCount);
}

int positiveArgument(const char* text, const char* name, int max)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > max)
        fail(std::string(name) + " must be a whole number from 1 to " + std::to_string(max));
    return static_cast<int>(value);
}

double loadAverage()
{
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

// Median of program / baseline over the rounds in which both took a turn.
double pairedRatio(const TTimes& program, const TTimes& baseline, TOp op)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < program.paired[op].size(); ++i)
        ratios.push_back(program.paired[op][i] / baseline.paired[op][i]);
    return median(ratios);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mib = 32;
    int reps = 1;
    bool all = true;
    TSide only = ESideProgram;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) {
            mib = positiveArgument(argv[++i], "--mib", 32);
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = positiveArgument(argv[++i], "--reps", 100);
        } else if (arg == "--side" && i + 1 < argc) {
            const std::string name = argv[++i];
            const auto found = std::find(std::begin(KSideNames), std::end(KSideNames), name);
            all = name == "all";
            if (found == std::end(KSideNames) && !all)
                fail("--side must be program, read, poll or all");
            if (!all)
                only = static_cast<TSide>(found - std::begin(KSideNames));
        } else {
            std::fprintf(stderr, "usage: bench_flash [--mib N (1-32, default 32)] [--reps N (default 1)]"
                                 " [--side program|read|poll|all (default all)]\n");
            return 2;
        }
    }

    const double loadAtStart = loadAverage();
    const uint32_t size = static_cast<uint32_t>(mib) * 1024 * 1024;
    const uint32_t blocks = size / KBlock;
    // Varied bytes, so that a write that went wrong cannot read back right.
    std::vector<uint8_t> data(size);
    uint32_t x = 0x12345678;
    for (uint8_t& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    std::vector<uint8_t> readBack(size);

    CSimProgrammer sim;
    sim.setMode(CSimProgrammer::Mode::UserProgram);
    sim.setFlash(KJedecId, KChipSize);

    TTimes times[ESideCount];
    for (int r = 0; r < reps; ++r) {
        for (int turn = 0; turn < ESideCount; ++turn) {
            const TSide side = sideInTurn(r, turn);
            if (!all && side != only)
                continue;
            // The simulator records every byte it gets; each pass starts from
            // an empty record so that all pay alike.
            sim.clearRecords();
            const std::unique_ptr<CHost> host = openHost(side, sim.portName());
            for (TOp op : KOpOrder)
                times[side].whole[op].push_back(timeTransfer(*host, op, data.data(), readBack.data(), size, side));
        }
    }

    const uint32_t rounds = size / KStretch;
    if (all) {
        // The raw ports are opened first: QSerialPort makes the tty exclusive.
        std::unique_ptr<CHost> hosts[ESideCount];
        hosts[ESideRead] = openHost(ESideRead, sim.portName());
        hosts[ESidePoll] = openHost(ESidePoll, sim.portName());
        hosts[ESideProgram] = openHost(ESideProgram, sim.portName());

        // Each short transfer starts at address 0, where the chip holds the
        // data's first 64 KiB.
        for (TOp op : KOpOrder) {
            for (uint32_t i = 0; i < rounds; ++i) {
                sim.clearRecords();
                for (int turn = 0; turn < ESideCount; ++turn) {
                    const TSide side = sideInTurn(static_cast<int>(i), turn);
                    times[side].paired[op].push_back(
                        timeTransfer(*hosts[side], op, data.data(), readBack.data(), KStretch, side));
                }
            }
        }

        // The simulator falls silent; each answer is put into the pty, and
        // the host asks only once the pty holds all of it for its reader.
        QByteArray payload;
        payload.append(static_cast<char>(ECmdReadFlash)).append('\x01');
        payload.append(reinterpret_cast<const char*>(data.data()), KBlock);
        uint8_t crc[2];
        putU16BE(crc, CCrc::instance()->crc16Update(0, data.data(), KBlock));
        payload.append(reinterpret_cast<const char*>(crc), 2);
        const QByteArray answer = CSimProgrammer::frame(payload);
        const auto& pty = static_cast<const CRawHost&>(*hosts[ESideRead]);
        sim.setModelEnabled(false);
        for (int i = 0; i < KHostWorkBlocks; ++i) {
            for (int turn = 0; turn < ESideCount; ++turn) {
                const TSide side = sideInTurn(i, turn);
                sim.clearRecords();
                sim.sendRaw(answer);
                const TClock::time_point sent = TClock::now();
                while (pty.waiting() < answer.size()) {
                    if (TClock::now() - sent > KAnswerTimeout)
                        fail("the answer put into the pty did not reach its reader");
                }
                times[side].hostWork.push_back(
                    timeTransfer(*hosts[side], ERead, data.data(), readBack.data(), KBlock, side));
            }
        }
    }

    std::printf("bench_flash: %d MiB = %u blocks of 1 KiB, %d rep(s); %u CPUs, load average %.2f at start, %.2f at "
                "end\n",
                mib, blocks, reps, std::thread::hardware_concurrency(), loadAtStart, loadAverage());
    std::printf("  sides: prog = CProgrammer; read = non-blocking read(2) of 64 bytes per pass;"
                " poll = poll(2), then read(2) of 64 bytes, per pass\n");
    std::printf("  MiB/s, us/bl, whole/: whole transfers, median of reps\n");
    if (all) {
        std::printf("  paired/: median of prog/baseline over %u 64-block transfers taken in turn\n", rounds);
        std::printf("  goal: paired/read <= %.2f\n", KGoal);
    }
    std::printf("%-7s %10s %10s %10s %10s %11s %11s %11s %11s  %s\n", "op", "prog MiB/s", "prog us/bl", "read us/bl",
                "poll us/bl", "whole/read", "paired/read", "whole/poll", "paired/poll", "goal");
    bool allMet = true;
    for (TOp op : {ERead, EVerify, EWrite}) {
        std::printf("%-7s", KOpNames[op]);
        double perBlock[ESideCount] = {};
        for (int side = 0; side < ESideCount; ++side) {
            const bool has = !times[side].whole[op].empty();
            perBlock[side] = has ? median(times[side].whole[op]) * 1e6 / blocks : 0;
            if (side == ESideProgram) {
                if (has)
                    std::printf(" %10.2f", 1e6 / 1024 / perBlock[side]);
                else
                    std::printf(" %10s", "-");
            }
            if (has)
                std::printf(" %10.2f", perBlock[side]);
            else
                std::printf(" %10s", "-");
        }
        if (!all) {
            std::printf(" %11s %11s %11s %11s  -\n", "-", "-", "-", "-");
            continue;
        }
        const double pairedRead = pairedRatio(times[ESideProgram], times[ESideRead], op);
        const double pairedPoll = pairedRatio(times[ESideProgram], times[ESidePoll], op);
        const bool met = pairedRead <= KGoal;
        allMet = allMet && met;
        std::printf(" %11.3f %11.3f %11.3f %11.3f  %s\n", perBlock[ESideProgram] / perBlock[ESideRead], pairedRead,
                    perBlock[ESideProgram] / perBlock[ESidePoll], pairedPoll, met ? "met" : "NOT met");
    }
    if (!all)
        return 0;
    std::printf("host work per read block, the answer already waiting (median of %d one-block reads):\n",
                KHostWorkBlocks);
    for (int side = 0; side < ESideCount; ++side) {
        const double work = median(times[side].hostWork) * 1e6;
        // The paired reads give the steadier block time.
        const double block = median(times[side].paired[ERead]) * 1e6 / (KStretch / KBlock);
        std::printf("  %-7s %7.2f us = %3.0f%% of its %.2f us block in the paired reads\n", KSideNames[side], work,
                    100 * work / block, block);
    }
    std::printf("overall: %s\n", allMet ? "goal met" : "goal NOT met");
    return 0;
}
