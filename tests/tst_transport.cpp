/*
 * Tests the serial framing layer of CProgrammer against a simulated device: a frame is a 0x01
 * start byte, a CRC byte, a two-byte length sent high byte first and the payload, both for
 * commands sent and for answers hunted for in the incoming bytes. Each test gets a fresh simulator
 * and a programmer opened on its port in init, and exchange() wraps sendCommand with a
 * sentinel-filled answer buffer, a cleared error text, a timer and a hang guard. The cases cover
 * sending, size limits, closed ports, time-outs that restart on frame bytes but not on noise,
 * resyncing after noise, CRC and length checks, lost devices, a stopped host process, and what
 * open and close leave behind.
 */
#include "link/programmer.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/simtesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

using TScript = QList<CSimProgrammer::TChunk>;
using ziv_test::pattern;

// When the device goes away.
enum class Loss
{
    // The simulator is gone before the command is written.
    BeforeCommand,
    // The device model drops away on receiving the command.
    OnCommand,
    // Half of a frame arrives, then the device is gone.
    HalfAnswer
};
using ziv_test::THangGuard;
Q_DECLARE_METATYPE(TScript)
Q_DECLARE_METATYPE(Loss)

namespace {

// Exact texts sendCommand leaves in iLastError; tests compare them whole.
const QString KTimeout = QStringLiteral("CProgrammer ERROR: Rx timeout.");
const QString KContentless = QStringLiteral("CProgrammer ERROR: Contentless package.");
const QString KCrcError = QStringLiteral("CProgrammer ERROR: Rx CRC Error.");
const QString KTooLarge = QStringLiteral("CProgrammer ERROR: Rx package too large.");
const QString KCommandTooLarge = QStringLiteral("CProgrammer ERROR: Command too large.");
// Put in iLastError beforehand to show that a call leaves the text alone.
const QString KEarlier = QStringLiteral("an earlier failure");

// The answer buffer is larger than any rspMax used, so that bytes written past rspMax show.
constexpr int KRspBuffer = CProgrammer::KPacketMax + 16;
// Filler for the answer buffer: any byte still equal to it after a call was never written.
constexpr char KSentinel = '\xEE';
// Margin added to the time-out for the guard, and the whole guard where waiting out the time-out
// must not happen.
constexpr int KHangGuardMs = 5000;

// The one-byte command 00 and its frame on the wire: start 01, CRC F1, length 0001, payload 00.
const QByteArray KGetInfo("\x00", 1);
const QByteArray KGetInfoWire = QByteArray::fromHex("01f1000100");
// A small answer that ends an exchange quickly.
const QByteArray KShortAnswer = QByteArray::fromHex("0001");
// The reply queued for the second command in lateBytes, expected when no late bytes take its
// place.
const QByteArray KIdAnswer = QByteArray::fromHex("0201ef401800");

// Bit by bit, so that the table-driven CRC under test is not checked against itself.
uint8_t referenceFrameCrc(const QByteArray& payload)
{
    const QByteArray covered = QByteArray(1, static_cast<char>(payload.size() >> 8)) +
                               QByteArray(1, static_cast<char>(payload.size())) + payload;
    uint8_t crc = 0x55;
    for (const char c : covered) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

// Pseudo-random bytes; without start bytes unless asked for.
QByteArray noise(int size, uint32_t seed, bool withStartBytes = false)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        auto b = static_cast<uint8_t>(seed >> 16);
        if (b == 0x01 && !withStartBytes)
            b = 0x81;
        bytes[i] = static_cast<char>(b);
    }
    return bytes;
}

// The CRC byte is inverted with XOR 0xFF, so it can never match while the rest of the frame stays
// well formed.
QByteArray badCrcFrame(const QByteArray& payload)
{
    const auto length = static_cast<uint16_t>(payload.size());
    return CSimProgrammer::rawFrame(CSimProgrammer::frameCrc(length, payload) ^ 0xFF, length, payload);
}

// One chunk per byte, each after pauseMs, the first included.
TScript bytewise(const QByteArray& bytes, int pauseMs)
{
    TScript script;
    for (const char b : bytes)
        script.append({QByteArray(1, b), pauseMs});
    return script;
}

// Chunks of size bytes, the last possibly shorter; the first goes at once and each later one after
// pauseMs.
TScript pieces(const QByteArray& bytes, int size, int pauseMs)
{
    TScript script;
    for (int i = 0; i < bytes.size(); i += size)
        script.append({bytes.mid(i, size), i == 0 ? 0 : pauseMs});
    return script;
}

TScript once(const QByteArray& bytes, int pauseMs = 0)
{
    return TScript{{bytes, pauseMs}};
}

// What one sendCommand call gave: its return value, the error text it left, how long it took and
// the answer buffer of KRspBuffer bytes.
struct TExchange
{
    int result = 0;
    QString error;
    qint64 elapsedMs = 0;
    QByteArray rsp;
};

// The process id is appended so the name is unlikely to exist as a device.
QString missingPortName(const char* stem)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(stem)).arg(QCoreApplication::applicationPid());
}

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendFrames_data();
    void sendFrames();
    void sendRejectsTooLarge_data();
    void sendRejectsTooLarge();
    void closedPort_data();
    void closedPort();

    void receiveAnswer_data();
    void receiveAnswer();
    void silentDevice_data();
    void silentDevice();
    void answerAfterPause_data();
    void answerAfterPause();
    void noiseBeforeStart_data();
    void noiseBeforeStart();
    void splitAnswer_data();
    void splitAnswer();
    void inactivityTimeoutRestarts_data();
    void inactivityTimeoutRestarts();
    void talkativePort_data();
    void talkativePort();
    void deviceGoesAway_data();
    void deviceGoesAway();
    void hostKeptOffTheCpu_data();
    void hostKeptOffTheCpu();
    void contentless_data();
    void contentless();
    void lengthLimit_data();
    void lengthLimit();
    void crcBeforeSize_data();
    void crcBeforeSize();
    void twoFramesInOneChunk_data();
    void twoFramesInOneChunk();
    void lateBytes_data();
    void lateBytes();
    void malformedStream_data();
    void malformedStream();

    void openFails_data();
    void openFails();
    void openSetsLine();
    void closeForgetsBaseSystem();

private:
    // guardMs: how long the call may take before the program ends; by default the time-out and a margin.
    TExchange exchange(const QByteArray& command, uint32_t timeoutMs, int32_t rspMax = CProgrammer::KPacketMax,
                       int guardMs = -1);

    // Holds the plain file openFails tries to open as a port.
    QTemporaryDir iDir;
    std::unique_ptr<CSimProgrammer> iSim;
    std::unique_ptr<CProgrammer> iProg;
};

void TestTransport::init()
{
    // With the model off the simulator sends only what a test queues, which the silent-device
    // cases rely on.
    iSim = std::make_unique<CSimProgrammer>();
    iSim->setModelEnabled(false);
    iProg = std::make_unique<CProgrammer>();
    QCOMPARE(iProg->open(iSim->portName()), 0);
}

void TestTransport::cleanup()
{
    // The programmer goes first, so its port is closed before the simulator is destroyed.
    iProg.reset();
    iSim.reset();
}

TExchange TestTransport::exchange(const QByteArray& command, uint32_t timeoutMs, int32_t rspMax, int guardMs)
{
    TExchange out;
    // Sentinels and an empty error text on every call mean both show only what this call did.
    out.rsp = QByteArray(KRspBuffer, KSentinel);
    iProg->iLastError.clear();
    QElapsedTimer timer;
    timer.start();
    {
        // By default the guard allows the time-out plus KHangGuardMs, so an honest time-out
        // finishes but a hang ends the program.
        THangGuard guard(guardMs >= 0 ? guardMs : static_cast<int>(timeoutMs) + KHangGuardMs);
        out.result = iProg->sendCommand(reinterpret_cast<const uint8_t*>(command.constData()), command.size(),
                                        reinterpret_cast<uint8_t*>(out.rsp.data()), rspMax, timeoutMs);
    }
    out.elapsedMs = timer.elapsed();
    out.error = iProg->iLastError;
    return out;
}

void TestTransport::sendFrames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("00") << KGetInfo << KGetInfoWire;
    QTest::newRow("02") << QByteArray("\x02") << QByteArray::fromHex("01ff000102");
    const QByteArray write = QByteArray("\x05\x00\x01\x04\x00", 5) + pattern(1024);
    // Length 1029 is 0x0405, written high byte first.
    QTest::newRow("write block, 1029 bytes")
        << write << QByteArray("\x01", 1) + char(referenceFrameCrc(write)) + QByteArray::fromHex("0405") + write;
    const QByteArray largest = pattern(CProgrammer::KCommandMax, 0x11);
    // 1276 is 0x04FC, the largest command length sent.
    QTest::newRow("largest, 1276 bytes") << largest
                                         << QByteArray("\x01", 1) + char(referenceFrameCrc(largest)) +
                                                QByteArray::fromHex("04fc") + largest;
}

void TestTransport::sendFrames()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);

    // A reply is queued only so the exchange ends quickly; what matters is what was sent.
    iSim->queueReply(CSimProgrammer::frame(KShortAnswer));
    const TExchange r = exchange(payload, 1000);
    QCOMPARE(r.result, 2);

    // The simulator's own CRC must also agree with the bit-by-bit reference.
    QVERIFY(iSim->waitForReceived(wire.size()));
    QCOMPARE(iSim->received().toHex(), wire.toHex());
    QCOMPARE(static_cast<uint8_t>(wire.at(1)),
             CSimProgrammer::frameCrc(static_cast<uint16_t>(payload.size()), payload));
    const QList<CSimProgrammer::TRecord> commands = iSim->commands();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.at(0).length, payload.size());
    QVERIFY(commands.at(0).crcOk);
}

void TestTransport::sendRejectsTooLarge_data()
{
    QTest::addColumn<int>("length");

    QTest::newRow("1277") << CProgrammer::KCommandMax + 1;
    QTest::newRow("1280") << CProgrammer::KPacketMax;
    QTest::newRow("4096") << 4096;
}

void TestTransport::sendRejectsTooLarge()
{
    QFETCH(int, length);

    // A command one byte over KCommandMax or larger is refused before anything goes out.
    const TExchange r = exchange(QByteArray(1, '\x05') + pattern(length - 1), 1000);
    QCOMPARE(r.result, -1);
    QCOMPARE(r.error, KCommandTooLarge);

    // The device answers only the small command that follows; nothing may come before its bytes.
    iSim->queueReply(CSimProgrammer::frame(KShortAnswer));
    QCOMPARE(exchange(KGetInfo, 1000).result, 2);
    QVERIFY(iSim->waitForReceived(KGetInfoWire.size()));
    QCOMPARE(iSim->received().toHex(), KGetInfoWire.toHex());
}

// How a programmer comes to have no open port.
enum class NoPort
{
    Closed,
    NeverOpened,
    OpenFailed,
};
Q_DECLARE_METATYPE(NoPort)

void TestTransport::closedPort_data()
{
    QTest::addColumn<NoPort>("how");
    QTest::addColumn<int>("length");

    QTest::newRow("closed after open") << NoPort::Closed << 1;
    QTest::newRow("closed after open, command too large") << NoPort::Closed << CProgrammer::KCommandMax + 1;
    QTest::newRow("never opened") << NoPort::NeverOpened << 1;
    QTest::newRow("open failed") << NoPort::OpenFailed << 1;
}

void TestTransport::closedPort()
{
    QFETCH(NoPort, how);
    QFETCH(int, length);

    // before is the text iLastError holds going in: the fixed marker, or the error the failed open
    // left.
    QString before = KEarlier;
    if (how == NoPort::Closed) {
        iProg->close();
    } else {
        iProg = std::make_unique<CProgrammer>();
        if (how == NoPort::OpenFailed) {
            QCOMPARE(iProg->open(QStringLiteral("/dev/") + missingPortName("ziv-r31-absent")), -1);
            before = iProg->iLastError;
        }
    }
    iProg->iLastError = before;

    QByteArray rsp(KRspBuffer, KSentinel);
    const QByteArray command = QByteArray(1, '\x00') + pattern(length - 1);
    // With no open port the call fails at once and leaves the error text and the answer buffer
    // unchanged, even for a command that is too large.
    QCOMPARE(iProg->sendCommand(reinterpret_cast<const uint8_t*>(command.constData()), command.size(),
                                reinterpret_cast<uint8_t*>(rsp.data()), CProgrammer::KPacketMax, 50),
             -1);
    QCOMPARE(iProg->iLastError, before);
    QCOMPARE(rsp, QByteArray(KRspBuffer, KSentinel));

    // Opened again, the port works, and the device sees only the command sent then.
    QCOMPARE(iProg->open(iSim->portName()), 0);
    iSim->queueReply(CSimProgrammer::frame(KShortAnswer));
    QCOMPARE(exchange(KGetInfo, 1000).result, 2);
    QCOMPARE(iSim->received().toHex(), KGetInfoWire.toHex());
}

void TestTransport::receiveAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("1 byte") << QByteArray("\x00", 1);
    QTest::newRow("status answer") << QByteArray("\x81\x01");
    QTest::newRow("identity answer, 35 bytes") << QByteArray(1, '\x00') + pattern(34);
    QTest::newRow("64 bytes") << pattern(64);
    QTest::newRow("read answer, 1028 bytes") << QByteArray("\x04\x01") + pattern(1026);
    QTest::newRow("largest, 1280 bytes") << pattern(CProgrammer::KPacketMax, 0x33);
    // Payload bytes equal to the start byte do not restart the frame.
    QTest::newRow("start bytes inside") << QByteArray(40, '\x01');
}

void TestTransport::receiveAnswer()
{
    QFETCH(QByteArray, answer);

    iSim->queueReply(CSimProgrammer::frame(answer));
    const TExchange r = exchange(KGetInfo, 1000);
    QCOMPARE(r.result, answer.size());
    QCOMPARE(r.rsp.left(answer.size()).toHex(), answer.toHex());
    // Nothing past the answer's length may be written.
    QCOMPARE(r.rsp.mid(answer.size()), QByteArray(KRspBuffer - answer.size(), KSentinel));
}

void TestTransport::silentDevice_data()
{
    QTest::addColumn<uint>("timeoutMs");
    QTest::addColumn<int>("atLeastMs");

    // Per these rows, a time-out below 50 ms still waits at least 50 ms.
    QTest::newRow("0 waits 50") << 0u << 50;
    QTest::newRow("10 waits 50") << 10u << 50;
    QTest::newRow("49 waits 50") << 49u << 50;
    QTest::newRow("50") << 50u << 50;
    QTest::newRow("150") << 150u << 150;
}

void TestTransport::silentDevice()
{
    QFETCH(uint, timeoutMs);
    QFETCH(int, atLeastMs);

    const TExchange r = exchange(KGetInfo, timeoutMs);
    QCOMPARE(r.result, -1);
    QCOMPARE(r.error, KTimeout);
    QVERIFY2(r.elapsedMs >= atLeastMs, qPrintable(QStringLiteral("gave up after %1 ms").arg(r.elapsedMs)));
    // The command reaches the device even though no answer comes.
    QVERIFY(iSim->waitForReceived(KGetInfoWire.size()));
}

void TestTransport::answerAfterPause_data()
{
    QTest::addColumn<uint>("timeoutMs");
    QTest::addColumn<int>("pauseMs");

    // The answer at 20 ms is taken despite a 0 or 10 ms time-out, since the wait lasts at least 50
    // ms.
    QTest::newRow("timeout 0, answer after 20 ms") << 0u << 20;
    QTest::newRow("timeout 10, answer after 20 ms") << 10u << 20;
    QTest::newRow("timeout 150, answer after 100 ms") << 150u << 100;
}

void TestTransport::answerAfterPause()
{
    QFETCH(uint, timeoutMs);
    QFETCH(int, pauseMs);

    iSim->queueReply(once(CSimProgrammer::frame(QByteArray::fromHex("000102")), pauseMs));
    const TExchange r = exchange(KGetInfo, timeoutMs);
    QCOMPARE(r.error, QString());
    QCOMPARE(r.result, 3);
    QVERIFY(r.elapsedMs >= pauseMs);
}

void TestTransport::noiseBeforeStart_data()
{
    QTest::addColumn<TScript>("script");

    const QByteArray answer = CSimProgrammer::frame(QByteArray("\x02\x01\xC2\x20\x14\x00", 6));
    const QByteArray lineNoise = noise(40, 7);
    QTest::newRow("noise in the same write") << once(lineNoise + answer);
    QTest::newRow("noise, then a pause") << TScript{{lineNoise, 0}, {answer, 10}};
    QTest::newRow("noise byte by byte") << bytewise(lineNoise, 1) + once(answer);
    QTest::newRow("zero bytes") << once(QByteArray(300, '\0') + answer);
    // None of the bytes before the frame is 0x01, so the hunt passes over them all.
    QTest::newRow("tail of an earlier read answer")
        << once(QByteArray(900, '\xFF') + QByteArray::fromHex("a5c3") + answer);
}

void TestTransport::noiseBeforeStart()
{
    QFETCH(TScript, script);

    iSim->queueReply(script);
    const TExchange r = exchange(QByteArray("\x02"), 1000);
    QCOMPARE(r.error, QString());
    QCOMPARE(r.result, 6);
    QCOMPARE(r.rsp.left(6).toHex(), QByteArray("0201c2201400"));
}

void TestTransport::splitAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("pauseMs");

    QTest::newRow("identity answer, one byte per write") << QByteArray(1, '\x00') + pattern(34) << 1 << 2;
    QTest::newRow("read answer, 7 bytes per write") << QByteArray("\x04\x01") + pattern(1026) << 7 << 1;
    // Chunk sizes 63 and 65 put the breaks at different offsets in the same 1284-byte frame.
    QTest::newRow("largest, 63 bytes per write") << pattern(CProgrammer::KPacketMax) << 63 << 2;
    QTest::newRow("largest, 65 bytes per write") << pattern(CProgrammer::KPacketMax) << 65 << 2;
}

void TestTransport::splitAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, chunkSize);
    QFETCH(int, pauseMs);

    iSim->queueReply(pieces(CSimProgrammer::frame(answer), chunkSize, pauseMs));
    const TExchange r = exchange(KGetInfo, 200);
    QCOMPARE(r.error, QString());
    QCOMPARE(r.result, answer.size());
    QCOMPARE(r.rsp.left(answer.size()).toHex(), answer.toHex());
}

void TestTransport::inactivityTimeoutRestarts_data()
{
    QTest::addColumn<TScript>("script");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("atLeastMs");

    // Pauses are 200 or 600 ms against the 1000 ms time-out: far from it either way.
    const QByteArray answer = pattern(8);
    const QByteArray wire = CSimProgrammer::frame(answer);
    const QByteArray lineNoise = noise(30, 21);
    // 12 bytes, 200 ms apart: far longer in all than the time-out, never that long between two bytes.
    QTest::newRow("one byte per write") << bytewise(wire, 200) << answer.size() << 11 * 200;
    // The start byte comes after noise in the same write: that write is frame activity.
    QTest::newRow("noise and the start byte in one write, the rest later")
        << TScript{{lineNoise + wire.left(1), 600}, {wire.mid(1), 600}} << answer.size() << 1200;
    // Noise alone is no activity: the time-out runs out before the frame comes.
    QTest::newRow("noise does not restart it")
        << TScript{{lineNoise, 600}, {lineNoise, 600}, {wire, 600}} << -1 << 1000;
}

void TestTransport::inactivityTimeoutRestarts()
{
    QFETCH(TScript, script);
    QFETCH(int, result);
    QFETCH(int, atLeastMs);

    iSim->queueReply(script);
    const TExchange r = exchange(KGetInfo, 1000);
    // A negative result row expects the time-out text, any other row no error at all.
    QCOMPARE(r.error, result < 0 ? KTimeout : QString());
    QCOMPARE(r.result, result);
    if (result > 0)
        QCOMPARE(r.rsp.left(result).toHex(), pattern(result).toHex());
    QVERIFY2(r.elapsedMs >= atLeastMs, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
}

void TestTransport::talkativePort_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<TScript>("script");
    QTest::addColumn<int>("result");

    const QByteArray eight = noise(8, 31);
    QTest::newRow("8 bytes every 20 ms, no answer") << eight << 20 << TScript() << -1;
    QTest::newRow("as fast as the port takes them, no answer") << noise(64, 32) << 0 << TScript() << -1;
    // The oversized frame is dropped and the stream keeps the hunt going until the time-out.
    QTest::newRow("1281-byte frame, then 8 bytes every 20 ms")
        << eight << 20 << once(CSimProgrammer::frame(pattern(CProgrammer::KPacketMax + 1))) << -1;
    // The answer arrives 30 ms in, among the noise bursts, and is still found.
    QTest::newRow("answer among 8 bytes every 20 ms")
        << eight << 20 << once(CSimProgrammer::frame(KShortAnswer), 30) << KShortAnswer.size();
}

void TestTransport::talkativePort()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, periodMs);
    QFETCH(TScript, script);
    QFETCH(int, result);

    // The stream never stops: only the time-out can end a receive that finds no frame.
    iSim->setStream(stream, periodMs);
    if (!script.isEmpty())
        iSim->queueReply(script);
    const TExchange r = exchange(KGetInfo, 100);
    QCOMPARE(r.error, result < 0 ? KTimeout : QString());
    QCOMPARE(r.result, result);
    if (result > 0)
        QCOMPARE(r.rsp.left(result).toHex(), KShortAnswer.toHex());
    // A time-out must take the full 100 ms, and a found answer cannot come before its 30 ms pause.
    QVERIFY2(r.elapsedMs >= (result < 0 ? 100 : 30), qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
}

void TestTransport::deviceGoesAway_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::addColumn<uint>("timeoutMs");

    QTest::newRow("before the command, 250 s time-out") << Loss::BeforeCommand << 250000u;
    QTest::newRow("on the command, 10 s time-out") << Loss::OnCommand << 10000u;
    QTest::newRow("after half an answer, 250 s time-out") << Loss::HalfAnswer << 250000u;
}

void TestTransport::deviceGoesAway()
{
    QFETCH(Loss, loss);
    QFETCH(uint, timeoutMs);

    // The text names the port as the port itself does.
    const QString portName = QSerialPort(iSim->portName()).portName();
    const QByteArray answer = CSimProgrammer::frame(QByteArray(1, '\x00') + pattern(34));
    switch (loss) {
    case Loss::BeforeCommand:
        iSim->goAway();
        break;
    case Loss::OnCommand:
        iSim->setModelEnabled(true);
        // With the model on, the simulator handles the command and the fault makes it vanish
        // there.
        iSim->failNext(ECmdGetInfo, CSimProgrammer::Fault::Vanish);
        break;
    case Loss::HalfAnswer:
        // The half frame is queued with the chunk's third field set; the checks below expect the
        // device gone after it.
        iSim->queueReply(TScript{{answer.left(answer.size() / 2), 0, true}});
        break;
    }

    // Noticed at once, far within the time-out: the guard ends the program long before it.
    const QString prefix = portName + QStringLiteral(" ERROR: ");
    const TExchange r = exchange(KGetInfo, timeoutMs, CProgrammer::KPacketMax, KHangGuardMs);
    QCOMPARE(r.result, -1);
    QVERIFY2(r.error.startsWith(prefix) && r.error.size() > prefix.size(), qPrintable(r.error));
    // No byte of the half answer reaches the buffer.
    QCOMPARE(r.rsp, QByteArray(KRspBuffer, KSentinel));
    QVERIFY(iSim->hasGoneAway());

    // Every further command on the lost port ends the same way.
    const TExchange again = exchange(KGetInfo, timeoutMs, CProgrammer::KPacketMax, KHangGuardMs);
    QCOMPARE(again.result, -1);
    QVERIFY2(again.error.startsWith(prefix), qPrintable(again.error));
}

void TestTransport::hostKeptOffTheCpu_data()
{
    QTest::addColumn<QByteArray>("answer"); // the bytes that wait in the port; empty: none
    QTest::addColumn<uint>("timeoutMs");
    QTest::addColumn<int>("result");

    const QByteArray identity = QByteArray(1, '\x00') + pattern(34);
    QTest::newRow("identity answer, 100 ms time-out") << CSimProgrammer::frame(identity) << 100u << identity.size();
    QTest::newRow("identity answer, time-out 0") << CSimProgrammer::frame(identity) << 0u << identity.size();
    QTest::newRow("largest answer, in many reads")
        << CSimProgrammer::frame(pattern(CProgrammer::KPacketMax)) << 100u << CProgrammer::KPacketMax;
    // The noise must be passed over from bytes that all arrived while this process was stopped.
    QTest::newRow("noise, then the answer")
        << noise(900, 41) + CSimProgrammer::frame(identity) << 100u << identity.size();
    QTest::newRow("no answer") << QByteArray() << 100u << -1;
}

void TestTransport::hostKeptOffTheCpu()
{
    QFETCH(QByteArray, answer);
    QFETCH(uint, timeoutMs);
    QFETCH(int, result);

    // A device in a process of its own stops this one once it has the command, answers,
    // and lets it go on 300 ms later, far past the time-out: the answer waits in the port.
    constexpr int KStopMs = 300;
    constexpr int KDeviceWaitMs = 30000;
    // The helper gets this process's id and the answer as hex, and prints its port name as one
    // line; an empty name means no port.
    QProcess device;
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(QStringLiteral(ZIV_SIMDEVICE),
                 {QString::number(QCoreApplication::applicationPid()), QString::fromLatin1(answer.toHex())});
    QVERIFY2(device.waitForStarted(KDeviceWaitMs), qPrintable(device.errorString()));
    QByteArray line;
    while (!line.endsWith('\n') && device.waitForReadyRead(KDeviceWaitMs))
        line += device.readLine();
    const QByteArray name = line.trimmed();

    CProgrammer programmer;
    const bool opened = !name.isEmpty() && programmer.open(QString::fromLocal8Bit(name)) == 0;
    QByteArray rsp(KRspBuffer, KSentinel);
    int got = 0;
    if (opened) {
        // The guard covers the stop plus the usual margin.
        THangGuard guard(KStopMs + KHangGuardMs);
        got = programmer.sendCommand(reinterpret_cast<const uint8_t*>(KGetInfo.constData()), KGetInfo.size(),
                                     reinterpret_cast<uint8_t*>(rsp.data()), CProgrammer::KPacketMax, timeoutMs);
    }
    // The helper is told to finish before any check, so a failed check cannot leave it running.
    device.write("done\n");
    device.closeWriteChannel();
    QVERIFY(opened);
    QVERIFY(device.waitForFinished(KDeviceWaitMs));
    QCOMPARE(device.exitStatus(), QProcess::NormalExit);
    QCOMPARE(device.exitCode(), 0);

    QCOMPARE(programmer.iLastError, result < 0 ? KTimeout : QString());
    QCOMPARE(got, result);
    if (result > 0) {
        // The frame is the last result + 4 bytes of what waited, whatever noise came first; the
        // payload follows its four header bytes.
        const QByteArray frame = answer.right(result + 4);
        QCOMPARE(rsp.left(result).toHex(), frame.mid(4).toHex());
    }
}

void TestTransport::contentless_data()
{
    QTest::addColumn<TScript>("script");

    // A frame of length 0 with a correct CRC.
    const QByteArray empty = CSimProgrammer::rawFrame(CSimProgrammer::frameCrc(0, {}), 0, {});
    const QByteArray answer = CSimProgrammer::frame(KShortAnswer);
    QTest::newRow("header alone") << once(empty);
    QTest::newRow("a good frame after it in the same write") << once(empty + answer);
    QTest::newRow("after noise") << once(noise(20, 3) + empty);
    QTest::newRow("length bytes in two writes") << TScript{{empty.left(3), 0}, {empty.mid(3), 10}};
    // Start 01, then 01 taken as the CRC, then a length of 0: still contentless.
    QTest::newRow("start byte as CRC") << once(QByteArray::fromHex("01010000"));
}

void TestTransport::contentless()
{
    QFETCH(TScript, script);

    // Under a long time-out, so that waiting for it would show.
    constexpr uint32_t KLongTimeout = 3000;
    iSim->queueReply(script);
    const TExchange r = exchange(KGetInfo, KLongTimeout);
    QCOMPARE(r.result, -1);
    QCOMPARE(r.error, KContentless);
    // The error comes well before the long time-out, and nothing is written to the buffer.
    QVERIFY2(r.elapsedMs < KLongTimeout, qPrintable(QStringLiteral("returned after %1 ms").arg(r.elapsedMs)));
    QCOMPARE(r.rsp, QByteArray(KRspBuffer, KSentinel));
}

void TestTransport::lengthLimit_data()
{
    QTest::addColumn<TScript>("script");
    QTest::addColumn<uint>("timeoutMs");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("atLeastMs");

    const QByteArray largest = pattern(CProgrammer::KPacketMax);
    // 1280 bytes is the largest answer taken.
    QTest::newRow("1280 accepted") << once(CSimProgrammer::frame(largest)) << 50u << CProgrammer::KPacketMax
                                   << QString() << 0;

    const QByteArray over = pattern(CProgrammer::KPacketMax + 1);
    const QByteArray overFrame = CSimProgrammer::frame(over);
    // An over-long frame is dropped even with a good CRC, and so is a good frame after it in the
    // same write, so the call times out.
    QTest::newRow("1281 with a good CRC") << once(overFrame) << 50u << -1 << KTimeout << 50;
    QTest::newRow("1281, then a good frame")
        << once(overFrame + CSimProgrammer::frame(KShortAnswer)) << 50u << -1 << KTimeout << 50;
    // 100 bytes every 20 ms: the frame's 1284 bytes are in by the 13th write, at 240 ms or later;
    // the time-out runs from there, not from the start and not from the discarded bytes after them.
    QTest::newRow("65535, fed slowly") << pieces(CSimProgrammer::rawFrame(0x00, 0xFFFF, pattern(1400)), 100, 20)
                                       << 1000u << -1 << KTimeout << 12 * 20 + 1000;
}

void TestTransport::lengthLimit()
{
    QFETCH(TScript, script);
    QFETCH(uint, timeoutMs);
    QFETCH(int, result);
    QFETCH(QString, error);
    QFETCH(int, atLeastMs);

    iSim->queueReply(script);
    const TExchange r = exchange(KGetInfo, timeoutMs);
    QCOMPARE(r.error, error);
    QCOMPARE(r.result, result);
    QVERIFY2(r.elapsedMs >= atLeastMs, qPrintable(QStringLiteral("returned after %1 ms").arg(r.elapsedMs)));
    if (result > 0)
        QCOMPARE(r.rsp.left(result).toHex(), pattern(result).toHex());
    else
        QCOMPARE(r.rsp, QByteArray(KRspBuffer, KSentinel));
}

void TestTransport::crcBeforeSize_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("rspMax");
    QTest::addColumn<bool>("goodCrc");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");

    // rspMax is the largest answer the caller takes; an answer of exactly that length fits.
    QTest::newRow("fits exactly") << 35 << 35 << true << 35 << QString();
    QTest::newRow("one byte too large") << 35 << 34 << true << -1 << KTooLarge;
    QTest::newRow("1280 into 1279") << 1280 << 1279 << true << -1 << KTooLarge;
    // The CRC is checked before the size against rspMax: a bad CRC gives the CRC error even where
    // the answer would not fit.
    QTest::newRow("bad CRC, fits") << 35 << 1280 << false << -1 << KCrcError;
    QTest::newRow("bad CRC and one byte too large") << 35 << 34 << false << -1 << KCrcError;
    QTest::newRow("bad CRC and far too large") << 1280 << 2 << false << -1 << KCrcError;
}

void TestTransport::crcBeforeSize()
{
    QFETCH(int, length);
    QFETCH(int, rspMax);
    QFETCH(bool, goodCrc);
    QFETCH(int, result);
    QFETCH(QString, error);

    const QByteArray answer = pattern(length);
    iSim->queueReply(goodCrc ? CSimProgrammer::frame(answer) : badCrcFrame(answer));
    const TExchange r = exchange(KGetInfo, 1000, rspMax);
    QCOMPARE(r.error, error);
    QCOMPARE(r.result, result);
    // On failure nothing is copied, so the whole buffer must still hold sentinels.
    const int copied = result > 0 ? result : 0;
    QCOMPARE(r.rsp.left(copied), answer.left(copied));
    QCOMPARE(r.rsp.mid(copied), QByteArray(KRspBuffer - copied, KSentinel));
}

void TestTransport::twoFramesInOneChunk_data()
{
    QTest::addColumn<TScript>("nextReply");
    QTest::addColumn<int>("nextResult");
    QTest::addColumn<QByteArray>("nextAnswer");

    const QByteArray later("\x81\x01\x7E");
    QTest::newRow("then silence") << TScript() << -1 << QByteArray();
    QTest::newRow("then a later answer") << once(CSimProgrammer::frame(later)) << later.size() << later;
}

void TestTransport::twoFramesInOneChunk()
{
    QFETCH(TScript, nextReply);
    QFETCH(int, nextResult);
    QFETCH(QByteArray, nextAnswer);

    const QByteArray first = pattern(10, 0x10);
    const QByteArray second = pattern(20, 0x20);
    const QByteArray both = CSimProgrammer::frame(first) + CSimProgrammer::frame(second);
    // Both frames fit one chunk, so they arrive in a single write.
    QVERIFY(both.size() <= 64);
    iSim->queueReply(both);
    if (!nextReply.isEmpty())
        iSim->queueReply(nextReply);

    const TExchange r1 = exchange(KGetInfo, 1000);
    QCOMPARE(r1.result, first.size());
    QCOMPARE(r1.rsp.left(first.size()).toHex(), first.toHex());

    // The second frame of that write is not kept: with nothing more queued this call times out,
    // and otherwise it gets the later answer.
    const TExchange r2 = exchange(KGetInfo, 100);
    QCOMPARE(r2.result, nextResult);
    if (nextResult < 0)
        QCOMPARE(r2.error, KTimeout);
    else
        QCOMPARE(r2.rsp.left(nextResult).toHex(), nextAnswer.toHex());
}

void TestTransport::lateBytes_data()
{
    QTest::addColumn<TScript>("lateReply");
    QTest::addColumn<QByteArray>("nextAnswer");

    // The rest of a stalled answer holds no start byte: the next hunt skips it.
    const QByteArray stalled = CSimProgrammer::frame(QByteArray(40, '\x5A'));
    QTest::newRow("rest of a stalled answer") << TScript{{stalled.left(10), 0}, {stalled.mid(10), 150}} << KIdAnswer;
    // A whole late answer starts with one, so the next command gets it in place of its own.
    const QByteArray late = QByteArray::fromHex("000199");
    QTest::newRow("whole late answer") << once(CSimProgrammer::frame(late), 150) << late;
}

void TestTransport::lateBytes()
{
    QFETCH(TScript, lateReply);
    QFETCH(QByteArray, nextAnswer);

    // The late reply answers the first command and KIdAnswer the second.
    iSim->queueReply(lateReply);
    iSim->queueReply(CSimProgrammer::frame(KIdAnswer));

    // The 50 ms time-out ends before the late reply's 150 ms pause is over.
    const TExchange r1 = exchange(KGetInfo, 50);
    QCOMPARE(r1.result, -1);
    QCOMPARE(r1.error, KTimeout);

    const TExchange r2 = exchange(QByteArray("\x02"), 1000);
    QCOMPARE(r2.error, QString());
    QCOMPARE(r2.result, nextAnswer.size());
    QCOMPARE(r2.rsp.left(nextAnswer.size()).toHex(), nextAnswer.toHex());
}

void TestTransport::malformedStream_data()
{
    QTest::addColumn<TScript>("script");
    QTest::addColumn<QString>("error");

    const QByteArray good = CSimProgrammer::frame(pattern(35));
    const QByteArray read = CSimProgrammer::frame(QByteArray("\x04\x01") + pattern(1026));

    QTest::newRow("noise without start bytes") << once(noise(500, 11)) << KTimeout;
    QTest::newRow("noise with start bytes") << once(noise(500, 12, true)) << KTimeout;
    QTest::newRow("start byte alone") << once("\x01") << KTimeout;
    // A header cut short or a frame missing bytes ends in a time-out, not an error.
    QTest::newRow("header without its last length byte") << once(good.left(3)) << KTimeout;
    QTest::newRow("header alone") << once(good.left(4)) << KTimeout;
    QTest::newRow("frame without its last byte") << once(good.chopped(1)) << KTimeout;
    QTest::newRow("frame cut in the middle, then silence") << once(read.left(500)) << KTimeout;
    // The new frame's bytes are read as the rest of the cut frame, whose CRC then fails.
    QTest::newRow("cut frame, then a new frame") << TScript{{good.left(10), 0}, {good, 20}} << KCrcError;
    // A length of 65535 or 1281 is never accepted, so these time out rather than report an error.
    QTest::newRow("length 65535, a few bytes") << once(CSimProgrammer::rawFrame(0x12, 0xFFFF, pattern(10))) << KTimeout;
    QTest::newRow("length 65535, 2000 bytes")
        << once(CSimProgrammer::rawFrame(0x12, 0xFFFF, pattern(2000))) << KTimeout;
    QTest::newRow("length 1281, all its bytes")
        << once(CSimProgrammer::rawFrame(0x12, 1281, pattern(1281))) << KTimeout;
    QTest::newRow("0x01 three times") << once(QByteArray(3, '\x01')) << KTimeout;
    // Read as a frame of 0x0101 bytes of 0x01 under a CRC of 0x01, which does not match.
    QTest::newRow("0x01 300 times") << once(QByteArray(300, '\x01')) << KCrcError;
    QTest::newRow("0x01 2000 times") << once(QByteArray(2000, '\x01')) << KCrcError;
    // 0xFF never starts a frame.
    QTest::newRow("0xFF bytes") << once(QByteArray(1000, '\xFF')) << KTimeout;
    // Length 0 is reported as contentless whatever the CRC byte, as with 01010000 above.
    QTest::newRow("length 0 after noise") << once(noise(30, 5) + QByteArray::fromHex("01550000")) << KContentless;
    // The first CRC error ends the call; the good frame after it is not used.
    QTest::newRow("bad CRC, then a good frame") << once(badCrcFrame(pattern(35)) + good) << KCrcError;
}

void TestTransport::malformedStream()
{
    QFETCH(TScript, script);
    QFETCH(QString, error);

    iSim->queueReply(script);
    const TExchange r = exchange(KGetInfo, 50);
    QCOMPARE(r.result, -1);
    QCOMPARE(r.error, error);
    QCOMPARE(r.rsp, QByteArray(KRspBuffer, KSentinel));
}

void TestTransport::openFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plainFile");

    QTest::newRow("missing, full path") << QStringLiteral("/dev/") + missingPortName("ziv-r31-missing") << false;
    QTest::newRow("missing, bare name") << missingPortName("ziv-r31-missing") << false;
    QTest::newRow("plain file") << iDir.filePath(QStringLiteral("plain-file")) << true;
}

void TestTransport::openFails()
{
    QFETCH(QString, name);
    QFETCH(bool, plainFile);

    // An empty regular file, which exists but is no serial port.
    if (plainFile) {
        QVERIFY(iDir.isValid());
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    CProgrammer programmer;
    QCOMPARE(programmer.open(name), -1);

    // The expected text is the name, " ERROR: " and QSerialPort's own error for the same name.
    QSerialPort reference;
    reference.setPortName(name);
    QVERIFY(!reference.open(QIODevice::ReadWrite));
    QVERIFY(!reference.errorString().isEmpty());
    QCOMPARE(programmer.iLastError, name + QStringLiteral(" ERROR: ") + reference.errorString());
}

void TestTransport::openSetsLine()
{
    // Skew the line first, through a descriptor of our own that stays valid once the port is held.
    iProg->close();
    // O_NOCTTY keeps the port from becoming the controlling terminal and O_NONBLOCK keeps the open
    // from waiting.
    const int fd = ::open(iSim->portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    termios tio;
    QCOMPARE(::tcgetattr(fd, &tio), 0);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    // 7 data bits, parity, two stop bits and RTS/CTS flow control, all unlike what open should
    // set.
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    tio.c_iflag |= IXON | IXOFF;
    QCOMPARE(::tcsetattr(fd, TCSANOW, &tio), 0);

    // open must reset the line to 115200 baud, 8 data bits, no parity, one stop bit and no flow
    // control, which the descriptor then reads back.
    QCOMPARE(iProg->open(iSim->portName()), 0);
    const int got = ::tcgetattr(fd, &tio);
    ::close(fd);
    QCOMPARE(got, 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B115200));
    QCOMPARE(::cfgetispeed(&tio), speed_t(B115200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    iSim->queueReply(CSimProgrammer::frame(KShortAnswer));
    // Frames still pass after the line was reset.
    QCOMPARE(exchange(KGetInfo, 1000).result, 2);
}

void TestTransport::closeForgetsBaseSystem()
{
    // Every base-system and user-program field gets a non-zero value so that a reset shows.
    std::memset(iProg->iBaseSystemName, 'X', sizeof iProg->iBaseSystemName);
    iProg->iBaseSystemVersion = 0x0102;
    const QByteArray serial = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    std::memcpy(iProg->iSerialNumber, serial.constData(), sizeof iProg->iSerialNumber);
    std::strcpy(iProg->iUserProgramName, "SPI-FLASH");
    iProg->iUserProgramVersion = 0x0210;
    iProg->iBaseSystemInfoValid = true;

    iProg->close();

    // close clears only the base-system name and version; the serial number, user program fields
    // and the valid flag stay.
    QCOMPARE(QByteArray(iProg->iBaseSystemName, sizeof iProg->iBaseSystemName), QByteArray(16, '\0'));
    QCOMPARE(iProg->iBaseSystemVersion, uint16_t(0));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(iProg->iSerialNumber), 16).toHex(), serial.toHex());
    QCOMPARE(QByteArray(iProg->iUserProgramName), QByteArray("SPI-FLASH"));
    QCOMPARE(iProg->iUserProgramVersion, uint16_t(0x0210));
    QVERIFY(iProg->iBaseSystemInfoValid);

    // A closed port fails the call without setting an error text, as in closedPort.
    const TExchange r = exchange(KGetInfo, 50);
    QCOMPARE(r.result, -1);
    QCOMPARE(r.error, QString());
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
