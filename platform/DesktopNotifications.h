#pragma once
// A message for the user when none of the application's windows is on screen to carry it: a
// desktop notification (org.freedesktop.Notifications.Notify on the session bus), replacing the
// previous one of ours while it is still up.
//
// Main thread only; never blocks (the call is asynchronous). Without a notification service the
// message goes to the log, which is all that is left.

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace rillow {

class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    // How long the desktop shows it.
    static constexpr int kExpireMs = 8000;
    // How long a notification may take to reach the desktop.
    static constexpr int kCallTimeoutMs = 3000;

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    void notify(const QString& message);
    // Notifications sent and not yet answered.
    int pending() const { return pending_; }

Q_SIGNALS:
    // The desktop took the notification (true) or no notification service answered (false).
    void delivered(bool shown);

private:
    QDBusConnection bus_;
    uint lastID_ = 0;
    int pending_ = 0;
};

}  // namespace rillow
