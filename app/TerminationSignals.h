#pragma once
// SIGINT and SIGTERM turned into a Qt signal on the main thread.
//
// The C handler only writes the signal number into a non-blocking pipe (async-signal-safe);
// a socket notifier on the pipe's read end emits `received` on the main thread. Nothing of Qt
// runs in the handler.
//
// Threads: create, use and destroy on the main thread. One instance per process: the handler
// and the pipe are process-wide. The previous dispositions are restored by the destructor.

#include <signal.h>
#include <QObject>
#include <memory>

class QSocketNotifier;

namespace rillow {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or the handlers could not be installed.
    bool isInstalled() const { return installed_; }

    // "SIGINT" or "SIGTERM".
    static const char* name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    bool installed_ = false;
    bool ownsPipe_ = false;
};

}  // namespace rillow
