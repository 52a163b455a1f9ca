/*
 * Turns SIGINT, SIGTERM and SIGHUP into the Qt signal raised(). The handler writes the signal
 * number into a pipe; the notifier then has the event loop call readPipe(), which emits it outside
 * the handler, so a loop must be running. The pipe and the saved actions are file-wide, so only
 * one object may exist at a time.
 */
#include "interruptsignal.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace VelmorTool
{

namespace
{
int pipeFds[2] = {-1, -1};
const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

void handleSignal(int signal)
{
    // write() may change errno under the code that was interrupted.
    const int savedErrno = errno;
    const char number = char(signal);
    // Nothing to do when the pipe is full: one byte in it is enough.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &number, 1);
    // The next one ends the program: the user asked twice.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
}
} // namespace

InterruptSignal::InterruptSignal(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return; // the default actions stay
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptSignal::readPipe);
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(watchedSignals[i], &action, &previous[i]);
    }
}

InterruptSignal::~InterruptSignal()
{
    if (!m_notifier) {
        return;
    }
    // The old actions come back first, so that no later signal makes the handler write to a closed
    // pipe.
    for (int i = 0; i < 3; ++i) {
        ::sigaction(watchedSignals[i], &previous[i], nullptr);
    }
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

int InterruptSignal::exitCode(int signal)
{
    // Follows the shell's convention: SIGINT (2) gives 130.
    return 128 + signal;
}

void InterruptSignal::readPipe()
{
    char number = 0;
    // The pipe is non-blocking, so read() fails once it is empty and the loop ends.
    while (::read(pipeFds[0], &number, 1) == 1) {
        Q_EMIT raised(int(number));
    }
}

} // namespace VelmorTool
