/*
 * Drives CProgrammer's base-system calls against a simulated ZIV-R31, with a fresh port for each
 * test. It covers uploading the user program from the generic image in blocks, reading the
 * base-system and user-program identities, leaving the user program, and refusing every call on a
 * closed port. The simulator records each command the programmer sends. It can fail the next
 * command with a given code, or a given code and address; answer with queued raw replies; or stay
 * silent. Each test therefore checks the return value, iLastError, the identity fields the
 * programmer keeps and the exact commands that went out.
 */
#include "link/programmer.h"
#include "tests/support/simprogrammer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cstring>
#include <memory>

using Fault = CSimProgrammer::Fault;
using Mode = CSimProgrammer::Mode;

// Registered so that QTest data columns and QFETCH can carry the simulator's fault kinds.
Q_DECLARE_METATYPE(CSimProgrammer::Fault)

namespace {

// The image file starts with a 16-byte header that is not uploaded; the rest is the payload sent
// to the device.
constexpr int KImageHeader = 16;
// The payload size of the generic image: 3584 = 7 × 512, which gives seven load blocks.
constexpr int KCarriedSize = 3584;
const char KGenericImage[] = ":/asset/spi-generic.ziv";

// Returns an empty array when the file cannot be opened, so a size check on the result fails
// instead of reading anything.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// strnlen stops at 16, so a field with no terminator gives all 16 bytes instead of reading past
// the field.
QByteArray nameOf(const char (&field)[16])
{
    return QByteArray(field, static_cast<int>(strnlen(field, sizeof field)));
}

// The serial field's raw bytes, all of them, terminators included.
QByteArray serialOf(const CProgrammer& programmer)
{
    return QByteArray(reinterpret_cast<const char*>(programmer.iSerialNumber), sizeof programmer.iSerialNumber);
}

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

// Selects which single call closedPort makes after the port is closed.
enum class Operation
{
    ExitUserProgram,
    GetBaseSystemInfo,
    LoadUserProgram,
    GetUserProgramInfo
};

} // namespace

// Registered for the same reason as Fault, so closedPort's rows can carry an Operation.
Q_DECLARE_METATYPE(Operation)

class TestBaseSystem : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts with a new simulator and a programmer whose open returned 0 on its port.
    void init();
    void cleanup();

    void uploadSendsImageInBlocks();
    void uploadFailure_data();
    void uploadFailure();
    void uploadOfEmptyImageSendsNoBlock();
    void uploadAnswerRuleOrder_data();
    void uploadAnswerRuleOrder();

    void baseSystemInfoAnswer_data();
    void baseSystemInfoAnswer();
    void baseSystemInfoFailureKeepsIdentity();
    void baseSystemInfoName_data();
    void baseSystemInfoName();
    void userProgramInfo_data();
    void userProgramInfo();
    void userProgramInfoKeepsOtherIdentity();
    void closedPort_data();
    void closedPort();

    void exitUserProgramReturnsToBaseSystem();
    void exitUserProgramDuration_data();
    void exitUserProgramDuration();
    void deviceLeftInUserProgramIsRecovered();
    void bringUpServesFlashCommands();

private:
    // A programmer with its port open on a fresh simulated device in base-system mode.
    std::unique_ptr<CSimProgrammer> iSim;
    std::unique_ptr<CProgrammer> iProgrammer;
};

void TestBaseSystem::init()
{
    iSim.reset(new CSimProgrammer);
    iProgrammer.reset(new CProgrammer);
    QCOMPARE(iProgrammer->open(iSim->portName()), 0);
}

void TestBaseSystem::cleanup()
{
    // The programmer goes first, so it lets go of the port while the simulated device still
    // exists.
    iProgrammer.reset();
    iSim.reset();
}

void TestBaseSystem::uploadSendsImageInBlocks()
{
    // The payload is the image without its header; its size is checked before the upload so that
    // the block arithmetic below holds.
    const QByteArray payload = fileBytes(KGenericImage).mid(KImageHeader);
    QCOMPARE(payload.size(), KCarriedSize);
    QCOMPARE(iProgrammer->loadImageFile(KGenericImage), 1);
    // Overrides the check that loadImageFile set, and gives the simulator the same value as the
    // one to expect.
    iProgrammer->iImageCheck = 0x1234;
    iSim->setExpectedImage(payload, 0x1234);

    QCOMPARE(iProgrammer->loadUserProgram(), 0);

    const QList<CSimProgrammer::TRecord> records = iSim->commands();
    // 10 = one clear (0x81), seven load blocks (0x82), one verify (0x83) and one start (0x84).
    QCOMPARE(records.size(), 10);
    QCOMPARE(records.at(0).payload, QByteArray::fromHex("81"));
    for (int i = 0; i < 7; ++i) {
        const CSimProgrammer::TRecord& load = records.at(1 + i);
        QCOMPARE(load.code, uint8_t(0x82));
        // Each load command carries 5 bytes ahead of its 512 data bytes, which is why the data is
        // compared from offset 5. The address counts 512 per block: block 6 is at 3072.
        QCOMPARE(load.length, 517);
        QCOMPARE(load.address, uint32_t(512 * i));
        QCOMPARE(load.payload.mid(5), payload.mid(512 * i, 512));
    }
    // Verify and start both carry the image check set above.
    QCOMPARE(records.at(8).payload, QByteArray::fromHex("831234"));
    QCOMPARE(records.at(9).payload, QByteArray::fromHex("841234"));

    // The simulator may hold more than was sent, so only the carried bytes are compared.
    QCOMPARE(iSim->uploadedImage().left(KCarriedSize), payload);
    QCOMPARE(iSim->mode(), Mode::UserProgram);
}

void TestBaseSystem::uploadFailure_data()
{
    QTest::addColumn<uint8_t>("code");
    // The address selects which load block fails: 0x200 is the second block, sent as the third
    // command; 0xC00 = 3072 is the seventh block, sent as the eighth.
    QTest::addColumn<qint64>("address"); // -1: the first command with the code
    // commandsSent counts every command up to and including the failing one: 1 for clear, 2 for
    // the first load, 9 for verify and 10 for start.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("commandsSent");

    const QString clearInvalid = "Fail to clear user program. Invalid Response.";
    const QString loadInvalid = "Fail to load user program. Invalid Response.";
    const QString verifyInvalid = "Fail to verify user program. Invalid Response.";
    const QString startInvalid = "Fail to start user program. Invalid Response.";

    // A refusal gives an Unable... or Invalid... text; a wrong echo, a short answer, a bad CRC or
    // silence all give the same Invalid Response text.
    QTest::newRow("clear refused") << uint8_t(0x81) << qint64(-1) << Fault::Refuse << "Unable to clear user program."
                                   << 1;
    QTest::newRow("clear wrong echo") << uint8_t(0x81) << qint64(-1) << Fault::WrongEcho << clearInvalid << 1;
    QTest::newRow("clear silent") << uint8_t(0x81) << qint64(-1) << Fault::Silence << clearInvalid << 1;
    QTest::newRow("load refused") << uint8_t(0x82) << qint64(-1) << Fault::Refuse << "Unable to load user program."
                                  << 2;
    QTest::newRow("load wrong echo") << uint8_t(0x82) << qint64(-1) << Fault::WrongEcho << loadInvalid << 2;
    QTest::newRow("load short") << uint8_t(0x82) << qint64(-1) << Fault::Short << loadInvalid << 2;
    QTest::newRow("load at 0x200 refused")
        << uint8_t(0x82) << qint64(0x200) << Fault::Refuse << "Unable to load user program." << 3;
    QTest::newRow("load at 0xC00 bad crc") << uint8_t(0x82) << qint64(0xC00) << Fault::BadCrc << loadInvalid << 8;
    QTest::newRow("verify refused") << uint8_t(0x83) << qint64(-1) << Fault::Refuse << "Invalid user program loaded."
                                    << 9;
    QTest::newRow("verify wrong echo") << uint8_t(0x83) << qint64(-1) << Fault::WrongEcho << verifyInvalid << 9;
    QTest::newRow("verify short") << uint8_t(0x83) << qint64(-1) << Fault::Short << verifyInvalid << 9;
    QTest::newRow("start refused") << uint8_t(0x84) << qint64(-1) << Fault::Refuse << "Unable to start user program."
                                   << 10;
    QTest::newRow("start wrong echo") << uint8_t(0x84) << qint64(-1) << Fault::WrongEcho << startInvalid << 10;
    QTest::newRow("start silent") << uint8_t(0x84) << qint64(-1) << Fault::Silence << startInvalid << 10;
}

void TestBaseSystem::uploadFailure()
{
    QFETCH(uint8_t, code);
    QFETCH(qint64, address);
    QFETCH(Fault, fault);
    QFETCH(QString, text);
    QFETCH(int, commandsSent);

    QCOMPARE(iProgrammer->loadImageFile(KGenericImage), 1);
    if (address < 0)
        iSim->failNext(code, fault);
    else
        iSim->failNext(code, static_cast<uint32_t>(address), fault);

    QCOMPARE(iProgrammer->loadUserProgram(), -1);
    QCOMPARE(iProgrammer->iLastError, text);
    // Nothing follows the failing command.
    QVERIFY(iSim->waitForCommands(commandsSent));
    // The last code recorded is the failing one, so the upload stopped right there.
    const QList<uint8_t> codes = iSim->commandCodes();
    QCOMPARE(codes.size(), commandsSent);
    QCOMPARE(codes.last(), code);
}

void TestBaseSystem::uploadOfEmptyImageSendsNoBlock()
{
    // With no image bytes, no load block is sent; the three commands that remain still go out in
    // order.
    iProgrammer->iImageSize = 0;
    iProgrammer->iImageCheck = 0xFFFF;

    QCOMPARE(iProgrammer->loadUserProgram(), 0);

    QCOMPARE(iSim->commandCodes(), (QList<uint8_t>{0x81, 0x83, 0x84}));
    QCOMPARE(iSim->commands().at(1).payload, QByteArray::fromHex("83FFFF"));
}

void TestBaseSystem::uploadAnswerRuleOrder_data()
{
    // The replies replace the simulator's own answers, one per command. The list is as long as the
    // commands expected to go out.
    QTest::addColumn<QList<QByteArray>>("answers"); // to clear, verify and start in turn
    QTest::addColumn<QString>("text");

    const QString clearInvalid = "Fail to clear user program. Invalid Response.";
    const QString verifyInvalid = "Fail to verify user program. Invalid Response.";
    const QString startInvalid = "Fail to start user program. Invalid Response.";
    const QByteArray cleared = QByteArray::fromHex("8101");
    const QByteArray verified = QByteArray::fromHex("8301");

    // Length before echo before status: a refusal counts only in an answer that is long enough and echoes.
    QTest::newRow("clear 1 byte") << QList<QByteArray>{QByteArray::fromHex("81")} << clearInvalid;
    QTest::newRow("clear wrong echo, refused") << QList<QByteArray>{QByteArray::fromHex("0100")} << clearInvalid;
    QTest::newRow("clear status 2") << QList<QByteArray>{QByteArray::fromHex("8102")}
                                    << "Unable to clear user program.";
    QTest::newRow("verify wrong echo, refused")
        << QList<QByteArray>{cleared, QByteArray::fromHex("8400")} << verifyInvalid;
    QTest::newRow("verify 1 byte") << QList<QByteArray>{cleared, QByteArray::fromHex("83")} << verifyInvalid;
    QTest::newRow("start wrong echo, refused")
        << QList<QByteArray>{cleared, verified, QByteArray::fromHex("8300")} << startInvalid;
    QTest::newRow("start longer answer, refused")
        << QList<QByteArray>{cleared, verified, QByteArray::fromHex("840001")} << "Unable to start user program.";
    // An answer longer than two bytes is accepted when it echoes 0x84 and its status is 01. An
    // empty text here means the upload succeeds.
    QTest::newRow("start longer answer") << QList<QByteArray>{cleared, verified, QByteArray::fromHex("840100")}
                                         << QString();
}

void TestBaseSystem::uploadAnswerRuleOrder()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QString, text);
    iProgrammer->iImageSize = 0;
    for (const QByteArray& answer : answers)
        iSim->queueReply(CSimProgrammer::frame(answer));

    const int result = iProgrammer->loadUserProgram();

    if (text.isEmpty()) {
        QCOMPARE(result, 0);
    } else {
        QCOMPARE(result, -1);
        QCOMPARE(iProgrammer->iLastError, text);
    }
    // The upload stops at the first rejected answer, so only as many commands went out as there
    // were replies.
    QCOMPARE(iSim->commandCount(), answers.size());
}

void TestBaseSystem::baseSystemInfoAnswer_data()
{
    QTest::addColumn<bool>("faulty");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("result");

    // Fault::Short is not used in this row, because faulty is false. An answer is 35 bytes
    // normally; the simulator's Short fault drops one byte.
    QTest::newRow("35 bytes") << false << Fault::Short << 0;
    // The first answer byte is not examined, so a wrong echo is no fault here.
    QTest::newRow("35 bytes, wrong echo") << true << Fault::WrongEcho << 0;
    QTest::newRow("34 bytes") << true << Fault::Short << -1;
    QTest::newRow("silent") << true << Fault::Silence << -1;
    QTest::newRow("bad crc") << true << Fault::BadCrc << -1;
}

void TestBaseSystem::baseSystemInfoAnswer()
{
    QFETCH(bool, faulty);
    QFETCH(Fault, fault);
    QFETCH(int, result);

    const QByteArray serial = QByteArray::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
    iSim->setBaseSystemInfo("ZIV-R31", 0x0305, serial);
    if (faulty)
        iSim->failNext(0x00, fault);

    QCOMPARE(iProgrammer->getBaseSystemInfo(), result);

    QCOMPARE(iSim->commands().value(0).payload, QByteArray::fromHex("00"));
    // On failure the fields keep a fresh programmer's values: an empty name, version 0 and a
    // serial of sixteen 0xFF bytes.
    if (result == 0) {
        QVERIFY(iProgrammer->iBaseSystemInfoValid);
        QCOMPARE(nameOf(iProgrammer->iBaseSystemName), QByteArray("ZIV-R31"));
        QCOMPARE(iProgrammer->iBaseSystemVersion, uint16_t(0x0305));
        QCOMPARE(serialOf(*iProgrammer), serial);
    } else {
        QCOMPARE(iProgrammer->iLastError, QString("Fail to get BaseSystem info. Invalid Response."));
        QVERIFY(!iProgrammer->iBaseSystemInfoValid);
        QCOMPARE(nameOf(iProgrammer->iBaseSystemName), QByteArray());
        QCOMPARE(iProgrammer->iBaseSystemVersion, uint16_t(0));
        QCOMPARE(serialOf(*iProgrammer), QByteArray(16, '\xFF'));
    }
}

void TestBaseSystem::baseSystemInfoFailureKeepsIdentity()
{
    const QByteArray serial = QByteArray::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
    iSim->setBaseSystemInfo("ZIV-R31", 0x0305, serial);
    QCOMPARE(iProgrammer->getBaseSystemInfo(), 0);
    // The simulator now reports a different version and serial; a failed second call must not take
    // them.
    iSim->setBaseSystemInfo("ZIV-R31", 0x0A0B, QByteArray(16, '\x5A'));
    iSim->failNext(0x00, Fault::Short);

    QCOMPARE(iProgrammer->getBaseSystemInfo(), -1);

    QCOMPARE(iProgrammer->iLastError, QString("Fail to get BaseSystem info. Invalid Response."));
    // The failure clears only the valid flag; name, version and serial stay as the first call
    // stored them.
    QVERIFY(!iProgrammer->iBaseSystemInfoValid);
    QCOMPARE(nameOf(iProgrammer->iBaseSystemName), QByteArray("ZIV-R31"));
    QCOMPARE(iProgrammer->iBaseSystemVersion, uint16_t(0x0305));
    QCOMPARE(serialOf(*iProgrammer), serial);
}

void TestBaseSystem::baseSystemInfoName_data()
{
    QTest::addColumn<QByteArray>("name"); // the 16 name bytes the device sends
    QTest::addColumn<bool>("accepted");

    // Only the exact name ZIV-R31, up to the first zero byte, is accepted. Longer names, shorter
    // names, another program's name or an empty name are refused as Invalid programmer.
    QTest::newRow("ZIV-R31") << QByteArray("ZIV-R31") + zeros(9) << true;
    QTest::newRow("ZIV-R31, rubbish after the terminator") << QByteArray("ZIV-R31\0ABCDEFGH", 16) << true;
    QTest::newRow("16 characters") << QByteArray("ZIV-R31ABCDEFGHI") << false;
    QTest::newRow("ZIV-R31X") << QByteArray("ZIV-R31X") + zeros(8) << false;
    QTest::newRow("ZIV-R3") << QByteArray("ZIV-R3") + zeros(10) << false;
    QTest::newRow("a user program's name") << QByteArray("SPI-FLASH") + zeros(7) << false;
    QTest::newRow("empty") << zeros(16) << false;
}

void TestBaseSystem::baseSystemInfoName()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, accepted);

    // A good identity first, so that a refusal has something to clear.
    QCOMPARE(iProgrammer->getBaseSystemInfo(), 0);
    const QByteArray serial = QByteArray::fromHex("112233445566778899AABBCCDDEEFF00");
    iSim->setBaseSystemInfo(name, 0x0A0B, serial);

    const int result = iProgrammer->getBaseSystemInfo();

    // The serial number is taken whether the name is accepted or not.
    QCOMPARE(serialOf(*iProgrammer), serial);
    // The last byte of the stored name is zero even for a 16-character name, so the field stays
    // terminated.
    QCOMPARE(iProgrammer->iBaseSystemName[15], '\0');
    if (accepted) {
        QCOMPARE(result, 0);
        QVERIFY(iProgrammer->iBaseSystemInfoValid);
        QCOMPARE(nameOf(iProgrammer->iBaseSystemName), QByteArray("ZIV-R31"));
        QCOMPARE(iProgrammer->iBaseSystemVersion, uint16_t(0x0A0B));
    } else {
        // A refused name clears the name and version, unlike an answer that is too short, which
        // keeps them.
        QCOMPARE(result, -1);
        QCOMPARE(iProgrammer->iLastError, QString("Invalid programmer."));
        QVERIFY(!iProgrammer->iBaseSystemInfoValid);
        QCOMPARE(QByteArray(iProgrammer->iBaseSystemName, 16), zeros(16));
        QCOMPARE(iProgrammer->iBaseSystemVersion, uint16_t(0));
    }
}

void TestBaseSystem::userProgramInfo_data()
{
    QTest::addColumn<QByteArray>("name"); // the 16 name bytes the user program sends
    QTest::addColumn<bool>("shortAnswer");
    QTest::addColumn<QByteArray>("expectedName");
    QTest::addColumn<QString>("text"); // empty: accepted

    QTest::newRow("SPI-FLASH") << QByteArray("SPI-FLASH") << false << QByteArray("SPI-FLASH") << QString();
    QTest::newRow("ZIV-R31X") << QByteArray("ZIV-R31X") << false << QByteArray("ZIV-R31X") << QString();
    // The stored name keeps 15 characters and its terminator, so GENERI loses its last letter.
    QTest::newRow("16 characters cut to 15")
        << QByteArray("SPI-FLASH-GENERI") << false << QByteArray("SPI-FLASH-GENER") << QString();
    // A device answering with the base system's name is not running a user program and is refused.
    QTest::newRow("ZIV-R31") << QByteArray("ZIV-R31") << false << QByteArray() << "Invalid User Program.";
    QTest::newRow("34 bytes") << QByteArray("SPI-FLASH") << true << QByteArray()
                              << "Fail to get user program info. Invalid Response.";
}

void TestBaseSystem::userProgramInfo()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, shortAnswer);
    QFETCH(QByteArray, expectedName);
    QFETCH(QString, text);

    iSim->setMode(Mode::UserProgram);
    iSim->setUserProgramInfo(name, 0x0210);
    if (shortAnswer)
        iSim->failNext(0x00, Fault::Short);

    const int result = iProgrammer->getUserProgramInfo();

    QCOMPARE(iSim->commands().value(0).payload, QByteArray::fromHex("00"));
    QCOMPARE(nameOf(iProgrammer->iUserProgramName), expectedName);
    if (text.isEmpty()) {
        QCOMPARE(result, 0);
        QCOMPARE(iProgrammer->iUserProgramVersion, uint16_t(0x0210));
    } else {
        QCOMPARE(result, -1);
        QCOMPARE(iProgrammer->iLastError, text);
        // Both kinds of failure clear the stored user-program name and version.
        QCOMPARE(QByteArray(iProgrammer->iUserProgramName, 16), zeros(16));
        QCOMPARE(iProgrammer->iUserProgramVersion, uint16_t(0));
    }
}

void TestBaseSystem::userProgramInfoKeepsOtherIdentity()
{
    const QByteArray baseSerial = QByteArray::fromHex("0123456789ABCDEF0123456789ABCDEF");
    iSim->setBaseSystemInfo("ZIV-R31", 0x0102, baseSerial);
    QCOMPARE(iProgrammer->getBaseSystemInfo(), 0);
    // After this change the simulator's serial differs from the one stored, so a user-program call
    // that touched the base identity would show here.
    iSim->setBaseSystemInfo("ZIV-R31", 0x0102, QByteArray(16, '\x5A'));
    iSim->setMode(Mode::UserProgram);

    QCOMPARE(iProgrammer->getUserProgramInfo(), 0);

    // The simulator's user program reports SPI-FLASH unless it is given another name.
    QCOMPARE(nameOf(iProgrammer->iUserProgramName), QByteArray("SPI-FLASH"));
    QCOMPARE(serialOf(*iProgrammer), baseSerial);
    QCOMPARE(nameOf(iProgrammer->iBaseSystemName), QByteArray("ZIV-R31"));
    QCOMPARE(iProgrammer->iBaseSystemVersion, uint16_t(0x0102));
    QVERIFY(iProgrammer->iBaseSystemInfoValid);
}

void TestBaseSystem::closedPort_data()
{
    QTest::addColumn<Operation>("operation");

    QTest::newRow("exitUserProgram") << Operation::ExitUserProgram;
    QTest::newRow("getBaseSystemInfo") << Operation::GetBaseSystemInfo;
    QTest::newRow("loadUserProgram") << Operation::LoadUserProgram;
    QTest::newRow("getUserProgramInfo") << Operation::GetUserProgramInfo;
}

void TestBaseSystem::closedPort()
{
    QFETCH(Operation, operation);

    QCOMPARE(iProgrammer->getBaseSystemInfo(), 0);
    QCOMPARE(iProgrammer->loadImageFile(KGenericImage), 1);
    // Ten bytes: the nine characters plus the terminator.
    std::memcpy(iProgrammer->iUserProgramName, "SPI-FLASH", 10);
    iProgrammer->iUserProgramVersion = 0x0210;
    iProgrammer->close();
    // Records are cleared so that received() shows only what the call below sends.
    iSim->clearRecords();

    int result = -1;
    switch (operation) {
    case Operation::ExitUserProgram:
        // exitUserProgram returns nothing, so result keeps its -1 and the check of iLastError is
        // the one that counts.
        iProgrammer->exitUserProgram(false);
        // Nothing happens at all: the user-program identity stays.
        QCOMPARE(nameOf(iProgrammer->iUserProgramName), QByteArray("SPI-FLASH"));
        QCOMPARE(iProgrammer->iUserProgramVersion, uint16_t(0x0210));
        break;
    case Operation::GetBaseSystemInfo:
        result = iProgrammer->getBaseSystemInfo();
        QVERIFY(!iProgrammer->iBaseSystemInfoValid);
        break;
    case Operation::LoadUserProgram:
        result = iProgrammer->loadUserProgram();
        break;
    case Operation::GetUserProgramInfo:
        result = iProgrammer->getUserProgramInfo();
        QCOMPARE(nameOf(iProgrammer->iUserProgramName), QByteArray("SPI-FLASH"));
        break;
    }

    QCOMPARE(result, -1);
    QCOMPARE(iProgrammer->iLastError, QString("Port not open."));
    // No byte reaches the device while the port is closed.
    QCOMPARE(iSim->received(), QByteArray());
}

void TestBaseSystem::exitUserProgramReturnsToBaseSystem()
{
    iSim->setMode(Mode::UserProgram);
    QCOMPARE(iProgrammer->getUserProgramInfo(), 0);
    QCOMPARE(nameOf(iProgrammer->iUserProgramName), QByteArray("SPI-FLASH"));
    iSim->clearRecords();

    iProgrammer->exitUserProgram(false);

    QCOMPARE(iSim->commands().size(), 1);
    QCOMPARE(iSim->commands().first().payload, QByteArray::fromHex("01"));
    QCOMPARE(iSim->mode(), Mode::BaseSystem);
    // Leaving the user program clears its stored identity.
    QCOMPARE(QByteArray(iProgrammer->iUserProgramName, 16), zeros(16));
    QCOMPARE(iProgrammer->iUserProgramVersion, uint16_t(0));
}

void TestBaseSystem::exitUserProgramDuration_data()
{
    QTest::addColumn<bool>("answering");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<int>("atLeastMs");

    // Lower bounds only: even a device that does not answer costs at least 100 ms, and waiting
    // adds more. No upper bound is checked.
    QTest::newRow("silent") << false << false << 100;
    QTest::newRow("silent, wait") << false << true << 600;
    QTest::newRow("answering, wait") << true << true << 500;
}

void TestBaseSystem::exitUserProgramDuration()
{
    QFETCH(bool, answering);
    QFETCH(bool, wait);
    QFETCH(int, atLeastMs);

    iSim->setMode(Mode::UserProgram);
    QCOMPARE(iProgrammer->getUserProgramInfo(), 0);
    // With the model disabled the simulator does not answer the exit command.
    iSim->setModelEnabled(answering);

    QElapsedTimer timer;
    timer.start();
    iProgrammer->exitUserProgram(wait);
    const qint64 elapsed = timer.elapsed();

    QVERIFY2(elapsed >= atLeastMs, qPrintable(QString("returned after %1 ms").arg(elapsed)));
    // The identity is cleared whether or not the device answered.
    QCOMPARE(QByteArray(iProgrammer->iUserProgramName, 16), zeros(16));
    QCOMPARE(iProgrammer->iUserProgramVersion, uint16_t(0));
}

void TestBaseSystem::deviceLeftInUserProgramIsRecovered()
{
    // The device is left in its user program, which answers the identity request with a name that
    // is not the base system's.
    iSim->setMode(Mode::UserProgram);

    QCOMPARE(iProgrammer->getBaseSystemInfo(), -1);
    QCOMPARE(iProgrammer->iLastError, QString("Invalid programmer."));

    iProgrammer->exitUserProgram(true);
    QCOMPARE(iProgrammer->getBaseSystemInfo(), 0);

    QCOMPARE(nameOf(iProgrammer->iBaseSystemName), QByteArray("ZIV-R31"));
    QVERIFY(iProgrammer->iBaseSystemInfoValid);
    // The first identity request, the exit, and the identity request that succeeds.
    QCOMPARE(iSim->commandCodes(), (QList<uint8_t>{0x00, 0x01, 0x00}));
}

void TestBaseSystem::bringUpServesFlashCommands()
{
    iSim->setFlash(0xEF4018, 1024);
    // The simulator is told which payload and check it should expect, and here the check is not
    // overridden. The full bring-up from base system to user program then has to be accepted.
    iSim->setExpectedImage(fileBytes(KGenericImage).mid(KImageHeader), 0x4A71);

    QCOMPARE(iProgrammer->getBaseSystemInfo(), 0);
    QCOMPARE(iProgrammer->loadImageFile(KGenericImage), 1);
    QCOMPARE(iProgrammer->loadUserProgram(), 0);
    QCOMPARE(iProgrammer->getUserProgramInfo(), 0);

    QCOMPARE(nameOf(iProgrammer->iUserProgramName), QByteArray("SPI-FLASH"));
    // The user program answers flash commands with the chip identity set in the simulator.
    QCOMPARE(iProgrammer->readFlashId(), 0xEF4018);
    iProgrammer->exitUserProgram(false);
    QCOMPARE(iSim->mode(), Mode::BaseSystem);
}

QTEST_GUILESS_MAIN(TestBaseSystem)
#include "tst_basesystem.moc"
