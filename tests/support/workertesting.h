#ifndef ZIV_TESTS_WORKERTESTING_H
#define ZIV_TESTS_WORKERTESTING_H

// The rigs of the tests that run chip jobs: the simulated programmer the jobs
// talk to, and a worker on its port whose signals are recorded as a dialog sees them.

#include "jobs/flashinfo.h"
#include "jobs/worker.h"
#include "tests/support/simprogrammer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdint>

namespace ziv_test {

constexpr int KJobGuardMs = 30000;
constexpr uint16_t KBaseVersion = 0x0A1B;
constexpr uint16_t KUserVersion = 0x0003;
inline const QByteArray KSerial = QByteArray::fromHex("00FF1022334455667788990102FEA5C3");

inline uint32_t capacity(const TFlashInfo* aRow)
{
    return static_cast<uint32_t>(aRow->sizeKiB) << 10;
}

// The lines every chip job logs while it prepares the programmer of the rigs.
// Tables made before the port exists keep the marker "%port" in its place.
inline QStringList prepareLines(const QString& aPort = QStringLiteral("%port"),
                                const QString& aImage = QStringLiteral("spi-generic.ziv"))
{
    return {QStringLiteral("Using image file '%1'.").arg(aImage),
            QStringLiteral("Communication port is %1.").arg(aPort), QStringLiteral("Programmer found, ZIV-R31 V0A1B"),
            QStringLiteral("Image file load success, SPI-GEN V0003")};
}

// A simulated ZIV-R31 with its base system and the SPI-GEN user program.
struct TProgrammerRig
{
    TProgrammerRig()
    {
        sim.setBaseSystemInfo("ZIV-R31", KBaseVersion, KSerial);
        sim.setUserProgramInfo("SPI-GEN", KUserVersion);
    }

    // Puts the chip of aRow into the socket.
    void insert(const TFlashInfo* aRow) { sim.setFlash(aRow->id, capacity(aRow)); }

    QStringList prepareLines(const QString& aImage = QStringLiteral("spi-generic.ziv")) const
    {
        return ziv_test::prepareLines(sim.portName(), aImage);
    }

    CSimProgrammer sim;
};

// Sees the worker's signals as a dialog does: automatic connections from the GUI thread.
class CWorkerRecorder : public QObject
{
public:
    explicit CWorkerRecorder(CWorker* aWorker)
    {
        connect(aWorker, &CWorker::logMessage, this,
                [this](const QString& s) { iEvents << QStringLiteral("log ") + s; });
        connect(aWorker, &CWorker::updateProgress, this,
                [this](int aValue) { iEvents << QStringLiteral("progress %1").arg(aValue); });
        connect(aWorker, &QThread::finished, this, [this] {
            iEvents << QStringLiteral("finished");
            iFinished = true;
        });
    }

    QStringList lines() const
    {
        QStringList out;
        for (const QString& e : iEvents) {
            if (e.startsWith(QLatin1String("log ")))
                out << e.mid(4);
        }
        return out;
    }

    QList<int> progress() const
    {
        QList<int> out;
        for (const QString& e : iEvents) {
            if (e.startsWith(QLatin1String("progress ")))
                out << e.mid(9).toInt();
        }
        return out;
    }

    QStringList iEvents;
    bool iFinished = false;
};

// The simulated programmer with a worker on its port.
struct TWorkerRig : TProgrammerRig
{
    TWorkerRig() { worker.setPortName(sim.portName()); }
    ~TWorkerRig() { worker.wait(); } // a failed check must not destroy a running thread

    // Runs the worker's job to its end as a receiver sees it.
    bool run()
    {
        recorder.iEvents.clear();
        recorder.iFinished = false;
        sim.clearRecords();
        worker.start();
        const bool done = QTest::qWaitFor([this] { return recorder.iFinished; }, KJobGuardMs);
        QCoreApplication::processEvents();
        return done && worker.wait(KJobGuardMs);
    }

    CWorker worker;
    CWorkerRecorder recorder{&worker};
};

} // namespace ziv_test

#endif
