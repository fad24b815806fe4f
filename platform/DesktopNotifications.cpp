/*
 * Sends each message as an asynchronous Notify call and keeps the id the service returned, passing
 * it as the replaces id of the next call so a new message takes the place of ours. pending_ counts
 * calls sent and not yet answered. The unconnected path and the reply handler both emit delivered,
 * and both log the message when it was not shown.
 */
#include "platform/DesktopNotifications.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace rillow {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void DesktopNotifications::notify(const QString& message) {
    if (!bus_.isConnected()) {
        log(message);
        Q_EMIT delivered(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("app.rillow.Rillow"));
    // Arguments in the notification spec's order: application name, replaces id (0 at first, which
    // replaces nothing), icon, summary, body, actions, hints, expiry in milliseconds.
    call << QStringLiteral("Rillow") << lastID_ << QStringLiteral("app.rillow.Rillow")
         << QStringLiteral("Rillow") << message << QStringList() << hints << kExpireMs;
    // The watcher is a child of this object and the handler's context is this object, so no reply
    // is handled after it is destroyed.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
    ++pending_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, message](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                --pending_;
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    log(message);
                    Q_EMIT delivered(false);
                    return;
                }
                lastID_ = reply.value();
                Q_EMIT delivered(true);
            });
}

}  // namespace rillow
