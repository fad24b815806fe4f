// Messages without a window reach the desktop's notification service on a private bus; the
// second one replaces the first; without a service, the log is all that is left.
#include "platform/DesktopNotifications.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QSignalSpy>

namespace rillow {
namespace {

// The desktop's side: records each Notify and answers with a new id.
class NotificationServer : public QObject {
    Q_OBJECT

public:
    // One recorded Notify call, keeping only the arguments the tests check.
    struct Received {
        QString appName;
        uint replacesID = 0;
        QString body;
        QVariantMap hints;
    };
    QList<Received> received;
};

class NotificationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationAdaptor(NotificationServer* server)
        : QDBusAbstractAdaptor(server), server_(server) {}

public Q_SLOTS:
    // Follows the Notify signature of org.freedesktop.Notifications, with the unchecked arguments
    // left unnamed. The returned id is 40 plus the count received so far, so the first message
    // gets 41 and the second gets 42. That lets the test see that the second call passed the first
    // call's id as replacesID.
    uint Notify(const QString& appName, uint replacesID, const QString&, const QString&,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        server_->received.append({appName, replacesID, body, hints});
        return 40 + uint(server_->received.size());
    }

private:
    NotificationServer* server_;
};

TEST(DesktopNotifications, TheDesktopShowsTheMessageAndTheNextOneReplacesIt) {
    test::PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection desktop =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("desktop"));
    NotificationServer server;
    // QDBusAbstractAdaptor takes the server as its parent, so the adaptor is freed with the
    // server. ExportAdaptors then exposes the adaptor's slots on the server's path.
    new NotificationAdaptor(&server);
    ASSERT_TRUE(desktop.registerObject(DesktopNotifications::objectPath, &server,
                                       QDBusConnection::ExportAdaptors));
    // Registering the well-known name is what lets DesktopNotifications find a service on this
    // private bus.
    ASSERT_TRUE(desktop.registerService(DesktopNotifications::serviceName));

    DesktopNotifications notifications(
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("app")));
    QSignalSpy delivered(&notifications, &DesktopNotifications::delivered);
    notifications.notify(QStringLiteral("Couldn't open the magnet link."));
    // Each message is waited for before the next is sent, so the second call already knows the id
    // the first reply returned.
    ASSERT_TRUE(delivered.wait(5000));
    notifications.notify(QStringLiteral("Rillow can't open that."));
    ASSERT_TRUE(delivered.wait(5000));
    EXPECT_EQ(delivered.at(0).at(0).toBool(), true);
    ASSERT_EQ(server.received.size(), 2);
    EXPECT_EQ(server.received[0].appName, QStringLiteral("Rillow"));
    EXPECT_EQ(server.received[0].body, QStringLiteral("Couldn't open the magnet link."));
    EXPECT_EQ(server.received[0].replacesID, 0u);
    EXPECT_EQ(server.received[1].replacesID, 41u) << "the second replaces the first";
    EXPECT_EQ(server.received[1].hints.value(QStringLiteral("desktop-entry")),
              QStringLiteral("app.rillow.Rillow"));
}

TEST(DesktopNotifications, WithoutAServiceNothingIsShown) {
    test::PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning());
    DesktopNotifications notifications(
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("lonely")));
    QSignalSpy delivered(&notifications, &DesktopNotifications::delivered);
    notifications.notify(QStringLiteral("a message"));
    ASSERT_TRUE(delivered.wait(5000));
    // With no owner of the name on the bus, delivered still fires, carrying false, instead of
    // never signalling.
    EXPECT_FALSE(delivered.first().at(0).toBool());
}

}  // namespace
}  // namespace rillow

#include "DesktopNotificationsTest.moc"
