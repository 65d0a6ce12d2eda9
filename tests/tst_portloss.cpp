/*
 * Checks that each flash job stops promptly with its own error line when the simulated programmer
 * disappears in the middle of a command. Each data row names the job, the command that gets the
 * fault and, optionally, the block address. The test function then confirms that the run ends
 * within the hang guard, reports failure and never reaches 100% progress. It also confirms that
 * the port is released and that a new rig can still probe a fresh device.
 */
#include "jobs/flashinfo.h"
#include "jobs/worker.h"
#include "link/programmer.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simprogrammer.h"
#include "tests/support/simtesting.h"
#include "tests/support/workertesting.h"

#include <QTest>

using ziv_test::capacity;
using ziv_test::heldOpen;
using ziv_test::pattern;
using ziv_test::row;
using ziv_test::THangGuard;
using ziv_test::TWorkerRig;

namespace {

// Far below the 10 s of a write block and the budgets of an erase and a blank check,
// far above any honest run of these jobs.
constexpr int KHangGuardMs = 8000;

} // namespace

// Registering the enum lets QTest columns and QFETCH carry TWorkerAction values.
Q_DECLARE_METATYPE(TWorkerAction)

class TestPortLoss : public QObject
{
    Q_OBJECT

private slots:
    void jobEndsAtOnce_data();
    void jobEndsAtOnce();
};

void TestPortLoss::jobEndsAtOnce_data()
{
    QTest::addColumn<TWorkerAction>("action");
    QTest::addColumn<bool>("eraseFirst");
    QTest::addColumn<uint>("code");
    QTest::addColumn<qint64>("address"); // -1: the command carries none
    QTest::addColumn<QString>("text");

    // When a row has an address, the fault fires only on that command at that address, and the
    // expected text prints the address as eight hex digits.
    QTest::newRow("read, block 0x400") << EWorkerActionRead << false << uint(ECmdReadFlash) << qint64(0x400)
                                       << "Fail to read FLASH. Invalid Response at 0x00000400.";
    QTest::newRow("verify, block 0x400") << EWorkerActionVerify << false << uint(ECmdReadFlash) << qint64(0x400)
                                         << "Fail to read FLASH. Invalid Response at 0x00000400.";
    QTest::newRow("write, block 0x800") << EWorkerActionWrite << false << uint(ECmdWriteFlash) << qint64(0x800)
                                        << "Fail to write FLASH. Invalid Response at 0x00000800.";
    // With eraseFirst set, the write job loses the device on its erase command, so no address is
    // printed.
    QTest::newRow("write, erase first") << EWorkerActionWrite << true << uint(ECmdEraseChip) << qint64(-1)
                                        << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("erase") << EWorkerActionErase << false << uint(ECmdEraseChip) << qint64(-1)
                           << "Fail to erase FLASH. Invalid Response.";
    QTest::newRow("erase, blank check") << EWorkerActionErase << false << uint(ECmdBlankCheck) << qint64(-1)
                                        << "Fail to blank check FLASH. Invalid Response.";
    QTest::newRow("read, image upload") << EWorkerActionRead << false << uint(ECmdLoadUserProgram) << qint64(0x200)
                                        << "Fail to load user program. Invalid Response.";
}

void TestPortLoss::jobEndsAtOnce()
{
    QFETCH(TWorkerAction, action);
    QFETCH(bool, eraseFirst);
    QFETCH(uint, code);
    QFETCH(qint64, address);
    QFETCH(QString, text);

    TWorkerRig rig;
    const TFlashInfo* chip = row("MX25L8005");
    rig.insert(chip);
    const QByteArray data = pattern(8192, 3);
    // The chip holds the same 8192-byte pattern, padded with 0xFF up to capacity, so read and
    // verify stay on the normal path until the fault fires.
    rig.sim.setFlashContents(data + QByteArray(int(capacity(chip)) - data.size(), '\xFF'));
    // An address of -1 arms the fault on the command code alone.
    if (address < 0)
        rig.sim.failNext(static_cast<uint8_t>(code), CSimProgrammer::Fault::Vanish);
    else
        rig.sim.failNext(static_cast<uint8_t>(code), static_cast<uint32_t>(address), CSimProgrammer::Fault::Vanish);
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint32_t>(data.size()));
    rig.worker.setAction(action, eraseFirst);
    rig.worker.setFlashInfo(chip);

    {
        // The guard turns a hang into a failure well before the slower write and erase timeouts
        // would expire.
        THangGuard guard(KHangGuardMs);
        QVERIFY(rig.run());
    }

    QVERIFY(rig.sim.hasGoneAway());
    const QStringList lines = rig.recorder.lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), text);
    QVERIFY(!rig.worker.iSuccess);
    const QList<int> progress = rig.recorder.progress();
    // value(0, -1) returns -1 when no progress was reported, so the first report must be exactly
    // 0.
    QCOMPARE(progress.value(0, -1), 0);
    QVERIFY(!progress.contains(100));
    QVERIFY(!heldOpen(rig.sim.portName()));

    // Nothing of the lost device stays behind: a probe of a fresh one works.
    TWorkerRig probe;
    probe.worker.setAction(EWorkerActionProgrammerInfo, false);
    QVERIFY(probe.run());
    QVERIFY(probe.worker.iSuccess);
    QCOMPARE(QByteArray(probe.worker.iProgrammerInfo.model), QByteArray("ZIV-R31"));
    // A successful probe reports exactly 0 and then 100.
    QCOMPARE(probe.recorder.progress(), (QList<int>{0, 100}));
}

QTEST_GUILESS_MAIN(TestPortLoss)
#include "tst_portloss.moc"
