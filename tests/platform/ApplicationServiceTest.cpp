// One instance per session over a private D-Bus: the first process to claim owns the name and
// serves org.freedesktop.Application, later ones forward to it; the name is free again when the
// owner's connection goes. Each "process" here is a connection of its own.
#include "platform/ApplicationService.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

namespace rillow {
namespace {

using Role = ApplicationService::Role;

// A connection of its own, named after the test (connections live as long as the process).
QDBusConnection connect(const test::PrivateDbus& bus, const QString& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return QDBusConnection::connectToBus(
        bus.address(), QString::fromLatin1(test->name()) + QLatin1Char('/') + name);
}

// A blocking call from another thread: the owner answers on this thread's event loop.
template <class F>
auto offThread(F work) {
    auto future = QtConcurrent::run(std::move(work));
    EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, 10'000));
    return future.result();
}

TEST(ApplicationService, TheFirstClaimServesAndLaterLaunchesForward) {
    test::PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning());
    ApplicationService first(connect(bus, QStringLiteral("first")));
    ASSERT_EQ(first.claim(), Role::primary);
    ApplicationService second(connect(bus, QStringLiteral("second")));
    EXPECT_EQ(second.claim(), Role::secondary);

    QSignalSpy opened(&first, &ApplicationService::openRequested);
    QSignalSpy activated(&first, &ApplicationService::activateRequested);
    const QDBusConnection later = connect(bus, QStringLiteral("later"));
    qputenv("XDG_ACTIVATION_TOKEN", "token-1");
    const QStringList uris{
        QStringLiteral("magnet:?xt=urn:btih:") + QStringLiteral("ab").repeated(20),
        QStringLiteral("file:///home/someone/Film%20One.mkv"), QStringLiteral("relative/path.mkv")};
    EXPECT_TRUE(offThread([&] { return ApplicationService::forward(uris, later); }));
    ASSERT_EQ(opened.size(), 1);
    const auto locations = opened.first().at(0).value<QList<QUrl>>();
    ASSERT_EQ(locations.size(), 2) << "a relative path means nothing to another process";
    EXPECT_EQ(locations[0].scheme(), QStringLiteral("magnet"));
    EXPECT_EQ(locations[1].toLocalFile(), QStringLiteral("/home/someone/Film One.mkv"));
    EXPECT_EQ(opened.first().at(1).toMap().value(QStringLiteral("activation-token")),
              QStringLiteral("token-1"));
    qunsetenv("XDG_ACTIVATION_TOKEN");

    EXPECT_TRUE(offThread([&] { return ApplicationService::forward({}, later); }));
    EXPECT_EQ(activated.size(), 1);

    // The interface as the desktop calls it: an action Rillow does not have is an error.
    const QDBusMessage reply = offThread([&] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ApplicationService::busName, ApplicationService::objectPath,
            ApplicationService::interfaceName, QStringLiteral("ActivateAction"));
        call << QStringLiteral("quit") << QVariantList() << QVariantMap();
        return later.call(call, QDBus::Block, 5000);
    });
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
    const QDBusMessage introspection = offThread([&] {
        return later.call(QDBusMessage::createMethodCall(
                              ApplicationService::busName, ApplicationService::objectPath,
                              QStringLiteral("org.freedesktop.DBus.Introspectable"),
                              QStringLiteral("Introspect")),
                          QDBus::Block, 5000);
    });
    const QString xml = introspection.arguments().value(0).toString();
    for (const char* part :
         {R"(<interface name="org.freedesktop.Application">)", R"(<method name="Open">)",
          R"(type="as")", R"(type="a{sv}")", R"(<method name="ActivateAction">)", R"(type="av")"})
        EXPECT_TRUE(xml.contains(QLatin1String(part))) << part;
}

// The bus frees the name when its owner's connection ends, however the owner ended.
TEST(ApplicationService, TheNameIsFreeWhenTheOwnerIsGone) {
    test::PrivateDbus bus;
    ASSERT_TRUE(bus.isRunning());
    {
        ApplicationService first(connect(bus, QStringLiteral("first")));
        ASSERT_EQ(first.claim(), Role::primary);
        QDBusConnection::disconnectFromBus(QStringLiteral("TheNameIsFreeWhenTheOwnerIsGone/first"));
    }
    const QDBusConnection later = connect(bus, QStringLiteral("later"));
    EXPECT_FALSE(offThread([&] { return ApplicationService::forward({}, later, 2000); }))
        << "nobody to forward to";
    ApplicationService next(later);
    EXPECT_EQ(next.claim(), Role::primary);
}

TEST(ApplicationService, WithoutASessionBusEveryLaunchRunsOnItsOwn) {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/rillow-bus"), QStringLiteral("none"));
    ApplicationService service(none);
    EXPECT_EQ(service.claim(), Role::standalone);
    EXPECT_FALSE(ApplicationService::forward({QStringLiteral("magnet:?xt=urn:btih:x")}, none));
}

}  // namespace
}  // namespace rillow
