/*
 * Carries a signal out of its handler into the event loop: onQuitSignal writes to a pipe, a
 * QSocketNotifier watches the other end, and readSignals empties it and emits quitRequested. The
 * pipe is shared by the whole file because a handler receives no object. It is opened before the
 * handlers are set and closed after they are reset.
 */
#include "app/quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int QuitSignalNumbers[] = { SIGTERM, SIGHUP, SIGINT };

// Read end, write end; -1 while not installed.
int signalPipe[2] = { -1, -1 };

// Only what is safe in a signal handler: a full pipe drops the byte, and one is enough.
void onQuitSignal(int)
{
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool setHandler(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(number, &action, nullptr) == 0;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    for (int number : QuitSignalNumbers) {
        if (!setHandler(number, onQuitSignal))
            return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals()
{
    if (signalPipe[0] < 0)
        return;
    for (int number : QuitSignalNumbers)
        setHandler(number, SIG_DFL);
    // Goes before the descriptor it watches is closed; as a child it would otherwise outlive this
    // body.
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void QuitSignals::readSignals()
{
    char bytes[16];
    // Ends when the non-blocking pipe is empty and read gives -1, so signals that piled up cause
    // one request.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
    emit quitRequested();
}
