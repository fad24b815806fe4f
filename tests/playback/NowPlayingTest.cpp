// Now Playing through a private D-Bus daemon, driven by a real D-Bus client connection.
#include "platform/MediaControls.h"
#include "playback/NowPlayingController.h"
#include "tests/support/PrivateDbus.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

using namespace rillow;

namespace {

// The object path and interface under which the player is published, as an MPRIS client addresses
// it.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

class NowPlaying : public ::testing::Test {
protected:
    // Opens a second, named connection to the private daemon, which acts as the outside client
    // that calls into the player.
    NowPlaying() : client(QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"))) {}
    // Drops the named connection, so the next test's fixture can open one under the same name.
    ~NowPlaying() override { QDBusConnection::disconnectFromBus(QStringLiteral("client")); }

    // Declared first: the daemon must run before the centre connects to the session bus.
    test::PrivateDbus bus;
    // Initialised after `bus`, since members are built in declaration order and its initialiser
    // reads the daemon's address.
    QDBusConnection client;

    // The name the shared centre took on the bus; it is empty when no bus could be reached.
    QString service() const { return MediaControlCenter::shared().busName(); }

    QVariant property(const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << kPlayer << name;
        QDBusMessage reply = callAndWait(call);
        // An error reply, such as one for an unknown property, gives an invalid QVariant.
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        // Get answers with one variant argument, which is unwrapped here to its content.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    QVariantMap metadata() {
        QVariant value = property(QStringLiteral("Metadata"));
        QVariantMap map;
        // Metadata arrives as a D-Bus argument that is streamed into a map; any other value leaves
        // the map empty.
        if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> map;
        return map;
    }

    QDBusMessage invoke(const QString& method, const QVariantList& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(service(), kPath, kPlayer, method);
        call.setArguments(args);
        return callAndWait(call);
    }

    // The service lives on this thread, so a blocking call would deadlock: wait in the loop.
    QDBusMessage callAndWait(const QDBusMessage& call) {
        // The wait outlasts the call's own 5000 timeout, so the pending call finishes with a reply
        // or an error before the loop gives up.
        QDBusPendingCall pending = client.asyncCall(call, 5000);
        test::waitUntil([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }
};

}  // namespace

TEST_F(NowPlaying, CommandsReachTheCallbacks) {
    ASSERT_TRUE(bus.isRunning());
    NowPlayingController controller;
    int toggles = 0, plays = 0, pauses = 0, nexts = 0, previouses = 0;
    std::vector<double> seeks;
    controller.onTogglePlayPause = [&] { ++toggles; };
    controller.onPlay = [&] { ++plays; };
    controller.onPause = [&] { ++pauses; };
    controller.onNext = [&] { ++nexts; };
    controller.onPrevious = [&] { ++previouses; };
    controller.onSeek = [&](double s) { seeks.push_back(s); };
    controller.registerCommands();
    controller.update(QStringLiteral("Big Buck Bunny"), false, 600, 12.5);
    ASSERT_EQ(service(), QStringLiteral("org.mpris.MediaPlayer2.rillow"));

    EXPECT_EQ(invoke(QStringLiteral("PlayPause")).type(), QDBusMessage::ReplyMessage);
    invoke(QStringLiteral("Play"));
    invoke(QStringLiteral("Pause"));
    // This Next counts nothing; only the Next sent after playlist commands are enabled reaches
    // onNext.
    invoke(QStringLiteral("Next"));  // disabled until a playlist plays
    EXPECT_EQ(property(QStringLiteral("CanGoNext")).toBool(), false);
    controller.setPlaylistCommandsEnabled(true);
    EXPECT_EQ(property(QStringLiteral("CanGoNext")).toBool(), true);
    invoke(QStringLiteral("Next"));
    invoke(QStringLiteral("Previous"));

    const QVariant track = metadata().value(QStringLiteral("mpris:trackid"));
    // SetPosition takes the current track id and a position in microseconds, so 90'000'000 seeks
    // to 90.0.
    invoke(QStringLiteral("SetPosition"), {track, qlonglong(90'000'000)});
    // A track id that is not current is ignored, so this call records no seek.
    invoke(QStringLiteral("SetPosition"),
           {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/stale"))), qlonglong(5'000'000)});
    invoke(QStringLiteral("Seek"), {qlonglong(-2'500'000)});  // relative to 12.5 s
    invoke(QStringLiteral("Stop"));                           // disabled: nothing happens

    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(nexts, 1);
    EXPECT_EQ(previouses, 1);
    // 90.0 comes from SetPosition and 10.0 from Seek (12.5 minus 2.5); the stale SetPosition and
    // Stop add nothing.
    EXPECT_EQ(seeks, std::vector<double>({90.0, 10.0}));

    // The wrong kind of event on the change-position command fails and changes nothing.
    EXPECT_EQ(MediaControlCenter::shared().dispatch(
                  {RemoteCommand::changePlaybackPosition, std::nullopt}),
              CommandStatus::commandFailed);
    // Still two seeks: the failed dispatch called no callback.
    EXPECT_EQ(seeks.size(), 2u);
}

TEST_F(NowPlaying, InformationFollowsUpdatesAndClear) {
    ASSERT_TRUE(bus.isRunning());
    NowPlayingController controller;
    controller.clear();  // before register: nothing
    // Updates reach the published information even before commands are registered.
    controller.update(QStringLiteral("Loading"), true, 0, 0);
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    EXPECT_FALSE(metadata().contains(QStringLiteral("mpris:length")))
        << "no duration while it is 0";
    // A paused update publishes a playback rate of 0; the playing update below gives 1.
    EXPECT_EQ(MediaControlCenter::shared().nowPlayingInfo()->playbackRate, 0.0);

    controller.registerCommands();
    controller.update(QStringLiteral("Film"), false, 5400.25, 61);
    const QVariantMap data = metadata();
    EXPECT_EQ(data.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Film"));
    // Durations in seconds become microseconds: 5400.25 s is 5,400,250,000.
    EXPECT_EQ(data.value(QStringLiteral("mpris:length")).toLongLong(), 5'400'250'000LL);
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    EXPECT_EQ(property(QStringLiteral("Position")).toLongLong(), 61'000'000LL);
    EXPECT_EQ(MediaControlCenter::shared().nowPlayingInfo()->playbackRate, 1.0);
    EXPECT_EQ(MediaControlCenter::shared().nowPlayingInfo()->mediaType, 2);

    // A second player that publishes later wins; clearing the first leaves it alone.
    NowPlayingController second;
    second.registerCommands();
    second.update(QStringLiteral("Other"), false, 10, 1);
    controller.clear();
    EXPECT_EQ(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Other"));
    // The second clear must be harmless: after it, the player reads as stopped with empty
    // metadata.
    second.clear();
    second.clear();
    EXPECT_EQ(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    EXPECT_TRUE(metadata().isEmpty());
    // With every controller cleared, no play command has a handler left.
    EXPECT_FALSE(MediaControlCenter::shared().hasTargets(RemoteCommand::play));
}

namespace {

// What a desktop shell hears: property changes of the player interface and position jumps.
class BusSignals : public QObject {
    Q_OBJECT

public:
    // Each entry is one PropertiesChanged payload for the player interface; Seeked positions go to
    // `seeks`, in microseconds.
    std::vector<QVariantMap> changes;
    std::vector<qlonglong> seeks;

    // Collects PlaybackStatus values in signal order, skipping changes that lack one.
    QStringList statuses() const {
        QStringList list;
        for (const QVariantMap& change : changes)
            if (change.contains(QStringLiteral("PlaybackStatus")))
                list << change.value(QStringLiteral("PlaybackStatus")).toString();
        return list;
    }
    QList<QVariantMap> metadata() const {
        QList<QVariantMap> list;
        for (const QVariantMap& change : changes) {
            if (!change.contains(QStringLiteral("Metadata"))) continue;
            QVariantMap map;
            // Metadata inside a change is still a D-Bus argument, so it is streamed into a map
            // here.
            change.value(QStringLiteral("Metadata")).value<QDBusArgument>() >> map;
            list << map;
        }
        return list;
    }

public Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList&) {
        // Other interfaces on the same path are ignored.
        if (interface == kPlayer) changes.push_back(changed);
    }
    void seeked(qlonglong position) { seeks.push_back(position); }
};

}  // namespace

TEST_F(NowPlaying, SignalsAnnounceChangesAndPositionJumps) {
    ASSERT_TRUE(bus.isRunning());
    NowPlayingController controller;
    controller.registerCommands();
    controller.update(QStringLiteral("Film"), false, 600, 10);
    BusSignals heard;
    ASSERT_TRUE(client.connect(service(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), &heard,
                               SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client.connect(service(), kPath, kPlayer, QStringLiteral("Seeked"), &heard,
                               SLOT(seeked(qlonglong))));
    // The match rules are sent without waiting; a round trip to the daemon has them in place.
    callAndWait(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));

    controller.update(QStringLiteral("Film"), false, 600, 11);   // on course: no jump
    controller.update(QStringLiteral("Film"), false, 600, 100);  // a seek
    controller.update(QStringLiteral("Film"), true, 600, 40);    // paused after a seek back
    controller.update(QStringLiteral("Film"), true, 600, 40);    // nothing new
    controller.update(QStringLiteral("Sequel"), false, 0, 0);    // a new file is no jump
    // Only the switch to Sequel changes metadata after the connection, so exactly one Metadata
    // change is awaited.
    ASSERT_TRUE(test::waitUntil([&] { return heard.metadata().size() == 1; }));
    // A wait that never succeeds just runs the loop for 200 more, so signals still in flight are
    // heard before the checks.
    test::waitUntil([] { return false; }, 200);

    // Seeked fires for the jump to 100 s and for the seek back to 40 s, but not for the steady
    // step from 10 to 11 or for the new file.
    EXPECT_EQ(heard.seeks, std::vector<qlonglong>({100'000'000, 40'000'000}));
    // Paused at 40 s, then Playing for Sequel; the repeated paused update sends no change.
    EXPECT_EQ(heard.statuses(), QStringList({QStringLiteral("Paused"), QStringLiteral("Playing")}));
    const QVariantMap sequel = heard.metadata().value(0);
    EXPECT_EQ(sequel.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Sequel"));
    // Sequel's duration of 0 leaves the length out.
    EXPECT_FALSE(sequel.contains(QStringLiteral("mpris:length")));
    controller.clear();
}

TEST(NowPlayingWithoutBus, IsASilentNoOp) {
    // Points the session bus at a path with no daemon, so the centre cannot register on any bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    NowPlayingController controller;
    int plays = 0;
    controller.onPlay = [&] { ++plays; };
    controller.registerCommands();
    controller.update(QStringLiteral("Film"), false, 10, 1);
    // Registration leaves the bus name empty when no bus is reachable.
    EXPECT_TRUE(MediaControlCenter::shared().busName().isEmpty());
    EXPECT_EQ(MediaControlCenter::shared().dispatch({RemoteCommand::play, std::nullopt}),
              CommandStatus::success);
    EXPECT_EQ(plays, 1) << "the in-process centre still works";
    controller.clear();
}

#include "NowPlayingTest.moc"
