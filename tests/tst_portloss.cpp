#include "jobs/flashinfo.h"
#include "jobs/worker.h"
#include "link/programmer.h"
#include "support/simprogrammer.h"
#include "support/simtesting.h"

#include <QStringList>
#include <QTest>

#include <memory>

using ziv_test::heldOpen;
using ziv_test::row;
using ziv_test::THangGuard;

namespace {

// Far below the 10 s of a write block and the budgets of an erase and a blank check,
// far above any honest run of these jobs.
constexpr int KHangGuardMs = 8000;

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 29 + seed + (i >> 9));
    return bytes;
}

// A worker on a simulated programmer, and what a dialog would see of it.
struct TJobRig
{
    TJobRig()
    {
        QObject::connect(
            &worker, &CWorker::logMessage, &worker, [this](const QString& s) { lines << s; }, Qt::DirectConnection);
        QObject::connect(
            &worker, &CWorker::updateProgress, &worker, [this](int aValue) { progress << aValue; },
            Qt::DirectConnection);
        worker.setPortName(sim->portName());
    }
    ~TJobRig() { worker.wait(); } // a failed check must not destroy a running thread

    // Runs the job to its end; the program ends if it has not within the guard.
    void run()
    {
        THangGuard guard(KHangGuardMs);
        worker.start();
        worker.wait();
    }

    std::unique_ptr<CSimProgrammer> sim = std::make_unique<CSimProgrammer>();
    CWorker worker;
    QStringList lines;
    QList<int> progress;
};

} // namespace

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

    QTest::newRow("read, block 0x400") << EWorkerActionRead << false << uint(ECmdReadFlash) << qint64(0x400)
                                       << "Fail to read FLASH. Invalid Response at 0x00000400.";
    QTest::newRow("verify, block 0x400") << EWorkerActionVerify << false << uint(ECmdReadFlash) << qint64(0x400)
                                         << "Fail to read FLASH. Invalid Response at 0x00000400.";
    QTest::newRow("write, block 0x800") << EWorkerActionWrite << false << uint(ECmdWriteFlash) << qint64(0x800)
                                        << "Fail to write FLASH. Invalid Response at 0x00000800.";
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

    TJobRig rig;
    const TFlashInfo* chip = row("MX25L8005");
    rig.sim->setFlash(chip->id, static_cast<uint32_t>(chip->sizeKiB) << 10);
    const QByteArray data = pattern(8192, 3);
    rig.sim->setFlashContents(data + QByteArray((chip->sizeKiB << 10) - data.size(), '\xFF'));
    if (address < 0)
        rig.sim->failNext(static_cast<uint8_t>(code), CSimProgrammer::Fault::Vanish);
    else
        rig.sim->failNext(static_cast<uint8_t>(code), static_cast<uint32_t>(address), CSimProgrammer::Fault::Vanish);
    rig.worker.setData(reinterpret_cast<const uint8_t*>(data.constData()), static_cast<uint32_t>(data.size()));
    rig.worker.setAction(action, eraseFirst);
    rig.worker.setFlashInfo(chip);

    rig.run();

    QVERIFY(rig.sim->hasGoneAway());
    QVERIFY(!rig.lines.isEmpty());
    QCOMPARE(rig.lines.last(), text);
    QVERIFY(!rig.worker.iSuccess);
    QCOMPARE(rig.progress.value(0, -1), 0);
    QVERIFY(!rig.progress.contains(100));
    QVERIFY(!heldOpen(rig.sim->portName()));

    // Nothing of the lost device stays behind: a probe of a fresh one works.
    TJobRig probe;
    probe.worker.setAction(EWorkerActionProgrammerInfo, false);
    probe.run();
    QVERIFY(probe.worker.iSuccess);
    QCOMPARE(QByteArray(probe.worker.iProgrammerInfo.model), QByteArray("ZIV-R31"));
    QCOMPARE(probe.progress, (QList<int>{0, 100}));
}

QTEST_GUILESS_MAIN(TestPortLoss)
#include "tst_portloss.moc"
