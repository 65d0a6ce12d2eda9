// A simulated programmer in a process of its own, for a test that needs the
// device to go on while the host cannot run:  ziv_simdevice HOST-PID ANSWER-HEX
//
// Prints the port name on a line, waits for the host's first command, stops the
// host, answers (nothing when ANSWER-HEX is empty) once the host is stopped, lets
// it go on 300 ms later, and exits 0 when the host writes "done" on a line to its
// stdin. However it ends, it never leaves the host stopped.

#include "tests/support/simprogrammer.h"

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <exception>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int KStopMs = 300;
// Bounds on the host, which may be slow to start on a busy machine.
constexpr int KCommandWaitMs = 30000;
constexpr unsigned KLifeSeconds = 60;

volatile std::sig_atomic_t gHost = 0;

void fail(const char* aWhat)
{
    std::fprintf(stderr, "ziv_simdevice: %s\n", aWhat);
}

// Ends a run that took too long, the host's stdin line included; only async-signal-safe calls.
void onAlarm(int)
{
    if (gHost > 0)
        ::kill(gHost, SIGCONT);
    constexpr char KText[] = "ziv_simdevice: gave up\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, KText, sizeof KText - 1);
    ::_exit(3);
}

bool hostStopped(pid_t aHost)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(aHost));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the command name, which is in parentheses and may hold any byte.
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end, 3) == ") T";
}

bool hostSaysDone()
{
    QByteArray line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line.append(c);
    return line == "done";
}

int run(pid_t aHost, const QByteArray& aAnswer)
{
    CSimProgrammer sim;
    sim.setModelEnabled(false);
    const QByteArray name = sim.portName().toLocal8Bit() + '\n';
    if (std::fputs(name.constData(), stdout) < 0 || std::fflush(stdout) != 0) {
        fail("cannot tell the port name");
        return 1;
    }
    if (!sim.waitForCommands(1, KCommandWaitMs)) {
        fail("no command from the host");
        return 1;
    }
    if (sim.commandCodes().value(0, 0xFF) != 0x00) {
        fail("the host's first command is not GetInfo");
        return 1;
    }

    gHost = aHost;
    if (::kill(aHost, SIGSTOP) != 0) {
        fail("cannot stop the host");
        return 1;
    }
    // Answer only once the host cannot run; the alarm bounds the wait.
    while (!hostStopped(aHost))
        std::this_thread::yield();
    if (!aAnswer.isEmpty())
        sim.sendRaw(aAnswer);
    ::usleep(KStopMs * 1000);
    ::kill(aHost, SIGCONT);
    gHost = 0;

    if (!hostSaysDone()) {
        fail("the host did not say it is done");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        fail("usage: ziv_simdevice HOST-PID ANSWER-HEX");
        return 2;
    }
    bool pidOk = false;
    const pid_t host = QByteArray(argv[1]).toInt(&pidOk);
    const QByteArray hex = QByteArray(argv[2]).toLower();
    const QByteArray answer = QByteArray::fromHex(hex);
    if (!pidOk || host <= 0 || answer.toHex() != hex) {
        fail("bad arguments");
        return 2;
    }

    std::signal(SIGALRM, onAlarm);
    ::alarm(KLifeSeconds);
    try {
        return run(host, answer);
    } catch (const std::exception& e) {
        if (gHost > 0)
            ::kill(gHost, SIGCONT);
        fail(e.what());
        return 1;
    }
}
