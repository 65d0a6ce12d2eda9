/*
 * Drives CProgrammer's flash commands against a simulated device, checking both the results and
 * the exact traffic the simulator recorded. Each row gets a fresh simulator in user-program mode
 * and a programmer whose port is opened on it in init, and cleanup drops both. Data-driven tests
 * pass an Operation to run, which maps it to the matching CProgrammer call, while commandOf gives
 * the command byte the simulator sees, so faults can be planted on the right command. Progress is
 * caught with a QSignalSpy on updateProgress and compared with expectedProgress, and failures are
 * checked through the programmer's iLastError text.
 */
#include "link/programmer.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/simtesting.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cstdint>
#include <memory>

using Fault = CSimProgrammer::Fault;
using Mode = CSimProgrammer::Mode;
using ziv_test::pattern;

// Registers the simulator's fault kind with the meta-type system so failure_data can store it in a
// column and failure can QFETCH it.
Q_DECLARE_METATYPE(CSimProgrammer::Fault)

namespace {

constexpr uint32_t KKiB = 1024;
constexpr uint32_t KMiB = 1024 * 1024;
// Filler for destination buffers: any byte still holding it after a call was never written by the
// programmer, which is how partial reads and size-zero calls are checked.
constexpr uint8_t KUntouched = 0xA5;

// Names the six programmer calls so a data row can pick one; run performs it and commandOf gives
// its command byte.
enum class Operation
{
    ReadId,
    Read,
    Verify,
    Write,
    Erase,
    BlankCheck
};

// Reinterprets a QByteArray's storage as bytes for the programmer's uint8_t API without copying;
// this overload serves data the programmer only reads.
const uint8_t* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// Overload for buffers the programmer fills, such as a read destination; data() detaches a shared
// array, so writes land only in this buffer.
uint8_t* bytesOf(QByteArray& bytes)
{
    return reinterpret_cast<uint8_t*>(bytes.data());
}

// Maps an operation to the first payload byte the simulator records for it, which failNext needs
// to pick the command to fault. Read and Verify share 0x04 because verify reads each block back,
// which is also why verify failures say "Fail to read FLASH".
uint8_t commandOf(Operation operation)
{
    switch (operation) {
    case Operation::ReadId:
        return 0x02;
    case Operation::Read:
    case Operation::Verify:
        return 0x04;
    case Operation::Write:
        return 0x05;
    case Operation::Erase:
        return 0x03;
    case Operation::BlankCheck:
        return 0x08;
    }
    // Only reached for a value outside the enum.
    return 0xFF;
}

// Collects the first argument of each updateProgress emission, in order; these are the percentages
// compared with the expected lists.
QList<int> progressValues(const QSignalSpy& spy)
{
    QList<int> values;
    for (const QList<QVariant>& arguments : spy)
        values.append(arguments.at(0).toInt());
    return values;
}

// One report per 64 KiB started, each addr * 100 / size rounded half up.
QList<int> expectedProgress(uint32_t size)
{
    // Worked example for size 64 KiB + 1 = 65537: addr 0 gives 65537 / 131074 = 0, and addr 65536
    // gives (13107200 + 65537) / 131074 = 100, matching the {0, 100} row in progress_data.
    QList<int> values;
    // addr is 64-bit so addr * 200 cannot overflow: near the top of a 32 MiB chip the product
    // reaches about 6.7e9, past 32 bits.
    for (uint64_t addr = 0; addr < size; addr += 64 * KKiB)
        values.append(static_cast<int>((addr * 200 + size) / (2 * uint64_t(size))));
    return values;
}

} // namespace

// Lets Operation be a test data column, as Fault is above.
Q_DECLARE_METATYPE(Operation)

class TestFlash : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row, so every row starts with a fresh simulator and an empty command
    // log.
    void init();
    // Runs after each row, including one whose QCOMPARE failed, to release programmer and
    // simulator.
    void cleanup();

    void readFlashId_data();
    void readFlashId();
    void readCopiesOnlySize_data();
    void readCopiesOnlySize();
    void writePadsLastBlock_data();
    void writePadsLastBlock();
    void verifyReportsFirstDifference_data();
    void verifyReportsFirstDifference();
    void eraseSendsBudget_data();
    void eraseSendsBudget();
    void blankCheckThenErase();
    void sizeZeroSendsNothing_data();
    void sizeZeroSendsNothing();
    void progress_data();
    void progress();
    void wholeChipRoundTrip();
    void writeVerifyAbove16MiB();
    void slowAnswer_data();
    void slowAnswer();
    void failure_data();
    void failure();
    void answerRuleOrder_data();
    void answerRuleOrder();
    void silentDeviceWaits_data();
    void silentDeviceWaits();
    void deviceGoesAway_data();
    void deviceGoesAway();
    void closedPort_data();
    void closedPort();

private:
    // Runs operation over the first size bytes; buffer is the data for verify and
    // write and the destination of a read.
    int run(Operation operation, QByteArray& buffer, uint32_t size);

    // A programmer with its port open on a simulated device whose user program runs.
    std::unique_ptr<CSimProgrammer> iSim;
    // The programmer under test; after a call returns -1, the tests read its iLastError for the
    // exact message.
    std::unique_ptr<CProgrammer> iProgrammer;
};

void TestFlash::init()
{
    // A new simulator per row means queued replies, planted faults and recorded commands never
    // carry over between rows.
    iSim.reset(new CSimProgrammer);
    // Set before the port is opened, so the device is already in this mode when the programmer
    // connects.
    iSim->setMode(Mode::UserProgram);
    iProgrammer.reset(new CProgrammer);
    // open returns 0 on success; a failure here ends the row before the test body runs.
    QCOMPARE(iProgrammer->open(iSim->portName()), 0);
}

void TestFlash::cleanup()
{
    // The programmer, which holds the port open on the simulator, is released before the simulated
    // device behind that port.
    iProgrammer.reset();
    iSim.reset();
}

// Dispatches one operation to CProgrammer and returns its result unchanged. size is ignored by
// ReadId and is passed to eraseFlash as its time argument, not as a byte count; buffer is ignored
// by ReadId, Erase and BlankCheck.
int TestFlash::run(Operation operation, QByteArray& buffer, uint32_t size)
{
    switch (operation) {
    case Operation::ReadId:
        return iProgrammer->readFlashId();
    case Operation::Read:
        return iProgrammer->readFlash(bytesOf(buffer), size);
    case Operation::Verify:
        return iProgrammer->verifyFlash(bytesOf(buffer), size);
    case Operation::Write:
        return iProgrammer->writeFlash(bytesOf(buffer), size);
    case Operation::Erase:
        return iProgrammer->eraseFlash(size);
    case Operation::BlankCheck:
        return iProgrammer->blankCheckFlash(size);
    }
    // Only reached for a value outside the enum; -2 differs from both 0 and the -1 the tests
    // expect on failure.
    return -2;
}

void TestFlash::readFlashId_data()
{
    QTest::addColumn<uint32_t>("id");

    QTest::newRow("C22014") << uint32_t(0xC22014);
    QTest::newRow("BF258E") << uint32_t(0xBF258E);
    // The extremes 0xFFFFFF and 0x000000 check that the id comes back as the int result at both
    // ends of its 24-bit range.
    QTest::newRow("FFFFFF") << uint32_t(0xFFFFFF);
    QTest::newRow("000000") << uint32_t(0x000000);
}

void TestFlash::readFlashId()
{
    QFETCH(uint32_t, id);
    // The size is irrelevant here; only the id the device reports matters.
    iSim->setFlash(id, 64 * KKiB);

    QCOMPARE(iProgrammer->readFlashId(), static_cast<int>(id));

    // Exactly one command must have been sent: a bare 0x02 byte carrying no address or size.
    QCOMPARE(iSim->commands().size(), 1);
    QCOMPARE(iSim->commands().first().payload, QByteArray::fromHex("02"));
}

void TestFlash::readCopiesOnlySize_data()
{
    QTest::addColumn<uint32_t>("size");
    // addresses lists the start of each expected read command, one per 1024-byte block started, so
    // 3000 bytes need blocks at 0, 1024 and 2048.
    QTest::addColumn<QList<uint32_t>>("addresses");

    QTest::newRow("1") << uint32_t(1) << QList<uint32_t>{0};
    QTest::newRow("1024") << uint32_t(1024) << QList<uint32_t>{0};
    QTest::newRow("1025") << uint32_t(1025) << QList<uint32_t>{0, 1024};
    QTest::newRow("3000") << uint32_t(3000) << QList<uint32_t>{0, 1024, 2048};
}

void TestFlash::readCopiesOnlySize()
{
    QFETCH(uint32_t, size);
    QFETCH(QList<uint32_t>, addresses);
    const QByteArray chip = pattern(64 * KKiB, 0x11);
    iSim->setFlashContents(chip);
    // 4 KiB exceeds every size row, so the tail past size shows whether the programmer copied
    // beyond size even though its last block read was a full 1024 bytes.
    QByteArray dst(4 * KKiB, static_cast<char>(KUntouched));

    QCOMPARE(iProgrammer->readFlash(bytesOf(dst), size), 0);

    // Bytes up to size must match the chip; with 1025 only one byte of the second block is copied.
    QCOMPARE(dst.left(static_cast<int>(size)), chip.left(static_cast<int>(size)));
    QCOMPARE(dst.mid(static_cast<int>(size)), QByteArray(dst.size() - static_cast<int>(size), KUntouched));
    const QList<CSimProgrammer::TRecord> records = iSim->commands();
    QCOMPARE(records.size(), addresses.size());
    for (int i = 0; i < records.size(); ++i) {
        QCOMPARE(records.at(i).code, uint8_t(0x04));
        // Each read command is five bytes long whatever size is, so no block length is sent.
        QCOMPARE(records.at(i).length, 5);
        QCOMPARE(records.at(i).address, addresses.at(i));
    }
}

void TestFlash::writePadsLastBlock_data()
{
    QTest::addColumn<uint32_t>("size");

    // Sizes below, at and between block boundaries: 1000 and 2500 end inside a block and need
    // padding; 1024 does not.
    QTest::newRow("1000") << uint32_t(1000);
    QTest::newRow("1024") << uint32_t(1024);
    QTest::newRow("2500") << uint32_t(2500);
}

void TestFlash::writePadsLastBlock()
{
    QFETCH(uint32_t, size);
    // data holds exactly size bytes, so any bytes sent past it come from the programmer's padding,
    // not from the caller's buffer.
    const QByteArray data = pattern(size, 0x22);

    QCOMPARE(iProgrammer->writeFlash(bytesOf(data), size), 0);

    const QList<CSimProgrammer::TRecord> records = iSim->commands();
    // One write per started KiB: 2500 gives (2500 + 1023) / 1024 = 3 commands.
    QCOMPARE(records.size(), static_cast<int>((size + KKiB - 1) / KKiB));
    QByteArray sent;
    for (int i = 0; i < records.size(); ++i) {
        const CSimProgrammer::TRecord& write = records.at(i);
        QCOMPARE(write.code, uint8_t(0x05));
        // 1029 bytes is five header bytes plus a full 1024-byte block, even for the short last
        // block.
        QCOMPARE(write.length, 1029);
        QCOMPARE(write.address, uint32_t(i) * KKiB);
        // Dropping the five header bytes of each command and joining the rest rebuilds the stream
        // of data bytes sent.
        sent += write.payload.mid(5);
    }
    // The padding fills the last block with 0xFF: for 2500 bytes, 3072 sent minus 2500 gives 572
    // bytes.
    const QByteArray padding(sent.size() - static_cast<int>(size), '\xFF');
    QCOMPARE(sent, data + padding);
    // The simulator's flash must hold the padded blocks too, not only the first size bytes.
    QCOMPARE(iSim->flashContents().left(sent.size()), data + padding);
}

void TestFlash::verifyReportsFirstDifference_data()
{
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<QList<uint32_t>>("differences");
    QTest::addColumn<QString>("text"); // empty: verify passes
    QTest::addColumn<int>("blocksRead");
    QTest::addColumn<int>("reports"); // progress reports: none for the block that differs

    // All 2048 blocks are read and only the last differs, yet all 32 reports come, since the
    // report for 0x1F0000 belongs to a block that matched.
    QTest::newRow("2 MiB, last byte") << 2 * KMiB << QList<uint32_t>{0x1FFFFF} << "Verify error at 0x1FFFFF." << 2048
                                      << 32;
    // A difference in the first block stops verify after one read and before its report at 0 is
    // emitted.
    QTest::newRow("address 16") << 4 * KKiB << QList<uint32_t>{0x10} << "Verify error at 0x000010." << 1 << 0;
    // Both differences lie in the block at 0x400; 0x5A0 is reported although listed second, so the
    // first difference means the lowest address. Block 0 matched and gave the single report.
    QTest::newRow("second block, two differences")
        << 4 * KKiB << QList<uint32_t>{0x7FF, 0x5A0} << "Verify error at 0x0005A0." << 2 << 1;
    // The block read covers 1024 bytes but only the first 1000 are compared, so a difference at
    // 1000 passes.
    QTest::newRow("beyond size in the last block") << uint32_t(1000) << QList<uint32_t>{1000} << QString() << 1 << 1;
    QTest::newRow("none") << 4 * KKiB << QList<uint32_t>{} << QString() << 4 << 1;
}

void TestFlash::verifyReportsFirstDifference()
{
    QFETCH(uint32_t, size);
    QFETCH(QList<uint32_t>, differences);
    QFETCH(QString, text);
    QFETCH(int, blocksRead);
    QFETCH(int, reports);

    // data is 2 MiB in every row, so each difference address up to 0x1FFFFF indexes inside it;
    // size limits what verify covers.
    QByteArray data = pattern(2 * KMiB, 0x33);
    QByteArray chip = data;
    for (uint32_t address : differences)
        chip[address] = static_cast<char>(chip.at(address) ^ 0x01);
    iSim->setFlashContents(chip);
    QSignalSpy spy(iProgrammer.get(), &CProgrammer::updateProgress);

    const int result = iProgrammer->verifyFlash(bytesOf(data), size);

    if (text.isEmpty()) {
        QCOMPARE(result, 0);
    } else {
        QCOMPARE(result, -1);
        QCOMPARE(iProgrammer->iLastError, text);
    }
    // Counts the blocks read, showing verify stops at the first block that differs.
    QCOMPARE(iSim->commandCount(), blocksRead);
    QCOMPARE(spy.count(), reports);
}

void TestFlash::eraseSendsBudget_data()
{
    QTest::addColumn<uint32_t>("eraseTime");
    QTest::addColumn<QByteArray>("payload");

    // Each payload is 0x03 then a four-byte value the rows fit as eraseTime * 1000 + 10000: 40
    // gives 50000 = 0xC350, 0 gives 10000 = 0x2710, 400 gives 410000 = 0x64190.
    QTest::newRow("40 s") << uint32_t(40) << QByteArray::fromHex("030000C350");
    QTest::newRow("0 s") << uint32_t(0) << QByteArray::fromHex("0300002710");
    QTest::newRow("400 s") << uint32_t(400) << QByteArray::fromHex("0300064190");
}

void TestFlash::eraseSendsBudget()
{
    QFETCH(uint32_t, eraseTime);
    QFETCH(QByteArray, payload);
    // Non-blank contents, so the all-0xFF check after the erase shows the simulator really erased.
    iSim->setFlashContents(pattern(64 * KKiB));

    // eraseFlash takes a time, not a size; the chip size does not enter the command.
    QCOMPARE(iProgrammer->eraseFlash(eraseTime), 0);

    QCOMPARE(iSim->commands().size(), 1);
    QCOMPARE(iSim->commands().first().payload, payload);
    QCOMPARE(iSim->flashContents(), QByteArray(64 * KKiB, '\xFF'));
}

void TestFlash::blankCheckThenErase()
{
    // 1 MiB that is blank except for one 0x00 byte at 512 KiB.
    QByteArray chip(KMiB, '\xFF');
    chip[0x80000] = 0x00;
    iSim->setFlashContents(chip);

    QCOMPARE(iProgrammer->blankCheckFlash(KMiB), -1);
    QCOMPARE(iProgrammer->iLastError, QString("FLASH in not blank."));
    // The payload is 0x08, a four-byte zero field and the four-byte size, here 0x00100000 for 1
    // MiB.
    QCOMPARE(iSim->commands().last().payload, QByteArray::fromHex("080000000000100000"));

    // Only the first size bytes are checked.
    QCOMPARE(iProgrammer->blankCheckFlash(0x80000), 0);
    // With size 0x80000 the range ends just before the 0x00 byte, so the check passes and the size
    // field reads 0x00080000.
    QCOMPARE(iSim->commands().last().payload, QByteArray::fromHex("080000000000080000"));

    QCOMPARE(iProgrammer->eraseFlash(40), 0);
    QCOMPARE(iProgrammer->blankCheckFlash(KMiB), 0);
    // The code list confirms the order: two blank checks, one erase, then the full-size blank
    // check that now passes.
    QCOMPARE(iSim->commandCodes(), (QList<uint8_t>{0x08, 0x08, 0x03, 0x08}));
}

void TestFlash::sizeZeroSendsNothing_data()
{
    // Erase is left out because its argument is a time, and eraseFlash(0) still sends a command,
    // as the "0 s" row of eraseSendsBudget shows.
    QTest::addColumn<Operation>("operation");

    QTest::newRow("read") << Operation::Read;
    QTest::newRow("verify") << Operation::Verify;
    QTest::newRow("write") << Operation::Write;
    QTest::newRow("blank check") << Operation::BlankCheck;
}

void TestFlash::sizeZeroSendsNothing()
{
    QFETCH(Operation, operation);
    QSignalSpy spy(iProgrammer.get(), &CProgrammer::updateProgress);
    QByteArray buffer(KKiB, static_cast<char>(KUntouched));
    iSim->setFlashContents(pattern(64 * KKiB));

    // Size zero must succeed, not fail.
    QCOMPARE(run(operation, buffer, 0), 0);

    // The device serves commands in order: if the id is the first command it saw, nothing went before it.
    QVERIFY(iProgrammer->readFlashId() >= 0);
    // commandCodes lists only 0x02, so the size-zero call sent no command.
    QCOMPARE(iSim->commandCodes(), QList<uint8_t>{0x02});
    // No progress report either, not even the 0 that every other size starts with.
    QCOMPARE(spy.count(), 0);
    QCOMPARE(buffer, QByteArray(KKiB, static_cast<char>(KUntouched)));
}

void TestFlash::progress_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<QList<int>>("values");

    // Sixteen reports for 1 MiB, one per 64 KiB, each the start address as a percentage rounded
    // half up: 0x10000 gives 6.25, so 6, and 0x20000 gives 12.5, so 13.
    const QList<int> oneMiB{0, 6, 13, 19, 25, 31, 38, 44, 50, 56, 63, 69, 75, 81, 88, 94};
    const struct
    {
        const char* name;
        Operation operation;
    } operations[] = {{"read", Operation::Read}, {"verify", Operation::Verify}, {"write", Operation::Write}};
    for (const auto& op : operations) {
        QTest::addRow("%s 1 MiB", op.name) << op.operation << KMiB << oneMiB;
        // These rows show a report at each 64 KiB start and no closing 100: exactly 64 KiB gives
        // only {0}.
        QTest::addRow("%s 64 KiB", op.name) << op.operation << 64 * KKiB << QList<int>{0};
        QTest::addRow("%s 64 KiB + 1", op.name) << op.operation << 64 * KKiB + 1 << QList<int>{0, 100};
        QTest::addRow("%s 1000", op.name) << op.operation << uint32_t(1000) << QList<int>{0};
    }
}

void TestFlash::progress()
{
    QFETCH(Operation, operation);
    QFETCH(uint32_t, size);
    QFETCH(QList<int>, values);

    QByteArray data = pattern(size, 0x44);
    // For write the chip starts erased so programmed bytes land as sent; read and verify need data
    // in the chip's first size bytes.
    QByteArray chip = operation == Operation::Write ? QByteArray(static_cast<int>(KMiB), '\xFF') : pattern(KMiB, 0x44);
    iSim->setFlashContents(chip);
    // A read gets a zeroed destination of exactly size bytes, compared with data afterwards.
    QByteArray buffer = operation == Operation::Read ? QByteArray(static_cast<int>(size), '\0') : data;
    QSignalSpy spy(iProgrammer.get(), &CProgrammer::updateProgress);

    QCOMPARE(run(operation, buffer, size), 0);

    QCOMPARE(progressValues(spy), values);
    if (operation == Operation::Read)
        QCOMPARE(buffer, data);
    if (operation == Operation::Write)
        QCOMPARE(iSim->flashContents().left(static_cast<int>(size)), data);
}

void TestFlash::wholeChipRoundTrip()
{
    // The whole 32 MiB chip is read; the write and verify before it cover its first
    // 2 MiB and a partial block, which shows their faults at a fraction of the traffic
    // (writeVerifyAbove16MiB takes them to the top).
    const uint32_t size = 32 * KMiB;
    // 2 MiB plus 1000 ends inside a block, so the write pads 24 bytes up to the next KiB.
    const uint32_t written = 2 * KMiB + 1000;
    iSim->setFlash(0xEF4019, size);
    QByteArray chip = pattern(size, 0x55);
    // The erased region covers exactly the padded write, the 1000-byte tail plus 24 bytes of
    // padding; the rest keeps the 0x55 pattern, to be read back unchanged.
    chip.replace(0, static_cast<int>(written) + 24, QByteArray(static_cast<int>(written) + 24, '\xFF'));
    iSim->setFlashContents(chip);
    const QByteArray data = pattern(written, 0x66);
    QSignalSpy spy(iProgrammer.get(), &CProgrammer::updateProgress);

    QCOMPARE(iProgrammer->writeFlash(bytesOf(data), written), 0);
    QCOMPARE(progressValues(spy), expectedProgress(written));
    // The padding bytes stay 0xFF in chip, matching what the write pads with.
    chip.replace(0, static_cast<int>(written), data);
    QVERIFY(iSim->flashContents() == chip);

    spy.clear();
    QCOMPARE(iProgrammer->verifyFlash(bytesOf(data), written), 0);
    QCOMPARE(progressValues(spy), expectedProgress(written));

    const QList<int> expected = expectedProgress(size);
    // 32 MiB gives 512 reports; the last two, at 510 and 511 times 64 KiB, are 99.6 and 99.8, and
    // both round to 100.
    QCOMPARE(expected.size(), 512);
    QCOMPARE(expected.first(), 0);
    QCOMPARE(expected.mid(510), (QList<int>{100, 100}));
    spy.clear();
    QByteArray readBack(static_cast<int>(size), '\0');
    QCOMPARE(iProgrammer->readFlash(bytesOf(readBack), size), 0);
    QCOMPARE(progressValues(spy), expected);
    // The read spans the whole chip, so it also checks the data above the written range.
    QVERIFY(readBack == chip);
}

void TestFlash::writeVerifyAbove16MiB()
{
    // Only the blocks either side of 16 MiB and at the top of the chip are erased and given
    // data of their own; everywhere else the chip already holds what is written, which leaves
    // it as it was, since programming only clears bits. A block sent to an address that lost
    // its top byte lands on data of another block, and verify then compares the wrong block.
    const uint32_t size = 32 * KMiB;
    // 2 KiB spans two 1024-byte blocks at each place.
    const int span = static_cast<int>(2 * KKiB);
    // One span ends at 16 MiB, one starts there and one ends at the top of the 32 MiB chip.
    const uint32_t places[] = {16 * KMiB - 2 * KKiB, 16 * KMiB, size - 2 * KKiB};
    QByteArray image = pattern(static_cast<int>(size), 0x77);
    QByteArray chip = image;
    for (uint32_t place : places) {
        // The place itself is given to pattern instead of 0x77, so each span's data differs from
        // the fill around it; the chip is erased there so the write can land.
        image.replace(static_cast<int>(place), span, pattern(span, place));
        chip.replace(static_cast<int>(place), span, QByteArray(span, '\xFF'));
    }
    iSim->setFlash(0xEF4019, size);
    iSim->setFlashContents(chip);
    QSignalSpy spy(iProgrammer.get(), &CProgrammer::updateProgress);

    QVERIFY2(iProgrammer->writeFlash(bytesOf(image), size) == 0, qPrintable(iProgrammer->iLastError));
    QCOMPARE(progressValues(spy), expectedProgress(size));
    const QByteArray flash = iSim->flashContents();
    // Checking each place first names the failing address before the whole-image compare.
    for (uint32_t place : places) {
        QVERIFY2(flash.mid(static_cast<int>(place), span) == image.mid(static_cast<int>(place), span),
                 qPrintable(QString::asprintf("blocks at 0x%08X", place)));
    }
    QVERIFY(flash == image);

    spy.clear();
    // Verify of the whole image must pass too; a failure prints iLastError.
    QVERIFY2(iProgrammer->verifyFlash(bytesOf(image), size) == 0, qPrintable(iProgrammer->iLastError));
    QCOMPARE(progressValues(spy), expectedProgress(size));
}

void TestFlash::slowAnswer_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text"); // empty: the answer is waited for

    // The rows with empty text expect the delayed answer to be accepted for erase, blank check and
    // a write block.
    QTest::newRow("erase") << Operation::Erase << QByteArray::fromHex("0301") << QString();
    QTest::newRow("blank check") << Operation::BlankCheck << QByteArray::fromHex("0801") << QString();
    QTest::newRow("write block") << Operation::Write << QByteArray::fromHex("0501") << QString();
    QTest::newRow("id") << Operation::ReadId << QByteArray::fromHex("0201C2201400")
                        << "Fail to get FLASH info. Invalid Response.";
    // A 1028-byte answer; answerRuleOrder shows a 1027-byte one is rejected for its length.
    QTest::newRow("read block") << Operation::Read << QByteArray::fromHex("0401") + QByteArray(1026, '\0')
                                << "Fail to read FLASH. Invalid Response at 0x00000000.";
}

void TestFlash::slowAnswer()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    // Well past the 100 ms of the short commands, well within the others' budgets.
    iSim->queueReply(QList<CSimProgrammer::TChunk>{{CSimProgrammer::frame(answer), 400}});
    // One KiB, so write and read each send a single block.
    QByteArray buffer = pattern(KKiB);

    // Size 1 KiB for every operation; erase gets it as its time argument.
    const int result = run(operation, buffer, KKiB);

    if (text.isEmpty()) {
        QCOMPARE(result, 0);
    } else {
        QCOMPARE(result, -1);
        QCOMPARE(iProgrammer->iLastError, text);
    }
}

void TestFlash::failure_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<qint64>("address"); // -1: the command carries none
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("text");

    // A refusal gives an "Unable to" text while a short answer, wrong echo, bad CRC or silence
    // gives "Invalid Response"; for blank check a refusal means the chip is not blank.
    QTest::newRow("id refused") << Operation::ReadId << qint64(-1) << Fault::Refuse << "Unable to get FLASH info.";
    QTest::newRow("id wrong echo") << Operation::ReadId << qint64(-1) << Fault::WrongEcho
                                   << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("id short") << Operation::ReadId << qint64(-1) << Fault::Short
                              << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("read short at 0") << Operation::Read << qint64(0) << Fault::Short
                                     << "Fail to read FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("read refused at 0x400")
        << Operation::Read << qint64(0x400) << Fault::Refuse << "Unable to read FLASH. Address 0x00000400.";
    QTest::newRow("read wrong echo at 0x10000") << Operation::Read << qint64(0x10000) << Fault::WrongEcho
                                                << "Fail to read FLASH. Invalid Response at 0x00010000.";
    QTest::newRow("read silent at 0x800")
        << Operation::Read << qint64(0x800) << Fault::Silence << "Fail to read FLASH. Invalid Response at 0x00000800.";
    // 0xFFC00 is the last block of the 1 MiB range, so every earlier block has to succeed first.
    QTest::newRow("read bad crc at 0xFFC00")
        << Operation::Read << qint64(0xFFC00) << Fault::BadCrc << "Fail to read FLASH. Invalid Response at 0x000FFC00.";
    QTest::newRow("verify short at 0xC00")
        << Operation::Verify << qint64(0xC00) << Fault::Short << "Fail to read FLASH. Invalid Response at 0x00000C00.";
    QTest::newRow("verify refused at 0") << Operation::Verify << qint64(0) << Fault::Refuse
                                         << "Unable to read FLASH. Address 0x00000000.";
    QTest::newRow("write refused at 0x400")
        << Operation::Write << qint64(0x400) << Fault::Refuse << "Unable to write FLASH. Address 0x00000400.";
    QTest::newRow("write wrong echo at 0")
        << Operation::Write << qint64(0) << Fault::WrongEcho << "Fail to write FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("write short at 0x20000") << Operation::Write << qint64(0x20000) << Fault::Short
                                            << "Fail to write FLASH. Invalid Response at 0x00020000.";
    QTest::newRow("write bad crc at 0xFFC00") << Operation::Write << qint64(0xFFC00) << Fault::BadCrc
                                              << "Fail to write FLASH. Invalid Response at 0x000FFC00.";
    QTest::newRow("erase refused") << Operation::Erase << qint64(-1) << Fault::Refuse << "Unable to erase FLASH.";
    QTest::newRow("erase wrong echo") << Operation::Erase << qint64(-1) << Fault::WrongEcho
                                      << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("erase short") << Operation::Erase << qint64(-1) << Fault::Short
                                 << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("blank check refused") << Operation::BlankCheck << qint64(-1) << Fault::Refuse
                                         << "FLASH in not blank.";
    QTest::newRow("blank check wrong echo")
        << Operation::BlankCheck << qint64(-1) << Fault::WrongEcho << "Fail to blank check FLASH. Invalid Response.";
    QTest::newRow("blank check bad crc") << Operation::BlankCheck << qint64(-1) << Fault::BadCrc
                                         << "Fail to blank check FLASH. Invalid Response.";
}

void TestFlash::failure()
{
    QFETCH(Operation, operation);
    QFETCH(qint64, address);
    QFETCH(Fault, fault);
    QFETCH(QString, text);

    const QByteArray chip = pattern(KMiB, 0x66);
    const QByteArray data = pattern(KMiB, 0x77);
    // Writes start on an erased chip so the written data can be compared; other operations read
    // chip.
    iSim->setFlashContents(operation == Operation::Write ? QByteArray(static_cast<int>(KMiB), '\xFF') : chip);
    // Commands without an address are faulted by code alone, block commands by code and block
    // address.
    if (address < 0)
        iSim->failNext(commandOf(operation), fault);
    else
        iSim->failNext(commandOf(operation), static_cast<uint32_t>(address), fault);
    // Verify gets the chip's own contents so every block before the fault matches.
    QByteArray buffer = operation == Operation::Verify ? chip : data;
    // The read destination is filled with KUntouched to show which bytes were copied.
    if (operation == Operation::Read)
        buffer.fill(static_cast<char>(KUntouched));
    QSignalSpy spy(iProgrammer.get(), &CProgrammer::updateProgress);

    // 1 MiB covers every fault address in the rows; erase gets 40 as its time.
    QCOMPARE(run(operation, buffer, operation == Operation::Erase ? 40 : KMiB), -1);
    QCOMPARE(iProgrammer->iLastError, text);

    // A failed block ends the operation; the blocks before it stay done.
    const int failedAt = address < 0 ? 0 : static_cast<int>(address);
    // The blocks before the failed one plus the failed one: a fault at 0x400 means 2 commands, at
    // 0xFFC00 it means 1024.
    const int commandsSent = failedAt / static_cast<int>(KKiB) + 1;
    // Waits until the simulator has recorded that many commands, so the exact count compared next
    // is not read early.
    QVERIFY(iSim->waitForCommands(commandsSent));
    QCOMPARE(iSim->commandCount(), commandsSent);
    // Only blocks that succeeded report progress, one report per 64 KiB started.
    const bool reporting =
        operation == Operation::Read || operation == Operation::Verify || operation == Operation::Write;
    // Reports for 64 KiB starts below failedAt: 0 gives 0, 0x800 gives 1, 0x10000 gives 1 and
    // 0xFFC00 gives 16.
    QCOMPARE(spy.count(), reporting ? (failedAt + 0xFFFF) / 0x10000 : 0);
    if (operation == Operation::Read) {
        // Blocks read before the fault are copied; the failed block and all after it keep
        // KUntouched.
        QCOMPARE(buffer.left(failedAt), chip.left(failedAt));
        QCOMPARE(buffer.mid(failedAt), QByteArray(buffer.size() - failedAt, static_cast<char>(KUntouched)));
    }
    if (operation == Operation::Write) {
        QCOMPARE(iSim->flashContents().left(failedAt), data.left(failedAt));
        // The failed block itself is not checked; from the next block on the chip is still erased,
        // so no write went past the fault.
        const int after = failedAt + static_cast<int>(KKiB);
        QCOMPARE(iSim->flashContents().mid(after), QByteArray(static_cast<int>(KMiB) - after, '\xFF'));
    }
}

void TestFlash::answerRuleOrder_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("text");

    // Length before echo before status: a refusal counts only in an answer that is long enough and echoes.
    QTest::newRow("id 5 bytes, refused") << Operation::ReadId << QByteArray::fromHex("0200C22014")
                                         << "Fail to get FLASH info. Invalid Response.";
    // Right length but echo 0x04 for an id command, so the echo rule fails before the status is
    // judged.
    QTest::newRow("id wrong echo, refused")
        << Operation::ReadId << QByteArray::fromHex("0400C2201400") << "Fail to get FLASH info. Invalid Response.";
    // Six bytes with the right echo and a refusing status give the "Unable" text.
    QTest::newRow("id status 2") << Operation::ReadId << QByteArray::fromHex("0202C2201400")
                                 << "Unable to get FLASH info.";
    // 1027 bytes, one short of the 1028-byte read answer slowAnswer accepts.
    QTest::newRow("read 1027 bytes, refused") << Operation::Read << QByteArray::fromHex("0400") + QByteArray(1025, '\0')
                                              << "Fail to read FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("read wrong echo, refused") << Operation::Read << QByteArray::fromHex("0500") + QByteArray(1026, '\0')
                                              << "Fail to read FLASH. Invalid Response at 0x00000000.";
    // A single byte has no status, so it fails on length.
    QTest::newRow("write 1 byte") << Operation::Write << QByteArray::fromHex("05")
                                  << "Fail to write FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("write wrong echo, refused")
        << Operation::Write << QByteArray::fromHex("0400") << "Fail to write FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("erase wrong echo, refused")
        << Operation::Erase << QByteArray::fromHex("0800") << "Fail to erase FLASH. Invalid Response.";
    // Length and echo are right, so status 0xFF is judged and reported as a refusal.
    QTest::newRow("erase status 0xFF") << Operation::Erase << QByteArray::fromHex("03FF") << "Unable to erase FLASH.";
    QTest::newRow("blank check wrong echo, refused")
        << Operation::BlankCheck << QByteArray::fromHex("0300") << "Fail to blank check FLASH. Invalid Response.";
}

void TestFlash::answerRuleOrder()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    iSim->queueReply(CSimProgrammer::frame(answer));
    QByteArray buffer = pattern(KKiB);

    // Erase gets 0 as its time; the other operations get 1 KiB, one block.
    QCOMPARE(run(operation, buffer, operation == Operation::Erase ? 0 : KKiB), -1);
    QCOMPARE(iProgrammer->iLastError, text);
}

void TestFlash::silentDeviceWaits_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("text");

    QTest::newRow("id") << Operation::ReadId << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("read block") << Operation::Read << "Fail to read FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("verify block") << Operation::Verify << "Fail to read FLASH. Invalid Response at 0x00000000.";
}

void TestFlash::silentDeviceWaits()
{
    QFETCH(Operation, operation);
    QFETCH(QString, text);
    // The rows expect no answer once the model is disabled, so each call ends by waiting out its
    // timeout.
    iSim->setModelEnabled(false);
    QByteArray buffer = pattern(KKiB);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(run(operation, buffer, KKiB), -1);
    const qint64 elapsed = timer.elapsed();

    QCOMPARE(iProgrammer->iLastError, text);
    // At least 100 must elapse before the failure, so the programmer waited for an answer and did
    // not give up at once.
    QVERIFY2(elapsed >= 100, qPrintable(QStringLiteral("gave up after %1 ms").arg(elapsed)));
}

void TestFlash::deviceGoesAway_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<qint64>("address"); // -1: the command carries none
    QTest::addColumn<QString>("text");

    QTest::newRow("id") << Operation::ReadId << qint64(-1) << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("read at 0x400") << Operation::Read << qint64(0x400)
                                   << "Fail to read FLASH. Invalid Response at 0x00000400.";
    QTest::newRow("verify at 0x10000") << Operation::Verify << qint64(0x10000)
                                       << "Fail to read FLASH. Invalid Response at 0x00010000.";
    QTest::newRow("write block at 0x800")
        << Operation::Write << qint64(0x800) << "Fail to write FLASH. Invalid Response at 0x00000800.";
    QTest::newRow("erase") << Operation::Erase << qint64(-1) << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("blank check") << Operation::BlankCheck << qint64(-1)
                                 << "Fail to blank check FLASH. Invalid Response.";
}

void TestFlash::deviceGoesAway()
{
    QFETCH(Operation, operation);
    QFETCH(qint64, address);
    QFETCH(QString, text);
    const QByteArray chip = pattern(KMiB, 0x11);
    // Writes start on an erased chip; the other operations read chip.
    iSim->setFlashContents(operation == Operation::Write ? QByteArray(static_cast<int>(KMiB), '\xFF') : chip);
    // Vanish on the chosen command: the device goes away instead of answering it.
    if (address < 0)
        iSim->failNext(commandOf(operation), Fault::Vanish);
    else
        iSim->failNext(commandOf(operation), static_cast<uint32_t>(address), Fault::Vanish);
    // Verify compares against the chip, so the blocks before the vanishing one match and the
    // vanish is what ends the call.
    QByteArray buffer = operation == Operation::Verify ? chip : pattern(KMiB, 0x22);

    int result = 0;
    {
        // Far below the 10 s of a write block and the erase and blank-check budgets.
        ziv_test::THangGuard guard(5000);
        // For Erase the 40 is a time, not a size.
        result = run(operation, buffer, operation == Operation::Erase ? 40 : KMiB);
    }
    QCOMPARE(result, -1);
    QCOMPARE(iProgrammer->iLastError, text);
    // Confirms the planted fault actually fired.
    QVERIFY(iSim->hasGoneAway());
    // Block commands stop at the vanishing block: 0x10000 means 65 commands, counting the one the
    // device vanished on.
    const int commandsSent = address < 0 ? 1 : static_cast<int>(address / KKiB) + 1;
    QCOMPARE(iSim->commandCount(), commandsSent);
}

void TestFlash::closedPort_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("text");

    // With the port closed, every operation fails with its invalid-response text, none with an
    // "Unable" text.
    QTest::newRow("id") << Operation::ReadId << "Fail to get FLASH info. Invalid Response.";
    QTest::newRow("read") << Operation::Read << "Fail to read FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("verify") << Operation::Verify << "Fail to read FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("write") << Operation::Write << "Fail to write FLASH. Invalid Response at 0x00000000.";
    QTest::newRow("erase") << Operation::Erase << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("blank check") << Operation::BlankCheck << "Fail to blank check FLASH. Invalid Response.";
}

void TestFlash::closedPort()
{
    QFETCH(Operation, operation);
    QFETCH(QString, text);
    // The port is closed before the call; the simulator stays up to record any bytes that still
    // arrive.
    iProgrammer->close();
    QByteArray buffer(2 * KKiB, static_cast<char>(KUntouched));

    // 2 KiB means two blocks for block operations; every row must fail at address 0.
    QCOMPARE(run(operation, buffer, 2 * KKiB), -1);

    QCOMPARE(iProgrammer->iLastError, text);
    // received() is empty, so not one byte reached the simulator.
    QCOMPARE(iSim->received(), QByteArray());
}

// Builds a main that runs the tests on a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFlash)
#include "tst_flash.moc"
