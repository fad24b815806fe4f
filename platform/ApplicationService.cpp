/*
 * Keeps a single instance per user session over the session D-Bus. claim exports the adaptor at
 * objectPath and then asks for busName without queueing. If the name is granted the process
 * becomes primary; otherwise it withdraws the object and becomes secondary. Without a bus it stays
 * standalone. forward is static: it sends Activate or Open to the name's owner as a blocking call.
 * Incoming calls pass through the adaptor's slots to activate, open and activateAction, which emit
 * signals or send an error reply.
 */
#include "platform/ApplicationService.h"

#include "platform/Log.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace rillow {

namespace {

// The D-Bus face of the service; every method goes straight to it.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // The service becomes the adaptor's QObject parent, so the adaptor is destroyed with it, and
    // registerObject with ExportAdaptors publishes its slots under the interface named in
    // Q_CLASSINFO.
    explicit ApplicationAdaptor(ApplicationService* service)
        : QDBusAbstractAdaptor(service), service_(service) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platformData) { service_->activate(platformData); }
    void Open(const QStringList& uris, const QVariantMap& platformData) {
        service_->open(uris, platformData);
    }
    void ActivateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData) {
        service_->activateAction(name, parameter, platformData);
    }

private:
    ApplicationService* service_;
};

}  // namespace

ApplicationService::ApplicationService(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

// Releases only what this instance holds: the object while it is registered, and the name only
// when primary.
ApplicationService::~ApplicationService() {
    if (registered_) bus_.unregisterObject(objectPath);
    if (role_ == Role::primary) bus_.unregisterService(busName);
}

ApplicationService::Role ApplicationService::claim() {
    // Any call after the first returns the stored role without touching the bus.
    if (registered_ || role_ != Role::standalone) return role_;
    if (!bus_.isConnected() || !bus_.interface()) return role_;
    // Served before the name is taken, so that the first caller finds the interface there.
    new ApplicationAdaptor(this);
    registered_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
    if (!registered_) {
        log(QStringLiteral("couldn't serve %1 on the session bus").arg(objectPath));
        return role_;
    }
    // DontQueueService makes the request fail at once when the name is taken instead of waiting in
    // line, and DontAllowReplacement keeps a later launch from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus_.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    // On a bus error the role stays standalone, but control still falls through to withdraw the
    // object.
    if (!reply.isValid()) {
        log(QStringLiteral("couldn't ask for %1 on the session bus: %2")
                .arg(busName, reply.error().message()));
    } else if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        role_ = Role::primary;
        return role_;
    } else {
        role_ = Role::secondary;
    }
    // Reached when the request errors and when the process becomes secondary, so a process that
    // doesn't own the name serves no interface.
    bus_.unregisterObject(objectPath);
    registered_ = false;
    return role_;
}

QVariantMap ApplicationService::launchPlatformData() {
    QVariantMap data;
    // Each entry is added only when its variable is set and non-empty, so the map may be empty.
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty()) data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    const QByteArray startup = qgetenv("DESKTOP_STARTUP_ID");
    if (!startup.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startup));
    return data;
}

bool ApplicationService::forward(const QStringList& uris, QDBusConnection bus, int timeoutMs) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        busName, objectPath, interfaceName,
        uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    // The owner may be gone: no service may be started for this call.
    call.setAutoStartService(false);
    // The argument order follows the interface: Activate takes only the platform data, while Open
    // takes the URIs first.
    if (uris.isEmpty())
        call << launchPlatformData();
    else
        call << uris << launchPlatformData();
    // A time-out and an error reply both come back as a non-reply message, so both give false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    log(QStringLiteral("the running instance did not take the request: %1")
            .arg(reply.errorMessage()));
    return false;
}

void ApplicationService::activate(const QVariantMap& platformData) {
    Q_EMIT activateRequested(platformData);
}

void ApplicationService::open(const QStringList& uris, const QVariantMap& platformData) {
    // For example, "magnet:?xt=…" has a scheme and is kept, while "movie.mkv" is relative and
    // dropped without notice; the signal is emitted even if nothing is left.
    QList<QUrl> locations;
    for (const QString& uri : uris) {
        const QUrl location(uri);
        // Only absolute locations: a relative path means nothing in this process's folder.
        if (location.isValid() && !location.isRelative()) locations.append(location);
    }
    Q_EMIT openRequested(locations, platformData);
}

// An error reply is sent only when the call came over D-Bus; a local call does nothing.
void ApplicationService::activateAction(const QString& name, const QVariantList&,
                                        const QVariantMap&) {
    // The desktop file declares no actions.
    if (calledFromDBus())
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("Rillow has no action \"%1\"").arg(name));
}

}  // namespace rillow

#include "ApplicationService.moc"
