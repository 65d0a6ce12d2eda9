/*
 * Exercises CModelDataBuffer through its whole interface: setBuffer, clearBuffer, setStartAddress,
 * loadFile, saveFile, the cells, headers and flags, and the four digest texts. CModelDataBuffer is
 * a fixed 16-row, 16-column table model that shows a window of a byte buffer as hex text. init
 * gives each test function and each data row a new temporary folder, and cleanup removes it, so
 * files from one row never reach the next. CNotes snapshots what the model shows at the instant of
 * each dataChanged or headerDataChanged, which lets tests check the order between the
 * notifications, the new window and the digest update. Load and save failures come from real odd
 * files (FIFOs, sockets, devices, /proc and sysfs files, links, read-only folders) and from the
 * disk faults that saveOnDisk sets up around a single save.
 */
#include "tests/support/faultydisk.h"
#include "tests/support/filetesting.h"
#include "tests/support/patterntesting.h"
#include "tests/support/simtesting.h"
#include "ui/modeldatabuffer.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ziv_test;

namespace {

// 33554432 is 32 MiB, hex 0x2000000; capacityOfTheWindow builds its expected messages and
// addresses on it.
constexpr uint32_t KWindowCapacity = 33554432;
// Far above any honest run, even under the sanitizers on a busy machine.
constexpr int KHangGuardMs = 20000;

// Views the array's bytes as unsigned without a copy; the pointer is only valid while that
// QByteArray lives unchanged.
const uint8_t* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.constData());
}

// Copies bufferSize() bytes from bufferData(). Both no data (null pointer) and zero loaded bytes
// give an empty array, so tests that must tell them apart also check bufferData().
QByteArray contentOf(const CModelDataBuffer& model)
{
    if (!model.bufferData())
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(model.bufferData()), static_cast<int>(model.bufferSize()));
}

// Display role by default; an empty cell and an invalid QVariant both read as an empty string
// here.
QString cell(const CModelDataBuffer& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

// The tests expect a row header to be the address of the row's first byte in seven upper-case hex
// digits, e.g. 0000040 for row 0 at start 64.
QString rowHeader(const CModelDataBuffer& model, int section)
{
    return model.headerData(section, Qt::Vertical).toString();
}

// True only when the file opened truncated and took every byte, so a test never starts from a
// half-written file.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Returns a marker rather than an empty array on failure, so a missing file never matches expected
// bytes, not even an empty expectation.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Fixed order MD5, SHA-1, SHA-256, CRC-32, so whole sets compare with one QCOMPARE.
QStringList digestsOf(const CModelDataBuffer& model)
{
    return {model.iMd5, model.iSha1, model.iSha256, model.iCrc32};
}

// Tells a file rewritten in place from one that another took the place of.
ino_t inodeOf(const QString& path)
{
    // A failed stat, such as on a path that does not exist, gives 0.
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// What the disk does wrong during one save.
struct TDiskFaults
{
    int limit = -1; // the bytes it takes; -1 for no limit
    bool syncFails = false;
    QString refusingFolder; // takes no new file; empty for none
};

// Runs one saveFile with the faults of TDiskFaults set up by locals of this function, and returns
// the save's message.
QString saveOnDisk(CModelDataBuffer& model, const QString& target, const TDiskFaults& faults)
{
    TFileSizeLimit disk;
    // No test expects this marker, so a system that cannot set the limit fails the calling test
    // instead of passing it without the fault.
    if (faults.limit >= 0 && !disk.set(static_cast<rlim_t>(faults.limit)))
        return QStringLiteral("<cannot limit the file size here>");
    TFaultyDisk faulty;
    if (faults.syncFails)
        faulty.failSync();
    if (!faults.refusingFolder.isEmpty())
        faulty.refuseNewFilesIn(faults.refusingFolder);
    return model.saveFile(target);
}

// Records the model's notifications in order, and what the model showed and
// which MD5 text it held at the moment of each.
class CNotes
{
public:
    // Both connections take iContext as their context object, so they end with this CNotes and the
    // lambdas never run on a dead this.
    explicit CNotes(CModelDataBuffer& aModel) : iModel(aModel)
    {
        QObject::connect(&aModel, &QAbstractItemModel::dataChanged, &iContext,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
                             // Only a notification spanning the whole 16 by 16 window with
                             // top-level indexes and no roles counts as "cells". Anything narrower
                             // is spelled out in full, so an unexpected form shows up in a failed
                             // comparison.
                             const bool whole =
                                 topLeft.model() == &iModel && bottomRight.model() == &iModel && topLeft.row() == 0 &&
                                 topLeft.column() == 0 && bottomRight.row() == 15 && bottomRight.column() == 15 &&
                                 !topLeft.internalPointer() && !bottomRight.internalPointer() && roles.isEmpty();
                             record(whole ? QStringLiteral("cells")
                                          : QStringLiteral("cells(%1,%2)-(%3,%4) roles %5")
                                                .arg(topLeft.row())
                                                .arg(topLeft.column())
                                                .arg(bottomRight.row())
                                                .arg(bottomRight.column())
                                                .arg(roles.size()));
                         });
        QObject::connect(&aModel, &QAbstractItemModel::headerDataChanged, &iContext,
                         [this](Qt::Orientation orientation, int first, int last) {
                             // Likewise "rows" is only the vertical range 0 to 15; any other range
                             // is written out with its orientation number.
                             const bool rows = orientation == Qt::Vertical && first == 0 && last == 15;
                             record(rows ? QStringLiteral("rows")
                                         : QStringLiteral("headers %1 %2-%3").arg(orientation).arg(first).arg(last));
                         });
    }

    QStringList iWhat;
    QStringList iMd5Seen;
    QStringList iCellSeen;
    QStringList iRowHeaderSeen;

private:
    // Runs inside the emitting call, so the MD5 text, cell (0,0) and top row header show the
    // model's state at the moment of the signal.
    void record(const QString& what)
    {
        iWhat << what;
        iMd5Seen << iModel.iMd5;
        iCellSeen << cell(iModel, 0, 0);
        iRowHeaderSeen << rowHeader(iModel, 0);
    }

    CModelDataBuffer& iModel;
    // Parentless context object that lives exactly as long as this CNotes.
    QObject iContext;
};

// Frees a reader that got stuck opening a FIFO: once the guard time has
// passed, it opens the FIFO for writing until released, so that a faulty
// loadFile fails the test instead of hanging it.
class CFifoHangGuard
{
public:
    // The thread starts here and captures the encoded path by value, so it does not depend on
    // aPath afterwards.
    explicit CFifoHangGuard(const QString& aPath)
        : iThread([this, path = QFile::encodeName(aPath)] {
              // A release within 20000 ms ends the thread quietly; only a reader still stuck after
              // that gets freed.
              if (iDone.tryAcquire(1, 20000))
                  return;
              iFired = true;
              // Every 50 ms until released, it opens the FIFO for writing without blocking and
              // closes it at once. With no reader that open simply fails; with a reader waiting in
              // open, the writer's arrival lets that open return.
              while (!iDone.tryAcquire(1, 50)) {
                  const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                      ::close(fd);
              }
          })
    {
    }
    ~CFifoHangGuard() { release(); }

    // True when a reader had to be freed.
    bool release()
    {
        // Only the first call wakes and joins the thread; later calls, the destructor's included,
        // just return the flag.
        if (iThread.joinable()) {
            iDone.release();
            iThread.join();
        }
        return iFired;
    }

private:
    QSemaphore iDone;
    std::atomic<bool> iFired{false};
    // Must stay the last member: members start in declaration order, so iDone and iFired exist
    // before the thread runs. The destructor body joins the thread before either member is
    // destroyed.
    std::thread iThread;
};

// A file that reports size 0 but holds bytes; empty when the system has none.
QString procFileLongerThanReported()
{
    // Used only if the file reports size 0 and still yields a byte on reading; otherwise the empty
    // result makes callers skip.
    const QString path = QStringLiteral("/proc/cpuinfo");
    QFile file(path);
    if (QFileInfo(path).size() != 0 || !file.open(QIODevice::ReadOnly) || file.read(1).isEmpty())
        return QString();
    return path;
}

// The operation notifications() performs, one per data row.
enum class Op
{
    SetBuffer,
    SetBufferEmpty,
    SetBufferTooLarge,
    Clear,
    Scroll,
    ScrollSame,
    Load,
    LoadEmpty,
    LoadMissing,
    LoadTooLarge,
    LoadDirectory,
    LoadDevice,
    LoadLongerThanReported,
    Save,
    SaveNoData,
};

// The state notifications() prepares first; NoData means setBuffer is never called.
enum class From
{
    NoData,
    Top,      // 600 bytes shown from offset 0
    Scrolled, // 600 bytes shown from offset 64
};

// Targets loadRefused() hands to loadFile; each must fail without blocking.
enum class OddFile
{
    Fifo,
    Socket,
    NullDevice,
    ZeroDevice,
    Directory,
    LongerThanReported,
};

} // namespace

// Lets QTest::addColumn and QFETCH carry these enums in data rows.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(From)
Q_DECLARE_METATYPE(OddFile)

class TestModelDataBuffer : public QObject
{
    Q_OBJECT

public:
    // QSignalSpy can only record the headerDataChanged arguments if Qt::Orientation is a
    // registered meta type.
    TestModelDataBuffer() { qRegisterMetaType<Qt::Orientation>(); }

private slots:
    void init();
    void cleanup();

    void emptyModel_data();
    void emptyModel();
    void itemModelContract();
    void twentyBytes();
    void startAddress_data();
    void startAddress();
    void bottomRowShowsLastBytes();
    void notifications_data();
    void notifications();
    void capacity_data();
    void capacity();
    void capacityOfTheWindow();
    void loadMissingKeepsEverything();
    void loadEmptyFile();
    void loadUnopenable();
    void loadShortRead();
    void loadRefused_data();
    void loadRefused();
    void saveNoData();
    void saveZeroBytes();
    void saveUnopenable();
    void saveFailureKeepsEarlierFile_data();
    void saveFailureKeepsEarlierFile();
    void saveRefused_data();
    void saveRefused();
    void saveThroughLink_data();
    void saveThroughLink();
    void saveKeepsPermissions_data();
    void saveKeepsPermissions();
    void saveInFolderTakingNoNewFile();
    void saveInPlace_data();
    void saveInPlace();
    void saveUnwritable_data();
    void saveUnwritable();
    void roundTrip();
    void digests_data();
    void digests();

private:
    // Only meaningful between init() and cleanup(), while iDir holds a folder.
    QString path(const QString& name) const { return iDir->filePath(name); }
    QString directorySizedModelPath() const;

    std::unique_ptr<QTemporaryDir> iDir;
};

// If this QVERIFY fails, Qt Test does not run the test function, so no test builds paths in a
// missing folder.
void TestModelDataBuffer::init()
{
    iDir = std::make_unique<QTemporaryDir>();
    QVERIFY(iDir->isValid());
}

// Deleting the QTemporaryDir removes the folder with anything a test left in it, FIFOs, sockets
// and links included.
void TestModelDataBuffer::cleanup()
{
    iDir.reset();
}

// filledWith -1 never calls setBuffer. 0 and 600 fill the model and scroll to 64 first, so
// clearBuffer must undo both.
void TestModelDataBuffer::emptyModel_data()
{
    QTest::addColumn<int>("filledWith");
    QTest::addColumn<bool>("clear");

    QTest::newRow("new") << -1 << false;
    QTest::newRow("new, cleared") << -1 << true;
    QTest::newRow("600 bytes scrolled, cleared") << 600 << true;
    QTest::newRow("zero bytes, cleared") << 0 << true;
}

void TestModelDataBuffer::emptyModel()
{
    QFETCH(int, filledWith);
    QFETCH(bool, clear);

    CModelDataBuffer model(nullptr, 1024);
    if (filledWith >= 0) {
        const QByteArray bytes = pattern(filledWith);
        QCOMPARE(model.setBuffer(bytesOf(bytes), static_cast<uint32_t>(bytes.size())), QString());
        model.setStartAddress(64);
    }
    if (clear)
        model.clearBuffer();

    // The table keeps 16 rows and 16 columns even with no data, so a view never changes shape.
    QCOMPARE(model.rowCount(), 16);
    QCOMPARE(model.columnCount(), 16);
    // Cells have no children: the table is flat.
    QCOMPARE(model.rowCount(model.index(3, 3)), 0);
    QCOMPARE(model.columnCount(model.index(3, 3)), 0);
    QVERIFY(!model.bufferData());
    QCOMPARE(model.bufferSize(), 0u);
    // After clearBuffer the digests are empty strings, even when the cleared buffer had digests;
    // clear drops them, while failures elsewhere keep them.
    QCOMPARE(digestsOf(model), QStringList({QString(), QString(), QString(), QString()}));

    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const QVariant shown = model.data(model.index(r, c));
            // The display role is a QString even when empty, and alignment is the only other role
            // answered; edit and tooltip give invalid values.
            QCOMPARE(shown.userType(), int(QMetaType::QString));
            QCOMPARE(shown.toString(), QString());
            QCOMPARE(model.data(model.index(r, c), Qt::TextAlignmentRole), QVariant(0x84));
            QVERIFY(!model.data(model.index(r, c), Qt::EditRole).isValid());
            QVERIFY(!model.data(model.index(r, c), Qt::ToolTipRole).isValid());
            const Qt::ItemFlags flags = model.flags(model.index(r, c));
            QVERIFY(flags.testFlag(Qt::ItemIsEnabled) && flags.testFlag(Qt::ItemIsSelectable));
            QVERIFY(!flags.testFlag(Qt::ItemIsEditable));
        }
    }
    for (int s = 0; s < 16; ++s) {
        // Column headers run 00 to 0F. Row headers are start + 16 * row, and with the start at 0
        // that gives 0000000 to 00000F0.
        QCOMPARE(model.headerData(s, Qt::Horizontal).toString(), QString::asprintf("%02X", s));
        QCOMPARE(rowHeader(model, s), QString::asprintf("%07X", s * 16));
        QVERIFY(!model.headerData(s, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
        QVERIFY(!model.headerData(s, Qt::Vertical, Qt::ToolTipRole).isValid());
    }
    // Literal texts for the last header of each kind, so a formatting error shared with the
    // asprintf calls above cannot pass.
    QCOMPARE(model.headerData(15, Qt::Horizontal).toString(), QStringLiteral("0F"));
    QCOMPARE(rowHeader(model, 15), QStringLiteral("00000F0"));
}

// QAbstractItemModelTester watches every signal and answer of the model through a mix of successes
// and failures, checking them against Qt's model rules.
void TestModelDataBuffer::itemModelContract()
{
    CModelDataBuffer model(nullptr, 4096);
    // The QtTest mode turns any breach into a failure of this test function.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    const QByteArray bytes = pattern(1000);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 1000), QString());
    // Includes 4096, well past 1000 bytes so the start is clamped, and ends back at 0.
    for (uint32_t start : {16u, 400u, 4096u, 0u})
        model.setStartAddress(start);
    // Zero bytes from a valid pointer are accepted.
    QCOMPARE(model.setBuffer(bytesOf(bytes), 0), QString());
    // 4097 bytes exceed the capacity of 4096 and return an error text. This is tried once with the
    // start at 0 and once with it at 400.
    QVERIFY(!model.setBuffer(bytesOf(pattern(4097)), 4097).isEmpty());
    QCOMPARE(model.setBuffer(bytesOf(bytes), 1000), QString());
    model.setStartAddress(400);
    QVERIFY(!model.setBuffer(bytesOf(pattern(4097)), 4097).isEmpty());
    model.clearBuffer();

    QVERIFY(writeFile(path("a.bin"), bytes));
    QCOMPARE(model.loadFile(path("a.bin")), QString());
    model.setStartAddress(200);
    QVERIFY(!model.loadFile(path("missing.bin")).isEmpty());
    QCOMPARE(model.saveFile(path("b.bin")), QString());
    // The temporary folder is not loadable, and /dev/null below fails too; each following load
    // checks that the model recovers.
    QVERIFY(!model.loadFile(iDir->path()).isEmpty());
    QCOMPARE(model.loadFile(path("a.bin")), QString());
    model.setStartAddress(200);
    QVERIFY(!model.loadFile(QStringLiteral("/dev/null")).isEmpty());
    QCOMPARE(model.loadFile(path("a.bin")), QString());
    model.setStartAddress(200);
    QCOMPARE(model.loadFile(path("a.bin")), QString());
    model.clearBuffer();
}

void TestModelDataBuffer::twentyBytes()
{
    const QByteArray bytes = QByteArray::fromHex("000a0f10a5ff7e80c3d2e1f0011234567889abcd");
    QCOMPARE(bytes.size(), 20);

    CModelDataBuffer model(nullptr, 1024);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 20), QString());
    QCOMPARE(model.bufferSize(), 20u);
    QCOMPARE(contentOf(model), bytes);

    const QStringList row0 = {"00", "0A", "0F", "10", "A5", "FF", "7E", "80",
                              "C3", "D2", "E1", "F0", "01", "12", "34", "56"};
    // Bytes 16 to 19 land in row 1, columns 0 to 3.
    const QStringList row1 = {"78", "89", "AB", "CD"};
    for (int c = 0; c < 16; ++c) {
        QCOMPARE(cell(model, 0, c), row0.at(c));
        // Columns 4 to 15 of row 1 lie past the end and show empty text, yet keep the alignment of
        // filled cells.
        QCOMPARE(cell(model, 1, c), c < 4 ? row1.at(c) : QString());
        QCOMPARE(model.data(model.index(1, c), Qt::TextAlignmentRole), QVariant(0x84));
    }
    for (int r = 2; r < 16; ++r) {
        for (int c = 0; c < 16; ++c)
            QCOMPARE(cell(model, r, c), QString());
        // Row headers do not depend on the data's length: empty rows 2 to 15 still show 0000020 to
        // 00000F0.
        QCOMPARE(rowHeader(model, r), QString::asprintf("%07X", r * 16));
    }
}

// The rows follow one rule. With 256 or fewer bytes the start is 0; otherwise it is the request,
// capped at size - 256 rounded up to a multiple of 16.
void TestModelDataBuffer::startAddress_data()
{
    QTest::addColumn<int>("size"); // -1: no data
    QTest::addColumn<uint>("request");
    QTest::addColumn<uint>("start");

    // No data and zero bytes both keep the start at 0 whatever is asked.
    QTest::newRow("no data, 4096") << -1 << 4096u << 0u;
    QTest::newRow("0 bytes, 16") << 0 << 16u << 0u;
    QTest::newRow("20, 16") << 20 << 16u << 0u;
    QTest::newRow("256, 16") << 256 << 16u << 0u;
    QTest::newRow("256, 4096") << 256 << 4096u << 0u;
    // 257 - 256 = 1, rounded up to 16, so both 16 and 4096 settle on 16.
    QTest::newRow("257, 16") << 257 << 16u << 16u;
    QTest::newRow("257, 4096") << 257 << 4096u << 16u;
    // A request under the cap is kept as is, even when it is not a multiple of 16.
    QTest::newRow("257, 8 not rounded") << 257 << 8u << 8u;
    QTest::newRow("300, 32") << 300 << 32u << 32u;
    QTest::newRow("300, 48") << 300 << 48u << 48u;
    // 300 - 256 = 44, rounded up to 48.
    QTest::newRow("300, 4096") << 300 << 4096u << 48u;
    QTest::newRow("512, 240") << 512 << 240u << 240u;
    QTest::newRow("512, 256") << 512 << 256u << 256u;
    // 512 - 256 = 256 is already a multiple of 16, so 272 comes down to 256.
    QTest::newRow("512, 272") << 512 << 272u << 256u;
    QTest::newRow("4096, 0 stays") << 4096 << 0u << 0u;
    // 4097 - 256 = 3841, rounded up to 3856.
    QTest::newRow("4097, 4096") << 4097 << 4096u << 3856u;
    // 1048576 - 256 = 1048320; even the largest uint32_t request is capped there.
    QTest::newRow("1 MiB, top") << 1048576 << 0xFFFFFFFFu << 1048320u;
}

void TestModelDataBuffer::startAddress()
{
    QFETCH(int, size);
    QFETCH(uint, request);
    QFETCH(uint, start);

    CModelDataBuffer model(nullptr, 1048576);
    // The no-data row passes 0, so bytes is empty and the expected first cell comes out empty.
    const QByteArray bytes = pattern(std::max(size, 0));
    if (size >= 0)
        QCOMPARE(model.setBuffer(bytesOf(bytes), static_cast<uint32_t>(size)), QString());

    // Attached after setBuffer, so only the scroll's notifications are recorded.
    CNotes notes(model);
    model.setStartAddress(request);
    // The model starts at 0, so any other settled start brings a whole-window cells notification,
    // then the row headers. A start of 0 is no change and brings nothing.
    QCOMPARE(notes.iWhat, start != 0 ? QStringList({"cells", "rows"}) : QStringList());
    QCOMPARE(rowHeader(model, 0), QString::asprintf("%07X", start));
    QCOMPARE(rowHeader(model, 15), QString::asprintf("%07X", start + 240));
    // The top-left cell shows the byte at the settled start, or nothing when the start is at or
    // past the end.
    const QString first =
        int(start) < bytes.size() ? QString::asprintf("%02X", uint8_t(bytes.at(int(start)))) : QString();
    QCOMPARE(cell(model, 0, 0), first);

    // The same request again changes nothing and says nothing.
    notes.iWhat.clear();
    model.setStartAddress(request);
    QCOMPARE(notes.iWhat, QStringList());
    QCOMPARE(rowHeader(model, 0), QString::asprintf("%07X", start));
}

// With 300 bytes and a request far past the end, the start caps at 48 (hex 30). The bottom row
// then begins at 48 + 240 = 288 (hex 120) and holds bytes 288 to 299 with columns 12 to 15 empty;
// row 14 holds 272 to 287.
void TestModelDataBuffer::bottomRowShowsLastBytes()
{
    const QByteArray bytes = pattern(300);
    CModelDataBuffer model(nullptr, 1024);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 300), QString());
    model.setStartAddress(4096);

    QCOMPARE(rowHeader(model, 0), QStringLiteral("0000030"));
    QCOMPARE(rowHeader(model, 15), QStringLiteral("0000120"));
    for (int c = 0; c < 16; ++c) {
        const int offset = 288 + c;
        QCOMPARE(cell(model, 15, c), offset < 300 ? QString::asprintf("%02X", uint8_t(bytes.at(offset))) : QString());
        QCOMPARE(cell(model, 14, c), QString::asprintf("%02X", uint8_t(bytes.at(272 + c))));
    }
}

// Each row gives the starting state, the operation, whether it succeeds, the exact ordered
// notifications and the top row header afterwards.
void TestModelDataBuffer::notifications_data()
{
    QTest::addColumn<From>("from");
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QString>("firstRow"); // the top row's header afterwards

    const QStringList cells = {"cells"};
    const QStringList both = {"cells", "rows"};
    const QStringList none;
    const QString top = QStringLiteral("0000000");

    // Whenever the start goes back to 0 the row headers hear of it, and a
    // failure that loses the data repaints the window.
    QTest::newRow("setBuffer") << From::Scrolled << Op::SetBuffer << true << both << top;
    QTest::newRow("setBuffer at the top") << From::Top << Op::SetBuffer << true << cells << top;
    QTest::newRow("setBuffer on no data") << From::NoData << Op::SetBuffer << true << cells << top;
    QTest::newRow("setBuffer zero bytes") << From::Scrolled << Op::SetBufferEmpty << true << both << top;
    // A too-large setBuffer drops the data, and from a scrolled window it also moves the start
    // back to 0, so both notifications come.
    QTest::newRow("setBuffer too large") << From::Scrolled << Op::SetBufferTooLarge << false << both << top;
    QTest::newRow("setBuffer too large at the top") << From::Top << Op::SetBufferTooLarge << false << cells << top;
    QTest::newRow("setBuffer too large on no data") << From::NoData << Op::SetBufferTooLarge << false << cells << top;
    QTest::newRow("clearBuffer") << From::Scrolled << Op::Clear << true << both << top;
    // clearBuffer sends both notifications even with no data and the start already at 0.
    QTest::newRow("clearBuffer on no data") << From::NoData << Op::Clear << true << both << top;
    QTest::newRow("setStartAddress moves") << From::Scrolled << Op::Scroll << true << both << QStringLiteral("0000080");
    QTest::newRow("setStartAddress same")
        << From::Scrolled << Op::ScrollSame << true << none << QStringLiteral("0000040");
    QTest::newRow("loadFile") << From::Scrolled << Op::Load << true << both << top;
    QTest::newRow("loadFile at the top") << From::Top << Op::Load << true << cells << top;
    QTest::newRow("loadFile empty file") << From::Scrolled << Op::LoadEmpty << true << both << top;
    // A missing file changes nothing, so nothing is sent and the window stays at 64.
    QTest::newRow("loadFile missing") << From::Scrolled << Op::LoadMissing << false << none
                                      << QStringLiteral("0000040");
    QTest::newRow("loadFile missing on no data") << From::NoData << Op::LoadMissing << false << none << top;
    QTest::newRow("loadFile too large") << From::Scrolled << Op::LoadTooLarge << false << both << top;
    QTest::newRow("loadFile too large at the top") << From::Top << Op::LoadTooLarge << false << cells << top;
    QTest::newRow("loadFile directory") << From::Scrolled << Op::LoadDirectory << false << both << top;
    QTest::newRow("loadFile device") << From::Scrolled << Op::LoadDevice << false << both << top;
    // With no data the start is already 0, so a failed device load only repaints the cells.
    QTest::newRow("loadFile device on no data") << From::NoData << Op::LoadDevice << false << cells << top;
    QTest::newRow("loadFile longer than reported")
        << From::Scrolled << Op::LoadLongerThanReported << false << both << top;
    // Saving neither repaints nor moves the window.
    QTest::newRow("saveFile") << From::Scrolled << Op::Save << true << none << QStringLiteral("0000040");
    QTest::newRow("saveFile no data") << From::NoData << Op::SaveNoData << false << none << top;
}

// Each operation sends exactly its notifications; when they arrive the view
// already reads the new window, and the digests are still the old ones. A
// failure keeps the old digests.
void TestModelDataBuffer::notifications()
{
    QFETCH(From, from);
    QFETCH(Op, op);
    QFETCH(bool, ok);
    QFETCH(QStringList, notes);
    QFETCH(QString, firstRow);

    // Rows that need a special file skip on systems without it instead of failing.
    const QString device = QStringLiteral("/dev/null");
    if (op == Op::LoadDevice && !QFileInfo::exists(device))
        QSKIP("needs /dev/null");
    const QString longer = procFileLongerThanReported();
    if (op == Op::LoadLongerThanReported && longer.isEmpty())
        QSKIP("needs a file that holds more than its reported size (Linux /proc)");

    // 8192 holds the 600 earlier bytes and the 703 fresh ones, and large.bin is built one byte
    // over it.
    constexpr uint32_t KCapacity = 8192;
    CModelDataBuffer model(nullptr, KCapacity);
    if (from != From::NoData) {
        const QByteArray before = pattern(600);
        QCOMPARE(model.setBuffer(bytesOf(before), 600), QString());
        model.setStartAddress(from == From::Scrolled ? 64 : 0);
        QCOMPARE(rowHeader(model, 0), from == From::Scrolled ? QStringLiteral("0000040") : QStringLiteral("0000000"));
    }
    // Failures must keep this MD5 text, and every notification must still see it.
    const QString md5Before = model.iMd5;

    const QByteArray fresh = QByteArray::fromHex("c0ffee") + pattern(700);
    QVERIFY(writeFile(path("fresh.bin"), fresh));
    QVERIFY(writeFile(path("empty.bin"), QByteArray()));
    QVERIFY(writeFile(path("large.bin"), QByteArray(KCapacity + 1, 'x')));
    // The folder is within the capacity, so loading it cannot fail for its size.
    QVERIFY(QFileInfo(iDir->path()).size() <= KCapacity);

    // The recorders attach only after setup, so setup's own notifications are not counted.
    CNotes recorded(model);
    QSignalSpy cellSpy(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy headerSpy(&model, &QAbstractItemModel::headerDataChanged);
    QString result;
    switch (op) {
    case Op::SetBuffer:
        result = model.setBuffer(bytesOf(fresh), static_cast<uint32_t>(fresh.size()));
        break;
    case Op::SetBufferEmpty:
        result = model.setBuffer(bytesOf(fresh), 0);
        break;
    case Op::SetBufferTooLarge: {
        const QByteArray large(KCapacity + 1, 'x');
        result = model.setBuffer(bytesOf(large), KCapacity + 1);
        break;
    }
    case Op::Clear:
        model.clearBuffer();
        break;
    case Op::Scroll:
        model.setStartAddress(128);
        break;
    case Op::ScrollSame:
        model.setStartAddress(64);
        break;
    case Op::Load:
        result = model.loadFile(path("fresh.bin"));
        break;
    case Op::LoadEmpty:
        result = model.loadFile(path("empty.bin"));
        break;
    case Op::LoadMissing:
        result = model.loadFile(path("missing.bin"));
        break;
    case Op::LoadTooLarge:
        result = model.loadFile(path("large.bin"));
        break;
    case Op::LoadDirectory:
        result = model.loadFile(iDir->path());
        break;
    case Op::LoadDevice:
        result = model.loadFile(device);
        break;
    case Op::LoadLongerThanReported:
        result = model.loadFile(longer);
        break;
    case Op::Save:
        result = model.saveFile(path("saved.bin"));
        break;
    case Op::SaveNoData:
        result = model.saveFile(path("saved.bin"));
        break;
    }

    // Beyond the exact ordered list, the spies count the raw signals once for each expected cells
    // and rows entry.
    QCOMPARE(recorded.iWhat, notes);
    QCOMPARE(cellSpy.count(), int(notes.count("cells")));
    QCOMPARE(headerSpy.count(), int(notes.count("rows")));
    // An empty result means success.
    QCOMPARE(result.isEmpty(), ok);
    QCOMPARE(rowHeader(model, 0), firstRow);
    // A failure keeps the digest text, even when it dropped the data.
    if (!ok)
        QCOMPARE(model.iMd5, md5Before);
    // At every notification the digests were still the old ones, while cell (0,0) and the top row
    // header already showed their final values.
    for (int i = 0; i < recorded.iWhat.size(); ++i) {
        QCOMPARE(recorded.iMd5Seen.at(i), md5Before);
        QCOMPARE(recorded.iCellSeen.at(i), cell(model, 0, 0));
        QCOMPARE(recorded.iRowHeaderSeen.at(i), rowHeader(model, 0));
    }
}

// With capacity 64, exactly 64 bytes fit and 65 do not; the message names the maximum and differs
// between setBuffer and loadFile.
void TestModelDataBuffer::capacity_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");

    QTest::newRow("setBuffer at capacity") << false << 64 << QString();
    QTest::newRow("setBuffer one more") << false << 65 << QStringLiteral("Array too large.\nMaximum size is 64");
    QTest::newRow("setBuffer far more") << false << 100000 << QStringLiteral("Array too large.\nMaximum size is 64");
    QTest::newRow("loadFile at capacity") << true << 64 << QString();
    QTest::newRow("loadFile one more") << true << 65 << QStringLiteral("File too large.\nMaximum size is 64");
}

// Too much data loses the earlier content but keeps its digests.
void TestModelDataBuffer::capacity()
{
    QFETCH(bool, fromFile);
    QFETCH(int, size);
    QFETCH(QString, error);

    // Starts from 21 bytes, so there are digests that a failure must keep.
    CModelDataBuffer model(nullptr, 64);
    const QByteArray before = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f101112131415");
    QCOMPARE(model.setBuffer(bytesOf(before), static_cast<uint32_t>(before.size())), QString());
    const QStringList digestsBefore = digestsOf(model);

    const QByteArray bytes = pattern(size);
    QString result;
    if (fromFile) {
        QVERIFY(writeFile(path("data.bin"), bytes));
        result = model.loadFile(path("data.bin"));
    } else {
        result = model.setBuffer(bytesOf(bytes), static_cast<uint32_t>(size));
    }
    QCOMPARE(result, error);
    if (error.isEmpty()) {
        QCOMPARE(contentOf(model), bytes);
        QCOMPARE(model.bufferSize(), uint32_t(size));
        QVERIFY(digestsOf(model) != digestsBefore);
    } else {
        // On failure the earlier content is gone entirely and the window is blank.
        QVERIFY(!model.bufferData());
        QCOMPARE(model.bufferSize(), 0u);
        QCOMPARE(cell(model, 0, 0), QString());
        QCOMPARE(digestsOf(model), digestsBefore);
        // With the data gone, a save reports no data rather than writing the old bytes.
        QCOMPARE(model.saveFile(path("after.bin")), QStringLiteral("No data, save abort."));
    }
}

void TestModelDataBuffer::capacityOfTheWindow()
{
    CModelDataBuffer model(nullptr, KWindowCapacity);
    QByteArray bytes(KWindowCapacity + 1, '\x5a');

    QCOMPARE(model.setBuffer(bytesOf(bytes), KWindowCapacity + 1),
             QStringLiteral("Array too large.\nMaximum size is 33554432"));
    QVERIFY(!model.bufferData());

    QCOMPARE(model.setBuffer(bytesOf(bytes), KWindowCapacity), QString());
    QCOMPARE(model.bufferSize(), KWindowCapacity);
    // The largest request caps at 0x2000000 - 0x100 = 0x1FFFF00, so the bottom row starts at
    // 0x1FFFFF0.
    model.setStartAddress(0xFFFFFFF0u);
    QCOMPARE(rowHeader(model, 15), QStringLiteral("1FFFFF0"));
    // Row 15, column 15 is offset 0x1FFFFFF, the buffer's last byte.
    QCOMPARE(cell(model, 15, 15), QStringLiteral("5A"));

    // Resizing an empty file to capacity + 1 yields the oversized file without writing 32 MiB of
    // data.
    QFile large(path("large.bin"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.resize(qint64(KWindowCapacity) + 1));
    large.close();
    // The failed load also drops the 32 MiB buffer and puts the start back at 0.
    QCOMPARE(model.loadFile(path("large.bin")), QStringLiteral("File too large.\nMaximum size is 33554432"));
    QVERIFY(!model.bufferData());
    QCOMPARE(rowHeader(model, 0), QStringLiteral("0000000"));
}

void TestModelDataBuffer::loadMissingKeepsEverything()
{
    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    model.setStartAddress(64);
    // Lets the test check that the failed load did not even replace the buffer.
    const uint8_t* data = model.bufferData();
    const QStringList digests = digestsOf(model);

    const QString missing = path("gone/away.bin");
    // The message is the fixed text, a newline, then the path as given.
    QCOMPARE(model.loadFile(missing), QStringLiteral("File no found.\n") + missing);
    QCOMPARE(model.bufferData(), data);
    QCOMPARE(contentOf(model), bytes);
    QCOMPARE(rowHeader(model, 0), QStringLiteral("0000040"));
    QCOMPARE(cell(model, 0, 0), QString::asprintf("%02X", uint8_t(bytes.at(64))));
    QCOMPARE(digestsOf(model), digests);

    // An empty path gets the same text with nothing after the newline, and the data still stays.
    QCOMPARE(model.loadFile(QString()), QStringLiteral("File no found.\n"));
    QCOMPARE(contentOf(model), bytes);
}

void TestModelDataBuffer::loadEmptyFile()
{
    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    model.setStartAddress(64);

    QVERIFY(writeFile(path("empty.bin"), QByteArray()));
    QCOMPARE(model.loadFile(path("empty.bin")), QString());
    // A loaded empty file leaves a non-null buffer of size 0, unlike no data; saveZeroBytes relies
    // on this to write an empty file.
    QVERIFY(model.bufferData());
    QCOMPARE(model.bufferSize(), 0u);
    QCOMPARE(rowHeader(model, 0), QStringLiteral("0000000"));
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c)
            QCOMPARE(cell(model, r, c), QString());
    }
    // These are the digests of zero bytes of input, not the empty strings clearBuffer leaves.
    QCOMPARE(digestsOf(model),
             QStringList({"d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                          "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707", "00000000"}));
}

void TestModelDataBuffer::loadUnopenable()
{
    const QString directory = iDir->path();
    QFile probe(directory);
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    // The expected message is whatever QFile reports for this folder, so the test holds on any
    // system's wording.
    const QString reason = probe.errorString();
    QVERIFY(!reason.isEmpty());

    // The capacity is at least the folder's reported size, so the open error, not the size, is
    // what comes back.
    const uint32_t capacity = static_cast<uint32_t>(std::max<qint64>(QFileInfo(directory).size(), 64));
    CModelDataBuffer model(nullptr, capacity);
    const QByteArray bytes = pattern(40);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 40), QString());
    const QStringList digests = digestsOf(model);

    // Unlike a missing file, this failure drops the data, keeping only the digests.
    QCOMPARE(model.loadFile(directory), reason);
    QVERIFY(!model.bufferData());
    QCOMPARE(model.bufferSize(), 0u);
    QCOMPARE(digestsOf(model), digests);
}

void TestModelDataBuffer::loadShortRead()
{
    // A sysfs attribute claims a page but holds a few bytes.
    const QString attribute = QStringLiteral("/sys/devices/system/cpu/online");
    // The claimed size, which the skip check compares with what a full read actually gets.
    const qint64 claimed = QFileInfo(attribute).size();
    QFile probe(attribute);
    if (claimed <= 0 || !probe.open(QIODevice::ReadOnly) || probe.readAll().size() >= claimed)
        QSKIP("needs a file that is shorter than its reported size (Linux sysfs)");

    // A capacity equal to the claimed size lets the size check pass, so the short read itself must
    // be what fails.
    CModelDataBuffer model(nullptr, static_cast<uint32_t>(claimed));
    const QByteArray bytes = pattern(40);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 40), QString());
    const QStringList digests = digestsOf(model);

    // Getting fewer bytes than the reported size counts as a read error.
    QCOMPARE(model.loadFile(attribute), QStringLiteral("Read file error."));
    QVERIFY(!model.bufferData());
    QCOMPARE(model.bufferSize(), 0u);
    QCOMPARE(digestsOf(model), digests);
}

void TestModelDataBuffer::loadRefused_data()
{
    QTest::addColumn<OddFile>("odd");

    QTest::newRow("FIFO without a writer") << OddFile::Fifo;
    QTest::newRow("Unix socket") << OddFile::Socket;
    QTest::newRow("/dev/null") << OddFile::NullDevice;
    QTest::newRow("/dev/zero") << OddFile::ZeroDevice;
    QTest::newRow("directory") << OddFile::Directory;
    QTest::newRow("/proc file longer than reported") << OddFile::LongerThanReported;
}

// Only a regular file that holds exactly its reported size loads; everything
// else returns at once and leaves no data, the old digests and a repainted
// window at the start.
void TestModelDataBuffer::loadRefused()
{
    QFETCH(OddFile, odd);

    QString target;
    QString expected;
    switch (odd) {
    case OddFile::Fifo: {
        target = path("fifo");
        // makeNode returns an empty string on success and a reason otherwise; a FIFO must be
        // makeable here.
        const QString failed = makeNode(TNode::Fifo, target);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        break;
    }
    case OddFile::Socket:
        target = path("socket");
        // Binding a socket can fail in the temporary folder, so this row skips instead.
        if (!makeNode(TNode::Socket, target).isEmpty())
            QSKIP("cannot bind a Unix socket in the temporary folder");
        break;
    case OddFile::NullDevice:
        target = QStringLiteral("/dev/null");
        break;
    case OddFile::ZeroDevice:
        target = QStringLiteral("/dev/zero");
        break;
    case OddFile::Directory: {
        // A folder fails at open with QFile's own message, not with the not-a-regular-file text.
        target = iDir->path();
        QFile probe(target);
        QVERIFY(!probe.open(QIODevice::ReadOnly));
        expected = probe.errorString();
        break;
    }
    case OddFile::LongerThanReported:
        target = procFileLongerThanReported();
        if (target.isEmpty())
            QSKIP("needs a file that holds more than its reported size (Linux /proc)");
        expected = QStringLiteral("Read file error.");
        break;
    }
    // Catches systems without /dev/null or /dev/zero.
    if (!QFileInfo::exists(target))
        QSKIP("the system has no such file");
    // FIFO, socket and device nodes get the fixed text followed by the path.
    if (expected.isEmpty())
        expected = QStringLiteral("Not a regular file.\n") + target;

    CModelDataBuffer model(nullptr, 65536);
    // The folder's reported size is within the capacity, so only its kind can be the reason.
    QVERIFY(QFileInfo(iDir->path()).size() <= 65536);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    model.setStartAddress(64);
    const QStringList digests = digestsOf(model);

    // Recording starts after the scroll to 64, so the expected pair below comes from the failed
    // load alone.
    CNotes recorded(model);
    QString result;
    {
        // A blocking open for reading on a FIFO with no writer would wait forever; the guard frees
        // such a reader after its time. For the other targets it never acts.
        CFifoHangGuard guard(target);
        result = model.loadFile(target);
        // release() returns true only if the guard had to open the FIFO to let loadFile go on.
        QVERIFY2(!guard.release(), "loadFile waited for a writer");
    }
    QCOMPARE(result, expected);
    QVERIFY(!model.bufferData());
    QCOMPARE(model.bufferSize(), 0u);
    QCOMPARE(digestsOf(model), digests);
    QCOMPARE(recorded.iWhat, QStringList({"cells", "rows"}));
    // At both notifications cell (0,0) was already blank: the data is dropped before the window is
    // repainted.
    QCOMPARE(recorded.iCellSeen, QStringList({QString(), QString()}));
    QCOMPARE(rowHeader(model, 0), QStringLiteral("0000000"));
    QCOMPARE(model.saveFile(path("after.bin")), QStringLiteral("No data, save abort."));
}

void TestModelDataBuffer::saveNoData()
{
    CModelDataBuffer model(nullptr, 1024);
    QCOMPARE(model.saveFile(path("new.bin")), QStringLiteral("No data, save abort."));
    // No file is created when there is nothing to save.
    QVERIFY(!QFileInfo::exists(path("new.bin")));

    // An existing file is not even opened, so it keeps its bytes.
    QVERIFY(writeFile(path("old.bin"), "keep"));
    QCOMPARE(model.saveFile(path("old.bin")), QStringLiteral("No data, save abort."));
    QCOMPARE(readFile(path("old.bin")), QByteArray("keep"));
}

void TestModelDataBuffer::saveZeroBytes()
{
    CModelDataBuffer model(nullptr, 1024);
    QVERIFY(writeFile(path("empty.bin"), QByteArray()));
    // Loading an empty file gives zero bytes of data, as opposed to none.
    QCOMPARE(model.loadFile(path("empty.bin")), QString());

    // Zero bytes of data still make a file, of size 0.
    QCOMPARE(model.saveFile(path("new.bin")), QString());
    QVERIFY(QFileInfo::exists(path("new.bin")));
    QCOMPARE(QFileInfo(path("new.bin")).size(), 0);

    // An existing longer file is cut down to 0 bytes.
    QVERIFY(writeFile(path("old.bin"), "truncate me"));
    QCOMPARE(model.saveFile(path("old.bin")), QString());
    QCOMPARE(QFileInfo(path("old.bin")).size(), 0);
}

void TestModelDataBuffer::saveUnopenable()
{
    const QString directory = iDir->path();
    QFile probe(directory);
    // The reason to expect is what QFile gives for opening the folder for writing.
    QVERIFY(!probe.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString reason = probe.errorString();
    QVERIFY(!reason.isEmpty());

    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(40);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 40), QString());
    const QStringList digests = digestsOf(model);

    QCOMPARE(model.saveFile(directory), reason);
    // A path in a missing folder fails too; only the presence of a reason is checked here.
    QCOMPARE(model.saveFile(path("no/such/folder.bin")).isEmpty(), false);
    // Failed saves touch neither the model's data nor its digests.
    QCOMPARE(contentOf(model), bytes);
    QCOMPARE(digestsOf(model), digests);
}

void TestModelDataBuffer::saveFailureKeepsEarlierFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("earlier"); // bytes of the file already there; -1 for none
    QTest::addColumn<int>("limit");   // what the disk takes; -1 for no limit
    QTest::addColumn<bool>("syncFails");
    QTest::addColumn<bool>("fits");

    QTest::newRow("short write: 2 MiB over 300 KiB, room for 1 MiB") << 2097152 << 307200 << 1048576 << false << false;
    QTest::newRow("short write: 1 MiB, no earlier file, room for 512 KiB") << 1048576 << -1 << 524288 << false << false;
    QTest::newRow("no room at all") << 4096 << 300 << 0 << false << false;
    // Every write fails, below and above the size that a buffered file holds back until close.
    QTest::newRow("20 bytes") << 20 << -1 << 0 << false << false;
    QTest::newRow("1 MiB") << 1048576 << -1 << 0 << false << false;
    // Small enough to wait in Qt's buffer, so only the flush before the rename fails.
    QTest::newRow("failed flush: 100 bytes over 300, room for 50") << 100 << 300 << 50 << false << false;
    QTest::newRow("failed flush: 16000 bytes, no earlier file, room for 8000") << 16000 << -1 << 8000 << false << false;
    // Every write went through, and only the sync says the disk lost them.
    QTest::newRow("sync fails over an earlier file: 600 bytes over 300") << 600 << 300 << -1 << true << false;
    QTest::newRow("sync fails with no earlier file: 600 bytes") << 600 << -1 << -1 << true << false;
    QTest::newRow("fits to the byte: 1 MiB over 300 KiB") << 1048576 << 307200 << 1048576 << false << true;
    QTest::newRow("fits: 100 bytes over 300 KiB") << 100 << 307200 << 1048576 << false << true;
}

// A save that fits leaves only the new bytes; one that does not leaves the
// earlier file byte for byte, or no file where there was none, and no
// temporary file beside it.
void TestModelDataBuffer::saveFailureKeepsEarlierFile()
{
    QFETCH(int, size);
    QFETCH(int, earlier);
    QFETCH(int, limit);
    QFETCH(bool, syncFails);
    QFETCH(bool, fits);

    const QString target = path("target.bin");
    const QByteArray earlierBytes = pattern(std::max(earlier, 0), 2);
    if (earlier >= 0)
        QVERIFY(writeFile(target, earlierBytes));
    // A failed save must leave this listing exactly as it is, which proves no temporary file
    // stayed behind.
    const QStringList entries = entriesOf(iDir->path());
    // 2 MiB holds the largest size among the rows.
    CModelDataBuffer model(nullptr, 2097152);
    const QByteArray bytes = pattern(size);
    QCOMPARE(model.setBuffer(bytesOf(bytes), static_cast<uint32_t>(size)), QString());

    // No refusing folder, so the save can make files beside the target, and only the size limit or
    // the sync fails.
    const QString result = saveOnDisk(model, target, {limit, syncFails, QString()});

    // Short write, failed flush and failed sync all give the same message.
    QCOMPARE(result, fits ? QString() : QStringLiteral("Write file error."));
    if (fits) {
        QCOMPARE(readFile(target), bytes);
        // After a fitting save the folder holds only the target, so nothing written beside it
        // remains.
        QCOMPARE(entriesOf(iDir->path()), QStringList({"target.bin"}));
    } else {
        // A failed save where no file stood leaves nothing at the path.
        QCOMPARE(nodeKind(target), earlier >= 0 ? QStringLiteral("file") : QStringLiteral("nothing"));
        if (earlier >= 0)
            QVERIFY2(readFile(target) == earlierBytes, "the earlier file changed");
        QCOMPARE(entriesOf(iDir->path()), entries);
    }
    // The model keeps its data whatever the disk did.
    QCOMPARE(contentOf(model), bytes);
}

void TestModelDataBuffer::saveRefused_data()
{
    QTest::addColumn<TNode>("node");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("FIFO without a reader") << TNode::Fifo << true << false;
    QTest::newRow("FIFO, no data") << TNode::Fifo << false << false;
    QTest::newRow("Unix socket") << TNode::Socket << true << false;
    QTest::newRow("device node") << TNode::NullDevice << true << false;
    // Through a link, the target's own kind decides, and the message names the path as given.
    QTest::newRow("link to a FIFO") << TNode::Fifo << true << true;
}

// Something other than a regular file is refused at once and stays what it
// was; nothing is opened, written or left beside it. No data is said first.
void TestModelDataBuffer::saveRefused()
{
    QFETCH(TNode, node);
    QFETCH(bool, withData);
    QFETCH(bool, throughLink);

    const QString nodePath = path("node");
    // Nodes this user cannot make here, such as a device node, skip rather than fail.
    const QString failed = makeNode(node, nodePath);
    if (!failed.isEmpty())
        QSKIP(qPrintable(QStringLiteral("cannot make the node here (%1)").arg(failed)));
    QString target = nodePath;
    if (throughLink) {
        target = path("link");
        // The link's target is the bare name, so it resolves inside the link's own folder.
        QVERIFY(QFile::link(QStringLiteral("node"), target));
    }
    const QString nodeBefore = nodeKind(nodePath);
    const QStringList entries = entriesOf(iDir->path());

    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    if (withData)
        QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    QString result;
    {
        // The guard is given KHangGuardMs, the bound for a save that blocked instead of refusing.
        THangGuard guard(KHangGuardMs);
        result = model.saveFile(target);
    }
    // No data is checked before the target's kind, so the FIFO row without data gets the no-data
    // message.
    QCOMPARE(result,
             withData ? QStringLiteral("Not a regular file.\n") + target : QStringLiteral("No data, save abort."));
    // The node keeps its kind; it is not replaced by a regular file, and a link stays a link.
    QCOMPARE(nodeKind(nodePath), nodeBefore);
    if (throughLink)
        QCOMPARE(nodeKind(target), QStringLiteral("link"));
    QCOMPARE(entriesOf(iDir->path()), entries);
    if (withData)
        QCOMPARE(contentOf(model), bytes);
}

void TestModelDataBuffer::saveThroughLink_data()
{
    QTest::addColumn<QStringList>("chain"); // the link, the links it leads through, the file
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("link to a file") << QStringList({"link.bin", "file.bin"}) << true;
    QTest::newRow("link to a link to a file") << QStringList({"link.bin", "middle.bin", "file.bin"}) << true;
    QTest::newRow("link to a missing file") << QStringList({"link.bin", "file.bin"}) << false;
}

// The links stay links; the file they lead to gets the bytes.
void TestModelDataBuffer::saveThroughLink()
{
    QFETCH(QStringList, chain);
    QFETCH(bool, fileExists);

    const QString file = path(chain.last());
    if (fileExists)
        QVERIFY(writeFile(file, pattern(3000, 2)));
    // Each link points at the next name relative to the folder, so the chain resolves inside the
    // test's folder.
    for (int i = 0; i + 1 < chain.size(); ++i)
        QVERIFY(QFile::link(chain[i + 1], path(chain[i])));

    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    QCOMPARE(model.saveFile(path(chain.first())), QString());

    for (int i = 0; i + 1 < chain.size(); ++i) {
        QCOMPARE(nodeKind(path(chain[i])), QStringLiteral("link"));
        // symLinkTarget gives an absolute path, hence the comparison with path(); each link must
        // still lead to the next name.
        QCOMPARE(QFile::symLinkTarget(path(chain[i])), path(chain[i + 1]));
    }
    QCOMPARE(nodeKind(file), QStringLiteral("file"));
    QCOMPARE(readFile(file), bytes);
    QStringList names = chain;
    names.sort();
    // The folder holds exactly the chain's names, so no temporary file stayed. In the missing-file
    // row the save created the file at the end of the link.
    QCOMPARE(entriesOf(iDir->path()), names);
}

void TestModelDataBuffer::saveKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");

    QTest::newRow("0640") << 0640;
    QTest::newRow("0600") << 0600;
    QTest::newRow("0604") << 0604;
    QTest::newRow("0755") << 0755;
}

void TestModelDataBuffer::saveKeepsPermissions()
{
    QFETCH(int, mode);

    const QString target = path("target.bin");
    QVERIFY(writeFile(target, pattern(3000, 2)));
    const QByteArray name = QFile::encodeName(target);
    // The mode is set after writing, so the process's creation mask cannot hide bits such as the
    // other-read of 0604.
    QVERIFY(::chmod(name.constData(), static_cast<mode_t>(mode)) == 0);

    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    QCOMPARE(model.saveFile(target), QString());

    struct stat status = {};
    QVERIFY(::stat(name.constData(), &status) == 0);
    // Masking with 07777 drops the file type bits, and printing both sides in octal makes a
    // mismatch read like 640 against 600.
    QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(mode, 8));
    QCOMPARE(readFile(target), bytes);
}

// Where the folder takes no new file, a file that is there and may be written
// is rewritten in place, the only way it can be; a new file still fails.
void TestModelDataBuffer::saveInFolderTakingNoNewFile()
{
    const QString folder = path("read-only");
    QVERIFY(QDir().mkdir(folder));
    const QString existing = folder + QStringLiteral("/existing.bin");
    QVERIFY(writeFile(existing, pattern(3000, 2)));
    const QByteArray folderName = QFile::encodeName(folder);
    // 0555 lets the folder be read and entered but not given new entries.
    QVERIFY(::chmod(folderName.constData(), 0555) == 0);
    // Restores write access on every way out, skips and failures included, so cleanup can delete
    // the folder.
    const auto writableAgain = qScopeGuard([&folderName] { ::chmod(folderName.constData(), 0755); });

    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());
    QString existingResult;
    QString newResult;
    QString newReason;
    {
        // The saves run while bits is alive; when holds() is false the 0555 bits would not bind,
        // and the test skips.
        TPermissionBitsBind bits;
        if (!bits.holds())
            QSKIP("cannot make the permission bits bind (root without the capability calls)");
        existingResult = model.saveFile(existing);
        newResult = model.saveFile(folder + QStringLiteral("/new.bin"));
        // The system's own reason for refusing a new file there is what the failed new save must
        // return.
        QFile probe(folder + QStringLiteral("/probe.bin"));
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        newReason = probe.errorString();
    }

    QCOMPARE(existingResult, QString());
    QCOMPARE(readFile(existing), bytes);
    QCOMPARE(newResult, newReason);
    QVERIFY(!newReason.isEmpty());
    // Neither save left a temporary or new file in the folder.
    QCOMPARE(entriesOf(folder), QStringList({"existing.bin"}));
}

void TestModelDataBuffer::saveInPlace_data()
{
    QTest::addColumn<int>("limit"); // what the disk takes; -1 for no limit
    QTest::addColumn<bool>("syncFails");
    QTest::addColumn<bool>("fits");

    // 100 bytes is below the 600 to write, so the write fails.
    QTest::newRow("fallback: write fails, the file stays") << 100 << false << false;
    QTest::newRow("fallback: write fits, the new bytes in place") << -1 << false << true;
    QTest::newRow("fallback: sync fails") << -1 << true << false;
}

// A folder that takes no new file but lets one be removed, as an access policy
// that grants a file rather than its folder: the file there is written in
// place, and a save that fails says so but never removes it.
void TestModelDataBuffer::saveInPlace()
{
    QFETCH(int, limit);
    QFETCH(bool, syncFails);
    QFETCH(bool, fits);

    // The folder's mode stays writable; refusingFolder is what makes it take no new file during
    // the save.
    const QString folder = path("granted");
    QVERIFY(QDir().mkdir(folder));
    const QString target = folder + QStringLiteral("/target.bin");
    QVERIFY(writeFile(target, pattern(3000, 2)));
    // An unchanged inode after the save means the bytes went into the same file rather than a
    // replacement renamed over it.
    const ino_t inode = inodeOf(target);
    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());

    const QString result = saveOnDisk(model, target, {limit, syncFails, folder});

    QCOMPARE(result, fits ? QString() : QStringLiteral("Write file error."));
    QCOMPARE(nodeKind(target), QStringLiteral("file"));
    // Even a failed save leaves the same file there.
    QVERIFY2(inodeOf(target) == inode, "not written in place");
    QCOMPARE(entriesOf(folder), QStringList({"target.bin"}));
    // Content is checked only when the save fits; the failing rows check that the file is still
    // there.
    if (fits)
        QCOMPARE(readFile(target), bytes);
    QCOMPARE(contentOf(model), bytes);
}

void TestModelDataBuffer::saveUnwritable_data()
{
    QTest::addColumn<QString>("name"); // in the test's folder
    QTest::addColumn<int>("mode");     // of the file made there first; -1 for none
    QTest::addColumn<int>("reason");   // the system's error number

    // The owner may not write a 0444 file, so opening it for writing fails with EACCES.
    QTest::newRow("read-only file, ordinary user") << "read-only.bin" << 0444 << EACCES;
    // Nothing is made first, and the folder on the path does not exist, so the open fails with
    // ENOENT.
    QTest::newRow("missing folder") << "missing/file.bin" << -1 << ENOENT;
}

// A place that cannot be written gets the system's reason, and what stands
// there is not touched: neither cut short nor given new bytes.
void TestModelDataBuffer::saveUnwritable()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(int, reason);

    const QString target = path(name);
    const QByteArray earlierBytes = pattern(3000, 2);
    const QByteArray targetName = QFile::encodeName(target);
    if (mode >= 0) {
        QVERIFY(writeFile(target, earlierBytes));
        QVERIFY(::chmod(targetName.constData(), static_cast<mode_t>(mode)) == 0);
    }
    // For the missing-folder row stat fails and this is 0; it is compared only when a file was
    // made.
    const ino_t inode = inodeOf(target);
    const QStringList entries = entriesOf(iDir->path());
    CModelDataBuffer model(nullptr, 1024);
    const QByteArray bytes = pattern(600);
    QCOMPARE(model.setBuffer(bytesOf(bytes), 600), QString());

    QString result;
    {
        TPermissionBitsBind bits;
        if (!bits.holds())
            QSKIP("cannot make the permission bits bind (root without the capability calls)");
        result = model.saveFile(target);
    }

    // Qt's text for the error number, which is what a file reports.
    QCOMPARE(result, qt_error_string(reason));
    // The listing is unchanged: no temporary file stayed, and no folder was created.
    QCOMPARE(entriesOf(iDir->path()), entries);
    if (mode >= 0) {
        // Same inode and same bytes: the file was neither replaced nor truncated.
        QVERIFY2(inodeOf(target) == inode, "replaced");
        QVERIFY2(readFile(target) == earlierBytes, "the file changed");
        struct stat status = {};
        QVERIFY(::stat(targetName.constData(), &status) == 0);
        QCOMPARE(QString::number(status.st_mode & 07777, 8), QString::number(mode, 8));
    }
}

void TestModelDataBuffer::roundTrip()
{
    const QByteArray bytes = pattern(1048576);
    CModelDataBuffer source(nullptr, 1048576);
    QCOMPARE(source.setBuffer(bytesOf(bytes), 1048576), QString());
    // Scrolling does not limit what is saved: the whole buffer is written.
    source.setStartAddress(4096);
    QCOMPARE(source.saveFile(path("chip.bin")), QString());
    QCOMPARE(readFile(path("chip.bin")), bytes);
    QCOMPARE(rowHeader(source, 0), QStringLiteral("0001000"));

    CModelDataBuffer target(nullptr, 1048576);
    QCOMPARE(target.loadFile(path("chip.bin")), QString());
    QCOMPARE(contentOf(target), bytes);
    // Digests computed on a load match those computed on setBuffer of the same bytes.
    QCOMPARE(digestsOf(target), digestsOf(source));

    // Saving over a longer file leaves only the buffer's bytes.
    QVERIFY(writeFile(path("long.bin"), pattern(1048600)));
    // The file is 24 bytes longer than the buffer, and the save must cut those 24 off.
    QCOMPARE(target.saveFile(path("long.bin")), QString());
    QCOMPARE(readFile(path("long.bin")), bytes);
}

// Known digests for fixed inputs, each as lower-case hex, with CRC-32 always eight digits.
void TestModelDataBuffer::digests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("crc32");

    // Zero bytes of input give real digests; CRC-32 is eight zeros.
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e"
                           << "da39a3ee5e6b4b0d3255bfef95601890afd80709"
                           << "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707"
                           << "00000000";
    QTest::newRow("123456789") << QByteArray("123456789") << "25f9e794323b453885f5181f1b624d0b"
                               << "f7c3bc1d808e04732adf679965ccc34ca7ae3441"
                               << "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"
                               << "cbf43926";
    // A one-byte input whose CRC-32 starts with zeros checks the padding to eight digits.
    QTest::newRow("26 (leading zeros)") << QByteArray::fromHex("26") << "6cff047854f19ac2aa52aac51bf3af4a"
                                        << "7c4d33785daa5c2370201ffa236b427aa37c9996"
                                        << "951dcee3a7a4f3aac67ec76a2ce4469cc76df650f134bf2572bf60a65c982338"
                                        << "000f6a70";
    // Computed with Python's hashlib and zlib from the rule of the test pattern.
    QTest::newRow("1 MiB pattern") << pattern(1048576) << "653f9f2b054edd7b16697522989ca918"
                                   << "84cf8db9f5f25680af141f03a12ceaa106ab4bca"
                                   << "a7829fb67e76593e16f902a8b21382ec3d712853ad1eb93007185b9f5bcc4cb8"
                                   << "c790cacc";
}

void TestModelDataBuffer::digests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, md5);
    QFETCH(QString, sha1);
    QFETCH(QString, sha256);
    QFETCH(QString, crc32);
    const QStringList expected = {md5, sha1, sha256, crc32};

    CModelDataBuffer model(nullptr, 1048576);
    QCOMPARE(model.setBuffer(bytesOf(bytes), static_cast<uint32_t>(bytes.size())), QString());
    QVERIFY(model.bufferData());
    QCOMPARE(digestsOf(model), expected);

    // Clearing first empties the digests, so matching values after the load prove loadFile
    // computes its own.
    model.clearBuffer();
    QVERIFY(writeFile(path("data.bin"), bytes));
    QCOMPARE(model.loadFile(path("data.bin")), QString());
    QCOMPARE(digestsOf(model), expected);
}

// Runs the tests with a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TestModelDataBuffer)
#include "tst_modeldatabuffer.moc"
