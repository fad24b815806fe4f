/*
 * Turns SIGINT and SIGTERM into a Qt signal. The handler writes each signal number as one byte
 * into a process-wide non-blocking pipe, and a socket notifier on the read end calls drain, which
 * emits received once per byte on the main thread.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>

namespace rillow {

namespace {

// The pipe both ends of which the handler and the notifier share; -1 when closed.
int pipeEnds[2] = {-1, -1};

void onSignal(int signalNumber) {
    // write may change errno; restoring it leaves the interrupted code's value intact.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending wake-up; dropping this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // A second instance finds the pipe already open and stays inert: it owns nothing, installs no
    // handler and reports not installed.
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ownsPipe_ = true;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &action, &previousInt_) == 0 &&
                 ::sigaction(SIGTERM, &action, &previousTerm_) == 0;
}

TerminationSignals::~TerminationSignals() {
    if (!ownsPipe_) return;
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Reset to -1 so that a later instance can create the pipe again.
    pipeEnds[0] = pipeEnds[1] = -1;
}

const char* TerminationSignals::name(int signalNumber) {
    return signalNumber == SIGINT ? "SIGINT" : signalNumber == SIGTERM ? "SIGTERM" : "signal";
}

void TerminationSignals::drain() {
    unsigned char bytes[16];
    ssize_t count = 0;
    // Reads until the non-blocking pipe is empty, so one activation emits every queued signal.
    while ((count = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) Q_EMIT received(bytes[i]);
    }
}

}  // namespace rillow
