/*
 * Drives CWorker through each job kind against a simulated programmer and checks what comes out:
 * the logged lines, the ordered progress and log events, the command codes the simulator received,
 * the flash contents it ends with, and the worker's success flag and data buffer. Most tests build
 * a TRig, which holds a worker, a simulator and an event recorder. They set port, chip, data and
 * action through the worker's setters, call run, and inspect the recorder and simulator once the
 * job is over. Fault rows make the simulator refuse, garble, shorten or drop one answer, so that
 * each failure text and the point where traffic stops can be checked. Two tests use a bare CWorker
 * to check buffer reuse and which setters clear the success flag.
 */
#include "jobs/flashcatalogue.h"
#include "jobs/flashinfo.h"
#include "jobs/worker.h"
#include "link/programmer.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/simtesting.h"
#include "tests/support/workertesting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cstring>

using ziv_test::capacity;
using ziv_test::codes;
using ziv_test::KBaseVersion;
using ziv_test::KPrepare;
using ziv_test::KSerial;
using ziv_test::KUserVersion;
using ziv_test::pattern;
using ziv_test::row;

namespace {

using Fault = CSimProgrammer::Fault;

// Upper bound for every wait on the worker thread. A hung job then fails its test instead of
// blocking the whole run.
constexpr int KHangGuardMs = 30000;
using TRig = ziv_test::TWorkerRig;

// The payload of a device-side image as the programmer should receive it.
QByteArray imagePayload(const QString& name)
{
    // Images are read from the Qt resource tree under ":/asset/". This is the same prefix the
    // worker reports in its missing-image text.
    QFile file(QStringLiteral(":/asset/") + name);
    // An image that cannot be opened yields an empty array. The callers' size check of 3584 then
    // fails instead of comparing nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Skips the first 16 bytes of the file. Callers compare only the start of the uploaded image
    // with the rest, so any bytes the simulator got beyond it are not checked.
    return file.readAll().mid(16);
}

// Builds the line the worker logs after reading a chip id, so table rows can give the id as a
// number.
QString idLine(uint32_t id)
{
    // %06X gives six upper-case hex digits padded with zeros. For example, 0x010212 prints as
    // "010212", which is the case the "leading zero" detect row checks.
    return QString::asprintf("Device found. ID: %06X.", id);
}

// Records, as each line is logged, whether the port is free ('F') or held ('B').
// Runs in the worker thread; read the text only after the thread has ended.
void notePortAtEachLine(TRig& rig, QString& seen)
{
    // Taken once, outside the lambda, so the worker thread only reads a copied string and never
    // touches the simulator object.
    const QString portName = rig.sim.portName();
    // DirectConnection runs the probe in the worker thread at the moment each line is emitted. The
    // port state seen is therefore the one while that line is logged, not when the event loop
    // later delivers it.
    QObject::connect(
        &rig.worker, &CWorker::logMessage, &rig.worker,
        [&seen, portName](const QString&) {
            // The probe is a local, so a successful open is closed again by its destructor before
            // the worker can reach the port.
            QSerialPort probe(portName);
            // Relies on QSerialPort refusing a second open of a port that is already open, which
            // portLockShowsAnOpenPort checks.
            seen += probe.open(QIODevice::ReadWrite) ? QLatin1Char('F') : QLatin1Char('B');
        },
        Qt::DirectConnection);
}

// The programmer was handed back to its base system and the port released.
void verifyEndedCleanly(const TRig& rig)
{
    // The last code the simulator received must be the exit from the user program, so every job,
    // including failed ones, ends by handing the programmer back.
    const QByteArray seen = codes(rig.sim);
    // Guards the back() call below, which needs at least one recorded code.
    QVERIFY(!seen.isEmpty());
    QCOMPARE(int(seen.back()), int(ECmdExitUserProgram));
    // QSerialPort locks the port while it is open, so a second open succeeds only once it was closed.
    QSerialPort port(rig.sim.portName());
    // Opening here fails if the worker left the port open. The error string is printed to show
    // why.
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    port.close();
    // The finished signal must come after every log and progress event.
    QCOMPARE(rig.recorder.iEvents.back(), QStringLiteral("finished"));
}

// A failed job: its text is the last event before finished, and no 100 came.
void verifyFailedWith(const TRig& rig, const QString& text)
{
    // The recorder keeps every signal as text in emission order. The failure text must be second
    // to last, directly before "finished".
    const QStringList& events = rig.recorder.iEvents;
    // Needs two events so that the index below is valid.
    QVERIFY(events.size() >= 2);
    QCOMPARE(events.at(events.size() - 2), QStringLiteral("log ") + text);
    // A failed job may report progress, but never 100.
    QVERIFY(!rig.recorder.progress().contains(100));
    // value(0, -1) gives -1 when no progress came at all, so the check also requires that the
    // first report was 0.
    QCOMPARE(rig.recorder.progress().value(0, -1), 0);
    QVERIFY(!rig.worker.iSuccess);
}

// Copies the worker's buffer into a QByteArray of iDataSize bytes so it can be compared with the
// expected contents. It must not be called on a worker with a null buffer and a nonzero size.
QByteArray workerData(const CWorker& worker)
{
    return QByteArray(reinterpret_cast<const char*>(worker.iData.get()), static_cast<int>(worker.iDataSize));
}

} // namespace

// Qt Test suite for CWorker. Each private slot is one test, and a slot with the _data suffix
// supplies the table rows for the slot of the same name.
class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void portLockShowsAnOpenPort();
    void readWholeChip();
    void writeWithAndWithoutErase_data();
    void writeWithAndWithoutErase();
    void verify_data();
    void verify();
    void erase_data();
    void erase();
    void detect_data();
    void detect();
    void programmerInfo_data();
    void programmerInfo();
    void userProgramStillRunning();
    void idMismatch_data();
    void idMismatch();
    void noDeviceSelected_data();
    void noDeviceSelected();
    void noData_data();
    void noData();
    void noActionSet_data();
    void noActionSet();
    void failingStep_data();
    void failingStep();
    void userProgramSilent();
    void portThatCannotOpen_data();
    void portThatCannotOpen();
    void missingImage();
    void portReleasedBeforeLastLine_data();
    void portReleasedBeforeLastLine();
    void settersRefusedWhileRunning();
    void settersClearSuccess();
    void setDataKeepsOrReusesArray();
    void readBufferPerCapacity();
};

// Checks the premise behind verifyEndedCleanly and notePortAtEachLine: while one QSerialPort holds
// the simulator's port, a second open fails, and it succeeds once the first is closed.
void TestWorker::portLockShowsAnOpenPort()
{
    // The clean-end check relies on this: a port still open elsewhere cannot be opened again.
    CSimProgrammer sim;
    QSerialPort first(sim.portName());
    QVERIFY(first.open(QIODevice::ReadWrite));
    QSerialPort second(sim.portName());
    QVERIFY(!second.open(QIODevice::ReadWrite));
    first.close();
    QVERIFY(second.open(QIODevice::ReadWrite));
}

void TestWorker::readWholeChip()
{
    // A full-chip read of a 1 MiB chip with no data set beforehand. The worker's own buffer
    // receives the whole chip.
    TRig rig;
    const TFlashInfo* chip = row("MX25L8005");
    rig.insert(chip);
    const QByteArray contents = pattern(int(capacity(chip)), 1);
    rig.sim.setFlashContents(contents);
    rig.worker.setAction(EWorkerActionRead, false);
    rig.worker.setFlashInfo(chip);
    // run starts the worker and waits for it. It returns false if the job did not finish in time.
    QVERIFY(rig.run());

    QStringList lines{"Reading MXIC MX25L8005."};
    lines << rig.prepareLines() << "Device found. ID: C22014."
          << "Reading 1024 KiB..."
          << "Done.";
    QCOMPARE(rig.recorder.lines(), lines);
    QVERIFY(rig.worker.iSuccess);
    // After a read, the worker's data is exactly the chip's capacity.
    QCOMPARE(rig.worker.iDataSize, capacity(chip));
    QVERIFY(workerData(rig.worker) == contents);

    // What a receiver sees: 0, the lines, the programmer's reports, the last line, 100, finished.
    QStringList events{"progress 0"};
    // The first seven lines are everything logged before the transfer: the job line, the
    // preparation lines, the id line and the size line. Only "Done." comes after the transfer
    // reports.
    for (int i = 0; i < 7; ++i)
        events << QStringLiteral("log ") + lines.at(i);
    // Sixteen reports during the transfer. Each is k·100/16 rounded to the nearest integer for k
    // from 0 to 15, for example 18.75 → 19 and 93.75 → 94. No report repeats 100, which is sent
    // only after "Done.".
    for (int value : {0, 6, 13, 19, 25, 31, 38, 44, 50, 56, 63, 69, 75, 81, 88, 94})
        events << QStringLiteral("progress %1").arg(value);
    events << "log Done."
           << "progress 100"
           << "finished";
    QCOMPARE(rig.recorder.iEvents, events);

    QByteArray expected = KPrepare + QByteArray::fromHex("02");
    // One read command per KiB. So a 1024 KiB chip takes 1024 reads, and a partial last block
    // still needs a whole command, as the write test's block count shows.
    expected += QByteArray(1024, char(ECmdReadFlash));
    expected += char(ECmdExitUserProgram);
    QCOMPARE(codes(rig.sim), expected);
    const QByteArray image = imagePayload("spi-generic.ziv");
    // The resource payload without its first 16 bytes. The read, detect and erase tests all expect
    // this same size.
    QCOMPARE(image.size(), 3584);
    QVERIFY(rig.sim.uploadedImage().left(image.size()) == image);
    verifyEndedCleanly(rig);
}

void TestWorker::writeWithAndWithoutErase_data()
{
    QTest::addColumn<bool>("eraseFirst");
    QTest::newRow("erase first") << true;
    QTest::newRow("no erase") << false;
}

void TestWorker::writeWithAndWithoutErase()
{
    // With erase off, the simulator's flash keeps its default contents. Only the erase row sets it
    // to zeros first, which the simulator treats as needing an erase before a write.
    QFETCH(bool, eraseFirst);

    TRig rig;
    const TFlashInfo* chip = row("W25X10"); // 128 KiB, erase time 6 s
    rig.insert(chip);
    if (eraseFirst) // only an erase makes this chip writable
        rig.sim.setFlashContents(QByteArray(int(capacity(chip)), 0));
    // 70000 bytes is 68 full 1024-byte blocks plus 368 bytes, so the last write and the last
    // verify read each cover a partial block.
    const int size = 70000; // less than the chip, with a partial last block
    const QByteArray data = pattern(size, 2);
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), size);
    rig.worker.setAction(EWorkerActionWrite, eraseFirst);
    rig.worker.setFlashInfo(chip);
    QVERIFY(rig.run());

    QStringList lines{"Writing WINBOND W25X10."};
    lines << rig.prepareLines() << "Device found. ID: EF3011.";
    if (eraseFirst)
        lines << "Erase started. Max time is 6s."
              << "Blank Check.";
    lines << "Writing 70000 bytes..."
          << "Verify 70000 bytes..."
          << "Done.";
    QCOMPARE(rig.recorder.lines(), lines);
    QVERIFY(rig.worker.iSuccess);
    // Progress restarts at 0 for the write and again for the verify, and 100 comes only at the
    // end. This sequence is the same with or without the erase steps.
    QCOMPARE(rig.recorder.progress(), (QList<int>{0, 0, 94, 0, 94, 100}));

    const QByteArray flash = rig.sim.flashContents();
    QVERIFY(flash.left(size) == data);
    // Bytes past the written length must stay erased (0xFF), so a partial last block must not
    // spill past the data.
    QVERIFY(flash.mid(size) == QByteArray(int(capacity(chip)) - size, '\xFF'));

    const QList<CSimProgrammer::TRecord> commands = rig.sim.commands();
    // Index of the first command after the preparation and the id query. The id query itself is at
    // i - 1.
    int i = KPrepare.size() + 1;
    QCOMPARE(int(commands.at(i - 1).code), int(ECmdReadFlashId));
    if (eraseFirst) {
        QCOMPARE(int(commands.at(i).code), int(ECmdEraseChip));
        // The erase command's address field carries the time budget in milliseconds.
        QCOMPARE(commands.at(i).address, 16000u); // the erase budget: 6 s plus 10 s
        QCOMPARE(int(commands.at(i + 1).code), int(ECmdBlankCheck));
        QCOMPARE(commands.at(i + 1).address, 0u);
        // The blank check covers the chip from address 0 for its full length. 0x00020000 is 131072
        // bytes, the 128 KiB of this chip.
        QCOMPARE(commands.at(i + 1).payload.mid(5), QByteArray::fromHex("00020000")); // the whole chip
        i += 2;
    }
    // Rounds up: (70000 + 1023) / 1024 = 69 blocks. The write pass and then the verify reads each
    // step through addresses 0, 1024, … 68·1024.
    const int blocks = (size + 1023) / 1024;
    for (uint8_t code : {ECmdWriteFlash, ECmdReadFlash}) {
        for (int b = 0; b < blocks; ++b, ++i) {
            QCOMPARE(int(commands.at(i).code), int(code));
            QCOMPARE(commands.at(i).address, uint32_t(b) * 1024);
        }
    }
    // Exactly one command follows the verify reads: the hand-back checked by verifyEndedCleanly.
    QCOMPARE(commands.size(), i + 1);
    verifyEndedCleanly(rig);
}

void TestWorker::verify_data()
{
    // reads is how many read commands the verify sends. last is the line that ends the job.
    QTest::addColumn<int>("diffAt"); // -1: the data equals the chip
    QTest::addColumn<int>("reads");
    QTest::addColumn<QString>("last");

    QTest::newRow("equal") << -1 << 3 << "Done.";
    // 0x456 is byte 1110, inside the second 1024-byte block. The verify stops after that second
    // read and reports the exact address.
    QTest::newRow("differs in the second block") << 0x456 << 2 << "Verify error at 0x000456.";
    // A difference in the first byte stops the verify after the first read.
    QTest::newRow("differs in the first byte") << 0 << 1 << "Verify error at 0x000000.";
}

void TestWorker::verify()
{
    QFETCH(int, diffAt);
    QFETCH(int, reads);
    QFETCH(QString, last);

    TRig rig;
    const TFlashInfo* chip = row("MX25L512");
    rig.insert(chip);
    QByteArray contents = pattern(int(capacity(chip)), 3);
    // Only the first 3000 bytes count: the chip's byte 3500 does not match the data.
    QByteArray data = contents.left(3000);
    // A byte past the 3000 data bytes is changed on the chip. The "equal" row still succeeds,
    // which shows that verify compares only the data length: 3000 bytes take three 1024-byte
    // reads.
    contents[3500] = static_cast<char>(~contents.at(3500));
    rig.sim.setFlashContents(contents);
    if (diffAt >= 0)
        data[diffAt] = static_cast<char>(data.at(diffAt) ^ 0x10);
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()));
    rig.worker.setAction(EWorkerActionVerify, false);
    rig.worker.setFlashInfo(chip);
    QVERIFY(rig.run());

    QStringList lines{"Verify MXIC MX25L512."};
    lines << rig.prepareLines() << "Device found. ID: C22010."
          << "Verify 3000 bytes..." << last;
    QCOMPARE(rig.recorder.lines(), lines);
    if (diffAt < 0) {
        QVERIFY(rig.worker.iSuccess);
        QCOMPARE(rig.recorder.progress(), (QList<int>{0, 0, 100}));
    } else {
        verifyFailedWith(rig, last);
    }
    const QByteArray seen = codes(rig.sim);
    // After the preparation and the id query come only the reads (one per block up to the first
    // difference) and then the hand-back.
    QCOMPARE(seen.mid(KPrepare.size() + 1), QByteArray(reads, char(ECmdReadFlash)) + char(ECmdExitUserProgram));
    // Verify never writes: the chip keeps its contents, including the changed byte.
    QVERIFY(rig.sim.flashContents() == contents);
    verifyEndedCleanly(rig);
}

void TestWorker::erase_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("image");
    // The expected time budget, in milliseconds, sent as the erase command's address.
    QTest::addColumn<uint>("budget");

    QTest::newRow("generic image") << QByteArray("MX25L512") << "spi-generic.ziv" << 70000u;
    // A chip whose catalogue row names a different image. The lines and the uploaded payload must
    // follow that row.
    QTest::newRow("SST image") << QByteArray("SST25VF512/A") << "spi-sst.ziv" << 70000u;
    QTest::newRow("short erase time") << QByteArray("W25X40") << "spi-generic.ziv" << 20000u;
}

void TestWorker::erase()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, image);
    QFETCH(uint, budget);

    TRig rig;
    const TFlashInfo* chip = row(name.constData());
    rig.insert(chip);
    rig.sim.setFlashContents(pattern(int(capacity(chip)), 4));
    rig.worker.setAction(EWorkerActionErase, false);
    rig.worker.setFlashInfo(chip);
    QVERIFY(rig.run());

    // brand and name come from the catalogue row, so the same expectations serve every table row.
    QStringList lines{QStringLiteral("Erase %1 %2.").arg(chip->brand, chip->name)};
    lines << rig.prepareLines(image) << idLine(chip->id)
          << QStringLiteral("Erase started. Max time is %1s.").arg(chip->eraseTime) << "Blank Check."
          << "Done.";
    QCOMPARE(rig.recorder.lines(), lines);
    QVERIFY(rig.worker.iSuccess);
    // Erase reports only 0 and 100, with nothing between.
    QCOMPARE(rig.recorder.progress(), (QList<int>{0, 100}));
    QVERIFY(rig.sim.flashContents() == QByteArray(int(capacity(chip)), '\xFF'));

    const QByteArray payload = imagePayload(image);
    QCOMPARE(payload.size(), 3584);
    QVERIFY(rig.sim.uploadedImage().left(payload.size()) == payload);
    const QList<CSimProgrammer::TRecord> commands = rig.sim.commands();
    // Four codes follow the preparation. The second and third are the erase and the blank check,
    // read below by index, and the last is the hand-back.
    QCOMPARE(codes(rig.sim), KPrepare + QByteArray::fromHex("02030801"));
    const CSimProgrammer::TRecord& eraseCommand = commands.at(KPrepare.size() + 1);
    QCOMPARE(eraseCommand.address, budget);
    const CSimProgrammer::TRecord& blankCheck = commands.at(KPrepare.size() + 2);
    QCOMPARE(blankCheck.address, 0u);
    // Nine payload bytes. The last four are the length to check, read here as one big-endian hex
    // number.
    QCOMPARE(blankCheck.payload.size(), 9);
    QCOMPARE(uint32_t(blankCheck.payload.mid(5).toHex().toUInt(nullptr, 16)), capacity(chip));
    verifyEndedCleanly(rig);
}

void TestWorker::detect_data()
{
    // found names the catalogue row the detect should settle on.
    QTest::addColumn<bool>("withGeneric"); // false: no row set beforehand
    QTest::addColumn<uint>("id");
    QTest::addColumn<QByteArray>("found"); // empty: none

    QTest::newRow("W25Q16") << true << 0xEF4015u << QByteArray("W25Q16");
    QTest::newRow("SST chip") << true << 0xBF254Au << QByteArray("SST25VF032B");
    QTest::newRow("id with a leading zero") << true << 0x010212u << QByteArray("S25FL004A/040A");
    QTest::newRow("unknown id") << true << 0xFFFFFFu << QByteArray();
    QTest::newRow("no row set, W25Q16") << false << 0xEF4015u << QByteArray("W25Q16");
    QTest::newRow("no row set, unknown id") << false << 0xFFFFFFu << QByteArray();
}

void TestWorker::detect()
{
    QFETCH(bool, withGeneric);
    QFETCH(uint, id);
    QFETCH(QByteArray, found);

    TRig rig;
    // The socket holds a chip with the given id. The 65536 is the simulated size, while the detect
    // result comes from the id alone.
    rig.sim.setFlash(id, 65536);
    rig.worker.setAction(EWorkerActionDetect, false);
    // Detect works both with the Generic row and with no row set.
    rig.worker.setFlashInfo(withGeneric ? &genericFlashInfo : nullptr);
    QVERIFY(rig.run());

    const TFlashInfo* expected = found.isEmpty() ? nullptr : row(found.constData());
    QStringList lines{"Detecting Device..."};
    lines << rig.prepareLines() << idLine(id);
    if (expected)
        lines << QStringLiteral("Device Info: %1 %2.").arg(expected->brand, expected->name) << "Done.";
    else
        lines << "No valid device found.";
    QCOMPARE(rig.recorder.lines(), lines);
    // A successful detect replaces the worker's row with the catalogue entry for the id. A failed
    // one leaves it null, even when Generic was set before.
    QCOMPARE(rig.worker.flashInfo(), expected);
    // Success follows whether the id was found.
    QCOMPARE(rig.worker.iSuccess, expected != nullptr);
    QCOMPARE(rig.recorder.progress(), (QList<int>{0, 100})); // also when nothing was found
    // Detect needs only the id query after the preparation, then the hand-back.
    QCOMPARE(codes(rig.sim), KPrepare + QByteArray::fromHex("0201"));
    const QByteArray image = imagePayload("spi-generic.ziv");
    QVERIFY(rig.sim.uploadedImage().left(image.size()) == image);
    verifyEndedCleanly(rig);
}

void TestWorker::programmerInfo_data()
{
    QTest::addColumn<bool>("userProgramRunning");
    QTest::addColumn<bool>("silent");
    // seen is the exact code sequence the simulator must have received.
    QTest::addColumn<QByteArray>("seen");

    QTest::newRow("found") << false << false << QByteArray::fromHex("0001");
    QTest::newRow("user program still running") << true << false << QByteArray::fromHex("00010001");
    // The simulator stops answering the info request, so the worker asks again. The codes repeat
    // just as in the user-program row.
    QTest::newRow("no programmer") << false << true << QByteArray::fromHex("00010001");
}

void TestWorker::programmerInfo()
{
    QFETCH(bool, userProgramRunning);
    QFETCH(bool, silent);
    QFETCH(QByteArray, seen);

    TRig rig;
    if (userProgramRunning)
        rig.sim.setMode(CSimProgrammer::Mode::UserProgram);
    rig.sim.setModelEnabled(!silent);
    // Fills the info with 0xAA first, so the silent row can prove that a failed request clears
    // every byte instead of leaving old values.
    std::memset(&rig.worker.iProgrammerInfo, 0xAA, sizeof rig.worker.iProgrammerInfo);
    rig.worker.setAction(EWorkerActionProgrammerInfo, false);
    QVERIFY(rig.run());

    const TProgrammerInfo info = rig.worker.iProgrammerInfo;
    if (silent) {
        QCOMPARE(rig.recorder.lines(), QStringList{"Fail to get BaseSystem info. Invalid Response."});
        verifyFailedWith(rig, "Fail to get BaseSystem info. Invalid Response.");
        const TProgrammerInfo zero{};
        // After a failed request the whole structure is zero.
        QVERIFY(std::memcmp(&info, &zero, sizeof info) == 0);
    } else {
        // A successful info request logs nothing and only sets the structure.
        QVERIFY(rig.recorder.lines().isEmpty());
        QVERIFY(rig.worker.iSuccess);
        QCOMPARE(rig.recorder.progress(), (QList<int>{0, 100}));
        // The model field is 16 bytes with no terminator guaranteed, so it is compared at full
        // length against the name padded with zeros.
        QCOMPARE(QByteArray(info.model, sizeof info.model), QByteArray("ZIV-R31").leftJustified(16, '\0'));
        QCOMPARE(int(info.firmware), int(KBaseVersion));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(info.serialNumber), 16), KSerial);
    }
    QCOMPARE(codes(rig.sim), seen);
    verifyEndedCleanly(rig);
}

void TestWorker::userProgramStillRunning()
{
    TRig rig;
    const TFlashInfo* chip = row("MX25L512");
    rig.insert(chip);
    rig.sim.setMode(CSimProgrammer::Mode::UserProgram);
    rig.worker.setAction(EWorkerActionRead, false);
    rig.worker.setFlashInfo(chip);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(rig.run());
    // Leaving a running user program costs at least 500 ms. The elapsed time shows that the pause
    // happened.
    QVERIFY(timer.elapsed() >= 500); // the pause after the leave-user-program command

    QStringList lines{"Reading MXIC MX25L512."};
    lines << rig.prepareLines() << "Device found. ID: C22010."
          << "Reading 64 KiB..."
          << "Done.";
    QCOMPARE(rig.recorder.lines(), lines);
    QVERIFY(rig.worker.iSuccess);
    // The codes for leaving the user program come before the usual preparation, and the job then
    // runs as normal.
    QVERIFY(codes(rig.sim).startsWith(QByteArray::fromHex("0001") + KPrepare));
    verifyEndedCleanly(rig);
}

void TestWorker::idMismatch_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("first");

    QTest::newRow("read") << int(EWorkerActionRead) << "Reading MXIC MX25L512.";
    QTest::newRow("write") << int(EWorkerActionWrite) << "Writing MXIC MX25L512.";
    QTest::newRow("verify") << int(EWorkerActionVerify) << "Verify MXIC MX25L512.";
    QTest::newRow("erase") << int(EWorkerActionErase) << "Erase MXIC MX25L512.";
}

void TestWorker::idMismatch()
{
    QFETCH(int, action);
    QFETCH(QString, first);

    TRig rig;
    // The socket holds a 1 MiB chip with id C22014, while the row chosen below expects C22010.
    // This holds for every action row.
    rig.insert(row("MX25L8005")); // C22014 in the socket
    const QByteArray data = pattern(4096, 5);
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()));
    // Erase is requested for every row, so a write would erase first if the id check did not stop
    // it.
    rig.worker.setAction(TWorkerAction(action), true);
    rig.worker.setFlashInfo(row("MX25L512")); // C22010 chosen
    QVERIFY(rig.run());

    QStringList lines{first};
    lines << rig.prepareLines() << "Device found. ID: C22014."
          << "Device ID not match.";
    QCOMPARE(rig.recorder.lines(), lines);
    verifyFailedWith(rig, "Device ID not match.");
    // Only the id query follows the preparation before the hand-back, so the job stops at the
    // mismatch.
    QCOMPARE(codes(rig.sim), KPrepare + QByteArray::fromHex("0201"));
    // The chip keeps its default erased contents, 1 << 20 = 1048576 bytes of 0xFF: nothing was
    // written or erased.
    QVERIFY(rig.sim.flashContents() == QByteArray(1 << 20, '\xFF'));
    verifyEndedCleanly(rig);
}

void TestWorker::noDeviceSelected_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("withData");
    QTest::newRow("read") << int(EWorkerActionRead) << true;
    QTest::newRow("write") << int(EWorkerActionWrite) << true;
    QTest::newRow("verify") << int(EWorkerActionVerify) << true;
    QTest::newRow("erase") << int(EWorkerActionErase) << true;
    // The missing chip is told first.
    QTest::newRow("write without data") << int(EWorkerActionWrite) << false;
    QTest::newRow("verify without data") << int(EWorkerActionVerify) << false;
}

// With no row set the job fails before any traffic. This also holds for write and verify without
// data, so the missing chip is checked before the missing data.
void TestWorker::noDeviceSelected()
{
    QFETCH(int, action);
    QFETCH(bool, withData);

    TRig rig;
    const QByteArray data = pattern(2048, 6);
    if (withData)
        rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()));
    rig.worker.setAction(TWorkerAction(action), true);
    rig.worker.setFlashInfo(nullptr);
    QVERIFY(rig.run());

    // Unlike the no-data failures, this one is followed by progress 100.
    QCOMPARE(rig.recorder.iEvents, (QStringList{"progress 0", "log No device selected.", "progress 100", "finished"}));
    QVERIFY(!rig.worker.iSuccess);
    // No byte reached the simulator, so the port was never used.
    QVERIFY(rig.sim.received().isEmpty());
}

void TestWorker::noData_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("option");
    QTest::addColumn<QString>("text");
    QTest::newRow("write, erase first") << int(EWorkerActionWrite) << true << "No data to write.";
    QTest::newRow("write") << int(EWorkerActionWrite) << false << "No data to write.";
    QTest::newRow("verify") << int(EWorkerActionVerify) << false << "No data to verify.";
}

void TestWorker::noData()
{
    QFETCH(int, action);
    QFETCH(bool, option);
    QFETCH(QString, text);

    TRig rig;
    const TFlashInfo* chip = row("MX25L512");
    rig.insert(chip);
    const QByteArray contents = pattern(int(capacity(chip)), 14);
    rig.sim.setFlashContents(contents);
    // A non-null pointer with size 0. This shows that size 0 alone makes setData ignore the call.
    const uint8_t none[1] = {0};
    rig.worker.setData(none, 0); // ignored: the worker has no data
    // The worker never had data, so its buffer stays null.
    QVERIFY(!rig.worker.iData);
    rig.worker.setAction(TWorkerAction(action), option);
    rig.worker.setFlashInfo(chip);
    QString seen;
    // Records whether the port was free while each line was logged. Here only one line is
    // expected.
    notePortAtEachLine(rig, seen);
    QVERIFY(rig.run());

    // A failure of its own: the only line, no 100, no success.
    QCOMPARE(rig.recorder.iEvents, (QStringList{"progress 0", "log " + text, "finished"}));
    QVERIFY(!rig.worker.iSuccess);
    // One F: the single line was logged while the port was free.
    QCOMPARE(seen, QStringLiteral("F")); // the port was never held
    QVERIFY(rig.sim.received().isEmpty());
    // The chip is untouched, including for the write row that asks to erase first.
    QVERIFY(rig.sim.flashContents() == contents);
}

void TestWorker::noActionSet_data()
{
    // Covers the unset action, the none value, and values below and above the enum's range.
    QTest::addColumn<int>("action"); // -2: setAction never called
    QTest::newRow("never set") << -2;
    QTest::newRow("none") << int(EWorkerActionNone);
    QTest::newRow("above the range") << 7;
    QTest::newRow("negative") << -1;
}

void TestWorker::noActionSet()
{
    QFETCH(int, action);

    TRig rig;
    rig.worker.setFlashInfo(row("MX25L512"));
    if (action != -2)
        rig.worker.setAction(TWorkerAction(action), false);
    QVERIFY(rig.run());

    // The job logs one line and stops: no 100 and no traffic.
    QCOMPARE(rig.recorder.iEvents, (QStringList{"progress 0", "log CWorker: No action set.", "finished"}));
    QVERIFY(!rig.worker.iSuccess);
    QVERIFY(rig.sim.received().isEmpty());
}

void TestWorker::failingStep_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArray>("chip"); // empty: the Generic row
    QTest::addColumn<int>("code");        // -1: no fault injected
    // -1 makes the fault hit the next command with that code at any address.
    QTest::addColumn<int>("address");     // -1: any
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("always");
    QTest::addColumn<QByteArray>("baseName");
    QTest::addColumn<QByteArray>("userName");
    // The code the simulator received just before the hand-back. For rows that fail on a name
    // check, that is the info request whose answer was rejected.
    QTest::addColumn<int>("failing"); // code of the command whose answer ended the job
    QTest::addColumn<QString>("last");

    const int read = EWorkerActionRead;
    const int write = EWorkerActionWrite;
    const int verify = EWorkerActionVerify;
    const int erase = EWorkerActionErase;
    const int detect = EWorkerActionDetect;
    const int info = EWorkerActionProgrammerInfo;
    const QByteArray chip("MX25L512");
    const QByteArray base("ZIV-R31");
    const QByteArray user("SPI-GEN");
    auto fault = [](Fault f) { return int(f); };

    QTest::newRow("base system silent twice") << read << chip << 0x00 << -1 << fault(Fault::Silence) << true << base
                                              << user << 0x00 << "Fail to get BaseSystem info. Invalid Response.";
    QTest::newRow("base system garbled twice") << read << chip << 0x00 << -1 << fault(Fault::BadCrc) << true << base
                                               << user << 0x00 << "Fail to get BaseSystem info. Invalid Response.";
    QTest::newRow("not a ZIV-R31") << read << chip << -1 << -1 << 0 << false << QByteArray("ZIV-R32") << user << 0x00
                                   << "Invalid programmer.";
    QTest::newRow("clear refused") << read << chip << 0x81 << -1 << fault(Fault::Refuse) << false << base << user
                                   << 0x81 << "Unable to clear user program.";
    QTest::newRow("clear echo wrong") << read << chip << 0x81 << -1 << fault(Fault::WrongEcho) << false << base << user
                                      << 0x81 << "Fail to clear user program. Invalid Response.";
    QTest::newRow("image block 0x400 refused") << read << chip << 0x82 << 0x400 << fault(Fault::Refuse) << false << base
                                               << user << 0x82 << "Unable to load user program.";
    QTest::newRow("image verify refused") << read << chip << 0x83 << -1 << fault(Fault::Refuse) << false << base << user
                                          << 0x83 << "Invalid user program loaded.";
    QTest::newRow("start refused") << read << chip << 0x84 << -1 << fault(Fault::Refuse) << false << base << user
                                   << 0x84 << "Unable to start user program.";
    QTest::newRow("user program named as the product")
        << read << chip << -1 << -1 << 0 << false << base << base << 0x00 << "Invalid User Program.";
    QTest::newRow("id refused") << read << chip << 0x02 << -1 << fault(Fault::Refuse) << false << base << user << 0x02
                                << "Unable to get FLASH info.";
    QTest::newRow("id silent") << read << chip << 0x02 << -1 << fault(Fault::Silence) << false << base << user << 0x02
                               << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("read refused at 0x400") << read << chip << 0x04 << 0x400 << fault(Fault::Refuse) << false << base
                                           << user << 0x04 << "Unable to read FLASH. Address 0x00000400.";
    QTest::newRow("read short at 0") << read << chip << 0x04 << 0 << fault(Fault::Short) << false << base << user
                                     << 0x04 << "Fail to read FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("write: erase refused") << write << chip << 0x03 << -1 << fault(Fault::Refuse) << false << base
                                          << user << 0x03 << "Unable to erase FLASH.";
    QTest::newRow("write: blank check refused") << write << chip << 0x08 << -1 << fault(Fault::Refuse) << false << base
                                                << user << 0x08 << "FLASH in not blank.";
    QTest::newRow("write refused at 0x400") << write << chip << 0x05 << 0x400 << fault(Fault::Refuse) << false << base
                                            << user << 0x05 << "Unable to write FLASH. Address 0x00000400.";
    QTest::newRow("write echo wrong at 0") << write << chip << 0x05 << 0 << fault(Fault::WrongEcho) << false << base
                                           << user << 0x05 << "Fail to write FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("write: verify read refused at 0x400")
        << write << chip << 0x04 << 0x400 << fault(Fault::Refuse) << false << base << user << 0x04
        << "Unable to read FLASH. Address 0x00000400.";
    QTest::newRow("verify: read refused at 0") << verify << chip << 0x04 << 0 << fault(Fault::Refuse) << false << base
                                               << user << 0x04 << "Unable to read FLASH. Address 0x00000000.";
    QTest::newRow("erase refused") << erase << chip << 0x03 << -1 << fault(Fault::Refuse) << false << base << user
                                   << 0x03 << "Unable to erase FLASH.";
    QTest::newRow("erase echo wrong") << erase << chip << 0x03 << -1 << fault(Fault::WrongEcho) << false << base << user
                                      << 0x03 << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("blank check refused") << erase << chip << 0x08 << -1 << fault(Fault::Refuse) << false << base << user
                                         << 0x08 << "FLASH in not blank.";
    QTest::newRow("blank check short") << erase << chip << 0x08 << -1 << fault(Fault::Short) << false << base << user
                                       << 0x08 << "Fail to blank check FLASH. Invalid Response.";
    QTest::newRow("detect: id silent") << detect << QByteArray() << 0x02 << -1 << fault(Fault::Silence) << false << base
                                       << user << 0x02 << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("programmer info: not a ZIV-R31")
        << info << chip << -1 << -1 << 0 << false << QByteArray("OTHER") << user << 0x00 << "Invalid programmer.";
}

void TestWorker::failingStep()
{
    QFETCH(int, action);
    QFETCH(QByteArray, chip);
    QFETCH(int, code);
    QFETCH(int, address);
    QFETCH(int, fault);
    QFETCH(bool, always);
    QFETCH(QByteArray, baseName);
    QFETCH(QByteArray, userName);
    QFETCH(int, failing);
    QFETCH(QString, last);

    TRig rig;
    // An empty chip name selects the Generic row, which the detect row needs. The socket then gets
    // id C22010.
    const TFlashInfo* info = chip.isEmpty() ? &genericFlashInfo : row(chip.constData());
    rig.sim.setFlash(chip.isEmpty() ? 0xC22010 : info->id, 65536);
    rig.sim.setBaseSystemInfo(baseName, KBaseVersion, KSerial);
    rig.sim.setUserProgramInfo(userName, KUserVersion);
    // always makes the fault repeat, so the worker's retry fails too. Otherwise only the next
    // matching command fails, optionally only at the given address.
    if (code >= 0 && always)
        rig.sim.failAlways(uint8_t(code), Fault(fault));
    else if (code >= 0 && address >= 0)
        rig.sim.failNext(uint8_t(code), uint32_t(address), Fault(fault));
    else if (code >= 0)
        rig.sim.failNext(uint8_t(code), Fault(fault));
    const QByteArray data = pattern(2048, 7);
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()));
    rig.worker.setAction(TWorkerAction(action), true);
    rig.worker.setFlashInfo(info);
    QVERIFY(rig.run());

    verifyFailedWith(rig, last);
    // Nothing runs after the failing step but the hand-back to the base system.
    const QByteArray seen = codes(rig.sim);
    QVERIFY(seen.size() >= 2);
    // The second-to-last code must be the failing command and the last one the hand-back, so
    // nothing ran between them.
    QCOMPARE(int(uint8_t(seen.at(seen.size() - 2))), failing);
    verifyEndedCleanly(rig);
}

// The second identification is the user program's: its silence has a text of its own.
void TestWorker::userProgramSilent()
{
    TRig rig;
    const TFlashInfo* info = row("MX25L512");
    rig.sim.setFlash(info->id, 65536);
    // Only the second info request goes silent. The first one, to the base system, is answered.
    rig.sim.failNth(ECmdGetInfo, 2, Fault::Silence);
    rig.worker.setAction(EWorkerActionRead, false);
    rig.worker.setFlashInfo(info);
    QVERIFY(rig.run());

    verifyFailedWith(rig, "Fail to get user program info. Invalid Response.");
    // The job stops before it queries the chip id.
    QVERIFY(!codes(rig.sim).contains(char(ECmdReadFlashId)));
    verifyEndedCleanly(rig);
}

void TestWorker::portThatCannotOpen_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("before");

    // A path that does not exist, so opening the port fails.
    const QString port = QStringLiteral("/nonexistent/ziv-r31");
    QTest::newRow("read") << int(EWorkerActionRead)
                          << QStringList{"Reading MXIC MX25L512.", "Using image file 'spi-generic.ziv'.",
                                         "Communication port is " + port + "."};
    // A programmer-info job logs nothing before the open fails.
    QTest::newRow("programmer info") << int(EWorkerActionProgrammerInfo) << QStringList();
}

void TestWorker::portThatCannotOpen()
{
    QFETCH(int, action);
    QFETCH(QStringList, before);

    TRig rig;
    const QString port = QStringLiteral("/nonexistent/ziv-r31");
    rig.worker.setPortName(port);
    rig.worker.setAction(TWorkerAction(action), false);
    rig.worker.setFlashInfo(row("MX25L512"));
    QVERIFY(rig.run());

    QStringList lines = rig.recorder.lines();
    QVERIFY(!lines.isEmpty());
    const QString last = lines.takeLast();
    QCOMPARE(lines, before);
    // The last line is the port name, " ERROR: " (8 characters) and at least one more character,
    // which is the open error's text.
    QVERIFY2(last.startsWith(port + " ERROR: ") && last.size() > port.size() + 8, qPrintable(last));
    // The open error is the failure text: it comes right before finished.
    verifyFailedWith(rig, last);
    QVERIFY(rig.sim.received().isEmpty());
}

void TestWorker::missingImage()
{
    // The image is loaded before the port is named or opened.
    const TFlashInfo chip = {"TEST", 0xC22010, "NOIMAGE", 4096, 16, 256, 64, 60, 3.3, "missing.ziv"};
    TRig rig;
    rig.insert(&chip);
    rig.worker.setAction(EWorkerActionErase, false);
    rig.worker.setFlashInfo(&chip);
    QVERIFY(rig.run());

    // No port line is logged, so the failure comes before the port is named or opened.
    QCOMPARE(rig.recorder.lines(), (QStringList{"Erase TEST NOIMAGE.", "Using image file 'missing.ziv'.",
                                                "Fail to load image file. :/asset/missing.ziv not found."}));
    verifyFailedWith(rig, "Fail to load image file. :/asset/missing.ziv not found.");
    // Nothing was sent, so no hand-back is needed or expected.
    QVERIFY(rig.sim.received().isEmpty());
}

void TestWorker::portReleasedBeforeLastLine_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QByteArray>("chip"); // empty: the Generic row
    QTest::addColumn<uint>("socket");     // JEDEC id of the chip in the socket
    QTest::addColumn<bool>("option");
    // Each log line gives one letter. For example, a read logs eight lines: three before the port
    // is opened, four while it is held, and "Done." after it is released.
    QTest::addColumn<QString>("port"); // per log line: F the port was free, B the worker held it

    const QByteArray chip("MX25L512");
    QTest::newRow("read") << int(EWorkerActionRead) << chip << 0xC22010u << false << "FFFBBBBF";
    QTest::newRow("write") << int(EWorkerActionWrite) << chip << 0xC22010u << false << "FFFBBBBBF";
    QTest::newRow("write with erase") << int(EWorkerActionWrite) << chip << 0xC22010u << true << "FFFBBBBBBBF";
    QTest::newRow("verify") << int(EWorkerActionVerify) << chip << 0xC22010u << false << "FFFBBBBF";
    QTest::newRow("erase") << int(EWorkerActionErase) << chip << 0xC22010u << false << "FFFBBBBBF";
    QTest::newRow("detect found") << int(EWorkerActionDetect) << QByteArray() << 0xC22010u << false << "FFFBBBBF";
    // Detect logs one line fewer when nothing is found, and the last line still comes after
    // release.
    QTest::newRow("detect not found") << int(EWorkerActionDetect) << QByteArray() << 0xFFFFFFu << false << "FFFBBBF";
    // A failure is logged before the clean-up hands the programmer back.
    QTest::newRow("id mismatch") << int(EWorkerActionRead) << chip << 0xC22014u << false << "FFFBBBB";
    // The info request fails while the port is held. That failure text is the job's only line.
    QTest::newRow("programmer info fails") << int(EWorkerActionProgrammerInfo) << chip << 0xC22010u << false << "B";
}

void TestWorker::portReleasedBeforeLastLine()
{
    QFETCH(int, action);
    QFETCH(QByteArray, chip);
    QFETCH(uint, socket);
    QFETCH(bool, option);
    QFETCH(QString, port);

    TRig rig;
    rig.sim.setFlash(socket, 65536);
    if (action == EWorkerActionProgrammerInfo)
        rig.sim.setModelEnabled(false);
    // Erased-looking data, so write and verify have something to send and compare.
    const QByteArray data(4096, '\xFF');
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), uint32_t(data.size()));
    rig.worker.setAction(TWorkerAction(action), option);
    rig.worker.setFlashInfo(chip.isEmpty() ? &genericFlashInfo : row(chip.constData()));
    QString seen;
    notePortAtEachLine(rig, seen);
    QVERIFY(rig.run());

    QCOMPARE(seen, port);
    // One letter per recorded line, so no line escaped the probe.
    QCOMPARE(rig.recorder.lines().size(), port.size());
    verifyEndedCleanly(rig);
}

void TestWorker::settersRefusedWhileRunning()
{
    TRig rig;
    const TFlashInfo* chip = row("MX25L512");
    rig.insert(chip);
    const QByteArray contents = pattern(65536, 8);
    rig.sim.setFlashContents(contents);
    // A user program still running makes the job pause 500 ms after the leave-user-program command.
    rig.sim.setMode(CSimProgrammer::Mode::UserProgram);
    rig.worker.setAction(EWorkerActionRead, false);
    rig.worker.setFlashInfo(chip);
    // Clears earlier events so the recorder holds only this run. start is called directly instead
    // of through run so the test can act while the job runs.
    rig.recorder.iEvents.clear();
    rig.worker.start();
    // Two commands are enough to be sure the job has started talking to the simulator.
    QVERIFY(rig.sim.waitForCommands(2, KHangGuardMs));

    const QByteArray other(10, 'x');
    rig.worker.setPortName("/nonexistent/ziv-r31");
    rig.worker.setAction(EWorkerActionErase, true);
    rig.worker.setFlashInfo(row("W25Q256"));
    rig.worker.setData(reinterpret_cast<const uint8_t*>(other.constData()), uint32_t(other.size()));
    // Checked after the calls: if the worker was still running here, it was running for every call
    // above.
    QVERIFY(rig.worker.isRunning()); // so every call above came while it ran
    QCOMPARE(rig.worker.portName(), rig.sim.portName());
    // The port name and chip are unchanged. The action and data are shown unchanged by the read
    // that follows.
    QCOMPARE(rig.worker.flashInfo(), chip);

    // Waits for the finished signal first and then for the thread to end, each bounded by the
    // guard.
    QVERIFY(QTest::qWaitFor([&] { return rig.recorder.iFinished; }, KHangGuardMs));
    QVERIFY(rig.worker.wait(KHangGuardMs));
    QStringList lines{"Reading MXIC MX25L512."};
    lines << rig.prepareLines() << "Device found. ID: C22010."
          << "Reading 64 KiB..."
          << "Done.";
    QCOMPARE(rig.recorder.lines(), lines);
    QVERIFY(rig.worker.iSuccess);
    // The 10-byte data set during the run did not replace the buffer: after the read it holds the
    // whole 64 KiB chip.
    QCOMPARE(rig.worker.iDataSize, 65536u);
    QVERIFY(workerData(rig.worker) == contents);
    verifyEndedCleanly(rig);

    // A finished worker runs again with the same settings; each run starts without success.
    rig.sim.failNext(ECmdReadFlashId, Fault::Refuse);
    QVERIFY(rig.run());
    verifyFailedWith(rig, "Unable to get FLASH info.");
    // A third run with nothing injected succeeds again with the same lines, since the programmer
    // now starts in its base system.
    QVERIFY(rig.run());
    QCOMPARE(rig.recorder.lines(), lines);
    QVERIFY(rig.worker.iSuccess);
    QVERIFY(codes(rig.sim).startsWith(KPrepare)); // the programmer is back in its base system
    verifyEndedCleanly(rig);
}

void TestWorker::settersClearSuccess()
{
    CWorker worker;
    // A new worker defaults to port "COM1", no row, no success and no data.
    QCOMPARE(worker.portName(), QStringLiteral("COM1"));
    QVERIFY(!worker.flashInfo());
    QVERIFY(!worker.iSuccess);
    QVERIFY(!worker.iData);
    QCOMPARE(worker.iDataSize, 0u);

    worker.iSuccess = true;
    // Changing the port, the action or the row clears the success flag.
    worker.setPortName("ttyACM0");
    QVERIFY(!worker.iSuccess);
    QCOMPARE(worker.portName(), QStringLiteral("ttyACM0"));

    worker.iSuccess = true;
    worker.setAction(EWorkerActionRead, false);
    QVERIFY(!worker.iSuccess);

    worker.iSuccess = true;
    worker.setFlashInfo(row("W25Q16"));
    QVERIFY(!worker.iSuccess);
    QCOMPARE(worker.flashInfo(), row("W25Q16"));

    worker.iSuccess = true;
    const uint8_t bytes[3] = {1, 2, 3};
    // setData does not clear success.
    worker.setData(bytes, 3);
    QVERIFY(worker.iSuccess);
}

void TestWorker::setDataKeepsOrReusesArray()
{
    CWorker worker;
    const QByteArray first = pattern(5000, 9);
    worker.setData(reinterpret_cast<const uint8_t*>(first.constData()), 5000);
    QCOMPARE(worker.iDataSize, 5000u);
    QVERIFY(workerData(worker) == first);
    const uint8_t* array = worker.iData.get();

    // A null pointer or a zero size is ignored: the buffer, its size and its bytes all stay.
    worker.setData(nullptr, 100);
    worker.setData(reinterpret_cast<const uint8_t*>(first.constData()), 0);
    QCOMPARE(worker.iData.get(), array);
    QCOMPARE(worker.iDataSize, 5000u);
    QVERIFY(workerData(worker) == first);

    const QByteArray second = pattern(5000, 10);
    // Data of the same size is copied into the existing array.
    worker.setData(reinterpret_cast<const uint8_t*>(second.constData()), 5000);
    QCOMPARE(worker.iData.get(), array);
    QVERIFY(workerData(worker) == second);

    const QByteArray third = pattern(7000, 11);
    // Larger data is taken in full. Whether the array changes is not checked.
    worker.setData(reinterpret_cast<const uint8_t*>(third.constData()), 7000);
    QCOMPARE(worker.iDataSize, 7000u);
    QVERIFY(workerData(worker) == third);
}

void TestWorker::readBufferPerCapacity()
{
    TRig rig;
    rig.worker.setAction(EWorkerActionRead, false);

    // The first read sets up a 128 KiB buffer, whose address is kept for the comparisons below.
    const TFlashInfo* first = row("MX25L1005"); // 128 KiB
    rig.insert(first);
    const QByteArray contents = pattern(131072, 12);
    rig.sim.setFlashContents(contents);
    rig.worker.setFlashInfo(first);
    QVERIFY(rig.run());
    QVERIFY(rig.worker.iSuccess);
    const uint8_t* array = rig.worker.iData.get();

    // Another chip of the same capacity whose id does not match: the array and its bytes stay.
    rig.worker.setFlashInfo(row("W25X10"));
    QVERIFY(rig.run());
    verifyFailedWith(rig, "Device ID not match.");
    // The buffer is sized before the id check, and a same-size buffer is kept as it is. The
    // mismatch does not touch its bytes.
    QCOMPARE(rig.worker.iData.get(), array);
    QVERIFY(workerData(rig.worker) == contents);

    const TFlashInfo* same = row("W25X10");
    rig.insert(same);
    const QByteArray other = pattern(131072, 13);
    rig.sim.setFlashContents(other);
    QVERIFY(rig.run());
    QVERIFY(rig.worker.iSuccess);
    // A successful read of a same-size chip reuses the array and overwrites it.
    QCOMPARE(rig.worker.iData.get(), array);
    QVERIFY(workerData(rig.worker) == other);

    // A different capacity gives a new array, zero-filled before any traffic.
    rig.worker.setFlashInfo(row("MX25L512"));
    QVERIFY(rig.run());
    verifyFailedWith(rig, "Device ID not match.");
    QCOMPARE(rig.worker.iDataSize, 65536u);
    // The 64 KiB row fails on the id too, but the buffer already has the new size and holds only
    // zeros. No chip bytes reached it.
    QVERIFY(workerData(rig.worker) == QByteArray(65536, 0));
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
