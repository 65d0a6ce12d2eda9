// Flash read, verify and write through CProgrammer against the simulated
// programmer, next to a baseline that makes the same exchanges with plain
// read(2)/write(2) on the same pty. The simulator serves both, so the
// difference between the two is the host's own cost.
//
// Whole transfers give the speeds. The pty's latency on a busy machine drifts
// by tens of percent from one second to the next, so the verdict comes from
// short transfers that the two sides take in turn.
//
// Usage: bench_flash [--mib N] [--reps N] [--side program|baseline|both]

#include "link/bytepack.h"
#include "link/crc.h"
#include "link/programmer.h"
#include "tests/support/simprogrammer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t KJedecId = 0xEF4019;
constexpr uint32_t KChipSize = 32u * 1024 * 1024;
constexpr uint32_t KBlock = 1024;
// Length of the short transfers that program and baseline take in turn.
constexpr uint32_t KStretch = 64 * KBlock;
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

// One side alone is for profiling.
enum TSide
{
    ESideBoth,
    ESideProgram,
    ESideBaseline
};

[[noreturn]] void fail(const std::string& text)
{
    std::fprintf(stderr, "bench_flash: %s\n", text.c_str());
    std::exit(1);
}

// Times of one side, in seconds per transfer: whole transfers, one per rep,
// and short transfers taken in turn with the other side's.
struct TTimes
{
    std::vector<double> whole[EOpCount];
    std::vector<double> paired[EOpCount];
};

// The host side of the exchange reduced to system calls: one write(2) per
// frame, then poll(2) with a zero time-out and read(2) of at most 64 bytes
// until the frame that the length field announces is complete.
class CRawHost
{
public:
    explicit CRawHost(const QString& portName)
    {
        iFd = ::open(portName.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (iFd < 0)
            fail("cannot open " + portName.toStdString() + ": " + std::strerror(errno));
        termios tio;
        ::tcgetattr(iFd, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B115200);
        ::tcsetattr(iFd, TCSANOW, &tio);
        ::tcflush(iFd, TCIOFLUSH);
    }
    ~CRawHost() { ::close(iFd); }
    CRawHost(const CRawHost&) = delete;
    CRawHost& operator=(const CRawHost&) = delete;

    bool read(uint8_t* dst, uint32_t size)
    {
        for (uint32_t addr = 0; addr < size; addr += KBlock) {
            if (!readBlock(addr))
                return false;
            std::memcpy(dst + addr, iAnswer + 2, std::min(size - addr, KBlock));
        }
        return true;
    }

    bool verify(const uint8_t* src, uint32_t size)
    {
        for (uint32_t addr = 0; addr < size; addr += KBlock) {
            if (!readBlock(addr) || std::memcmp(iAnswer + 2, src + addr, std::min(size - addr, KBlock)) != 0)
                return false;
        }
        return true;
    }

    bool write(const uint8_t* src, uint32_t size)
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

    int receive()
    {
        uint8_t frame[KFrameMax + 4];
        int have = 0;
        int need = 4;
        TClock::time_point last = TClock::now();
        while (have < need) {
            pollfd pfd{iFd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) <= 0) {
                if (TClock::now() - last > KAnswerTimeout)
                    return -1;
                continue;
            }
            const ssize_t n = ::read(iFd, frame + have, static_cast<size_t>(std::min(KChunk, KFrameMax + 4 - have)));
            if (n < 0)
                return -1;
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

// CProgrammer behind the same face as CRawHost.
class CProgrammerHost
{
public:
    explicit CProgrammerHost(const QString& portName)
    {
        if (iProgrammer.open(portName) < 0)
            fail(iProgrammer.iLastError.toStdString());
        if (iProgrammer.readFlashId() != static_cast<int>(KJedecId))
            fail("JEDEC id: " + iProgrammer.iLastError.toStdString());
    }
    ~CProgrammerHost() { iProgrammer.close(); }
    CProgrammerHost(const CProgrammerHost&) = delete;
    CProgrammerHost& operator=(const CProgrammerHost&) = delete;

    bool read(uint8_t* dst, uint32_t size) { return iProgrammer.readFlash(dst, size) == 0; }
    bool verify(const uint8_t* src, uint32_t size) { return iProgrammer.verifyFlash(src, size) == 0; }
    bool write(const uint8_t* src, uint32_t size) { return iProgrammer.writeFlash(src, size) == 0; }

private:
    CProgrammer iProgrammer;
};

template <typename THost>
double timeTransfer(THost& host, TOp op, const uint8_t* data, uint8_t* readBack, uint32_t size, const char* side)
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
        fail(std::string(side) + " " + KOpNames[op] + " failed");
    if (op == ERead && std::memcmp(readBack, data, size) != 0)
        fail(std::string(side) + " read: the bytes read back differ from those written");
    return seconds;
}

// Write first, so that read and verify find the data on the chip.
constexpr TOp KOpOrder[EOpCount] = {EWrite, ERead, EVerify};

template <typename THost>
void runWhole(CSimProgrammer& sim, const std::vector<uint8_t>& data, std::vector<uint8_t>& readBack, TTimes& times,
              const char* side)
{
    THost host(sim.portName());
    for (TOp op : KOpOrder)
        times.whole[op].push_back(
            timeTransfer(host, op, data.data(), readBack.data(), static_cast<uint32_t>(data.size()), side));
}

int positiveArgument(const char* text, const char* name, int max)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > max)
        fail(std::string(name) + " must be a whole number from 1 to " + std::to_string(max));
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int mib = 32;
    int reps = 1;
    TSide side = ESideBoth;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) {
            mib = positiveArgument(argv[++i], "--mib", 32);
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = positiveArgument(argv[++i], "--reps", 100);
        } else if (arg == "--side" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "program")
                side = ESideProgram;
            else if (name == "baseline")
                side = ESideBaseline;
            else if (name != "both")
                fail("--side must be program, baseline or both");
        } else {
            std::fprintf(stderr, "usage: bench_flash [--mib N (1-32, default 32)] [--reps N (default 1)]"
                                 " [--side program|baseline|both]\n");
            return 2;
        }
    }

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

    // Program and baseline take turns, the one that goes first alternating, so
    // that drift in the machine's load hits both alike.
    TTimes program;
    TTimes baseline;
    for (int r = 0; r < reps; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool programTurn = (turn == 0) == (r % 2 == 0);
            if (programTurn ? side == ESideBaseline : side == ESideProgram)
                continue;
            // The simulator records every byte it gets; each pass starts from
            // an empty record so that both pay alike.
            sim.clearRecords();
            if (programTurn)
                runWhole<CProgrammerHost>(sim, data, readBack, program, "program");
            else
                runWhole<CRawHost>(sim, data, readBack, baseline, "baseline");
        }
    }

    // Each short transfer starts at address 0, where the chip holds the
    // data's first 64 KiB. The raw port is opened first: QSerialPort makes the
    // tty exclusive.
    if (side == ESideBoth) {
        CRawHost raw(sim.portName());
        CProgrammerHost prog(sim.portName());
        const uint32_t pairs = size / KStretch;
        for (TOp op : KOpOrder) {
            for (uint32_t i = 0; i < pairs; ++i) {
                sim.clearRecords();
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == (i % 2 == 0))
                        program.paired[op].push_back(
                            timeTransfer(prog, op, data.data(), readBack.data(), KStretch, "program"));
                    else
                        baseline.paired[op].push_back(
                            timeTransfer(raw, op, data.data(), readBack.data(), KStretch, "baseline"));
                }
            }
        }
    }

    std::printf("bench_flash: %d MiB = %u blocks of 1 KiB, %d rep(s)\n", mib, blocks, reps);
    std::printf("  MiB/s, us/blk, ratio: whole transfers, median of reps\n");
    std::printf("  paired: median of prog/base over %u 64-block transfers taken in turn; goal: paired <= %.2f\n",
                size / KStretch, KGoal);
    std::printf("%-7s %10s %10s %10s %10s %7s %7s  %s\n", "op", "prog MiB/s", "prog us/bl", "base MiB/s", "base us/bl",
                "ratio", "paired", "goal");
    bool allMet = true;
    for (TOp op : {ERead, EVerify, EWrite}) {
        const bool hasProgram = !program.whole[op].empty();
        const bool hasBaseline = !baseline.whole[op].empty();
        const double p = hasProgram ? median(program.whole[op]) : 0;
        const double b = hasBaseline ? median(baseline.whole[op]) : 0;
        std::printf("%-7s", KOpNames[op]);
        if (hasProgram)
            std::printf(" %10.2f %10.2f", mib / p, p * 1e6 / blocks);
        else
            std::printf(" %10s %10s", "-", "-");
        if (hasBaseline)
            std::printf(" %10.2f %10.2f", mib / b, b * 1e6 / blocks);
        else
            std::printf(" %10s %10s", "-", "-");
        if (side != ESideBoth) {
            std::printf(" %7s %7s  -\n", "-", "-");
            continue;
        }
        std::vector<double> ratios;
        for (size_t i = 0; i < program.paired[op].size(); ++i)
            ratios.push_back(program.paired[op][i] / baseline.paired[op][i]);
        const double paired = median(ratios);
        const bool met = paired <= KGoal;
        allMet = allMet && met;
        std::printf(" %7.3f %7.3f  %s\n", p / b, paired, met ? "met" : "NOT met");
    }
    if (side == ESideBoth)
        std::printf("overall: %s\n", allMet ? "goal met" : "goal NOT met");
    return 0;
}
