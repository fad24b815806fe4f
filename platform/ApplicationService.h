#pragma once
// One instance per user session, over the session D-Bus: the running instance owns the bus name
// "app.rillow.Rillow" and serves the freedesktop `org.freedesktop.Application` interface at
// "/app/rillow/Rillow" (Activate, Open, ActivateAction), which is also what the desktop's D-Bus
// activation of the desktop file calls. A later launch finds the name taken and hands its inputs
// to the owner with `Open` (or `Activate` without inputs) instead of running.
//
// Threads: `claim` and `forward` on the main thread; they block on the bus for a bounded time (a
// round trip to the bus daemon; `forward` at most its time-out). After `claim` the service may be
// moved to a thread of its own, so that other launches get their answer whatever the main thread
// is doing; the requests of other processes arrive as signals on the service's thread (connect
// them queued). Without a session bus every launch runs on its own.
// Ownership: the application's entry owns the service for the process's life; the bus releases
// the name when the process ends, however it ends.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace rillow {

class ApplicationService : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static inline const QString busName = QStringLiteral("app.rillow.Rillow");
    static inline const QString objectPath = QStringLiteral("/app/rillow/Rillow");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");
    // How long a later launch waits for the running instance to take its inputs.
    static constexpr int kForwardTimeoutMs = 5000;

    enum class Role {
        primary,     // this process owns the name and serves the interface
        secondary,   // another process owns it: forward the inputs there
        standalone,  // no session bus: run on its own
    };

    explicit ApplicationService(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~ApplicationService() override;

    // Serves the interface and asks for the name without queueing. Once.
    Role claim();
    Role role() const { return role_; }

    // Hands `uris` to the owner of the name (`Open`, or `Activate` when there are none), with the
    // activation token of this launch when the desktop gave one. False when nobody took them
    // within `timeoutMs` (the owner is gone or hangs).
    static bool forward(const QStringList& uris,
                        QDBusConnection bus = QDBusConnection::sessionBus(),
                        int timeoutMs = kForwardTimeoutMs);
    // The platform data a launch passes on: its startup notification and activation token.
    static QVariantMap launchPlatformData();

    // The adaptor's entry points (the D-Bus methods).
    void activate(const QVariantMap& platformData);
    void open(const QStringList& uris, const QVariantMap& platformData);
    void activateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData);

Q_SIGNALS:
    // Another launch, the desktop or a launcher asks the application to come forward.
    void activateRequested(const QVariantMap& platformData);
    // ... to open these locations (magnet links and file locations, as absolute URIs); the
    // application then comes forward too.
    void openRequested(const QList<QUrl>& locations, const QVariantMap& platformData);

private:
    QDBusConnection bus_;
    Role role_ = Role::standalone;
    bool registered_ = false;
};

}  // namespace rillow
