// The update check against a loopback release feed, and the version order it relies on.
#include "platform/SoftwareUpdater.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTcpServer>

using namespace rillow;
using test::TestHttpServer;
using test::TestResponse;
using Outcome = UpdateCheckResult::Outcome;

TEST(DottedVersion, OrdersVersionsByValue) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of compare(a, b)
    };
    // Each row holds for both orders of the pair. Pre-release words compare without regard to
    // case, and components longer than 64 bits must still order by value.
    const Case cases[] = {
        {"0.1.0", "0.1.0", 0},
        {"0.1", "0.1.0", 0},     // missing components are zeros
        {"v1.2.3", "1.2.3", 0},  // a leading "v" is decoration
        {"1.2.3+build.7", "1.2.3", 0},
        {"0.1.0", "0.2.0", -1},
        {"0.9.0", "0.10.0", -1},  // by value, not as text
        {"1.10", "1.9.9", 1},
        {"2", "1.99.99", 1},
        {"1.0.0", "1.0.0.1", -1},
        {"1.007", "1.7", 0},          // leading zeros
        {"1.2.3-rc.1", "1.2.3", -1},  // a pre-release comes before its release
        {"1.2.3~rc1", "1.2.3", -1},
        {"1.2.3-rc.1", "1.2.2", 1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numbers before words
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta", "1.0.0-RC", -1},
        {"1.0.0-rc.1", "1.0.0-RC.1", 0},
        {"99999999999999999999.0", "99999999999999999998.9", 1},  // beyond 64 bits
    };
    for (const Case& c : cases) {
        const auto a = DottedVersion::parse(QString::fromUtf8(c.a));
        const auto b = DottedVersion::parse(QString::fromUtf8(c.b));
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        const int forward = a->compare(*b);
        // Folds any result to its sign, e.g. a compare of -7 becomes -1, so only the sign is
        // tested.
        EXPECT_EQ((forward > 0) - (forward < 0), c.order) << c.a << " vs " << c.b;
        const int backward = b->compare(*a);
        // The reverse comparison must give the opposite sign.
        EXPECT_EQ((backward > 0) - (backward < 0), -c.order) << c.b << " vs " << c.a;
    }
    // Each must fail to parse: empty text, a bare v, empty components, non-digits, a dangling or
    // empty pre-release part, a disallowed character, a comma separator.
    for (const char* bad :
         {"", "v", "1..2", "1.2.", ".1", "1.x", "one", "1.2-", "1.2-rc..1", "1.2-rc!1", "1,2"})
        EXPECT_FALSE(DottedVersion::parse(QString::fromUtf8(bad))) << bad;
}

namespace {

// Each test gets its own TestHttpServer; SoftwareUpdater takes its feed address from UserDefaults,
// so configure must run before an updater is built.
class UpdaterTest : public test::TempHomeTest {
protected:
    // A feed that points at a port nobody listens on.
    static QString closedAddress() {
        QTcpServer probe;
        // Port 0 picks a free port; closing the probe leaves it unused, so the feed request is
        // refused.
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(port);
    }

    void configure(const QString& address) {
        // An updater built after this call starts with this address, which the restart check at
        // the end relies on.
        UserDefaults::standard().setString(SoftwareUpdater::feedAddressKey, address);
    }

    // Runs one check through the updater and gives its result.
    UpdateCheckResult runCheck(SoftwareUpdater& updater) {
        // Created before the check starts, so a checkFinished emitted at any point is counted.
        QSignalSpy finished(&updater, &SoftwareUpdater::checkFinished);
        EXPECT_TRUE(updater.canCheckForUpdates());
        updater.checkForUpdates();
        EXPECT_TRUE(updater.checking());
        EXPECT_FALSE(updater.canCheckForUpdates());  // no second check while one runs
        // Waits up to 20 seconds for exactly one checkFinished.
        EXPECT_TRUE(test::waitUntil([&] { return finished.count() == 1; }, 20'000));
        EXPECT_FALSE(updater.checking());
        // A missing result becomes a default UpdateCheckResult, so the outcome assertions fail
        // instead of reading nothing.
        return updater.result().value_or(UpdateCheckResult{});
    }

    TestHttpServer server;
};

}  // namespace

TEST_F(UpdaterTest, FeedsAnswerNewerEqualOrFail) {
    // The notes carry surrounding spaces, which must be trimmed when read back.
    const std::string release =
        R"({"version":"0.2.0","address":"https://rillow.example/releases/0.2.0",)"
        R"("notes":"  Faster start. "})";
    server.route("/newer.json", TestResponse::json(release));
    server.route(
        "/pre.json",
        TestResponse::json(R"({"version":"0.1.0-rc.2","address":"https://rillow.example/"})"));
    server.route("/equal.json",
                 TestResponse::json(R"({"version":"v0.1","address":"https://rillow.example/"})"));
    server.route("/older.json",
                 TestResponse::json(R"({"version":"0.0.9","address":"https://rillow.example/"})"));
    server.route("/garbage.json", TestResponse::json("<html>not json</html>"));
    server.route("/no-version.json",
                 TestResponse::json(R"({"address":"https://rillow.example/"})"));
    server.route("/bad-version.json",
                 TestResponse::json(R"({"version":"latest","address":"https://rillow.example/"})"));
    server.route("/bad-address.json",
                 TestResponse::json(R"({"version":"0.3.0","address":"file:///etc/passwd"})"));
    server.route("/bad-notes.json",
                 TestResponse::json(R"({"version":"0.3.0","address":"https://r.example/",)"
                                    R"("notes":["a"]})"));
    // Four times kMaxReleaseFeedBytes of generated body, so the feed size limit trips while
    // reading.
    TestResponse huge = TestResponse::json({});
    huge.generatedBodyBytes = 4 * kMaxReleaseFeedBytes;
    server.route("/huge.json", huge);
    // A valid release body behind a 404 still counts as unreachable: the status alone decides.
    server.route("/gone.json", TestResponse::withStatus(404, release));

    struct Case {
        QString address;
        Outcome outcome;
        QString message;
    };
    // The installed version is 0.1.0 in every case, so 0.1.0-rc.2 and 0.0.9 are older and v0.1 is
    // equal; all three give upToDate with a message naming 0.1.0, not the feed's version.
    const Case cases[] = {
        {server.url("/newer.json"), Outcome::updateAvailable, "Rillow 0.2.0 is available."},
        {server.url("/pre.json"), Outcome::upToDate,
         "You're up to date: Rillow 0.1.0 is the latest version."},
        {server.url("/equal.json"), Outcome::upToDate,
         "You're up to date: Rillow 0.1.0 is the latest version."},
        {server.url("/older.json"), Outcome::upToDate,
         "You're up to date: Rillow 0.1.0 is the latest version."},
        {server.url("/garbage.json"), Outcome::malformed,
         "The update server's answer couldn't be read."},
        {server.url("/no-version.json"), Outcome::malformed, {}},
        {server.url("/bad-version.json"), Outcome::malformed, {}},
        {server.url("/bad-address.json"), Outcome::malformed, {}},
        {server.url("/bad-notes.json"), Outcome::malformed, {}},
        {server.url("/huge.json"), Outcome::tooLarge, {}},
        {server.url("/gone.json"), Outcome::unreachable, {}},
        {closedAddress(), Outcome::unreachable,
         "Couldn't reach the update server. Check your connection and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        configure(c.address);
        // A fresh updater per case, so no state from the previous check carries over.
        SoftwareUpdater updater(nullptr, QStringLiteral("0.1.0"));
        const UpdateCheckResult result = runCheck(updater);
        EXPECT_EQ(result.outcome, c.outcome);
        // Rows with an empty message check only the outcome.
        if (!c.message.isEmpty()) {
            EXPECT_EQ(updater.resultMessage(), c.message);
        }
        EXPECT_EQ(updater.updateAvailable(), c.outcome == Outcome::updateAvailable);
        EXPECT_TRUE(updater.canCheckForUpdates());  // possible again once it ended
    }

    // One more check, for the release details the table does not cover.
    configure(server.url("/newer.json"));
    SoftwareUpdater updater(nullptr, QStringLiteral("0.1.0"));
    runCheck(updater);
    EXPECT_EQ(updater.releaseAddress(), QUrl("https://rillow.example/releases/0.2.0"));
    EXPECT_EQ(updater.releaseNotes(), "Faster start.");
}

// Checking is possible only with a usable address, with network, and while no check runs.
TEST_F(UpdaterTest, CanCheckFollowsAddressNetworkAndRunningCheck) {
    NetworkReachability network;
    ASSERT_TRUE(network.online());  // loopback mode needs no network

    // Built with the reachability object and nothing configured in UserDefaults.
    SoftwareUpdater unset(&network);
    EXPECT_EQ(unset.feedAddress(), QString());  // built without a feed: nothing to check
    EXPECT_FALSE(unset.canCheckForUpdates());
    // Asking while it cannot check starts nothing.
    unset.checkForUpdates();
    EXPECT_FALSE(unset.checking());

    TestResponse stalled;
    stalled.stall = true;
    server.route("/stalled.json", stalled);
    SoftwareUpdater updater(&network);
    QSignalSpy changes(&updater, &SoftwareUpdater::canCheckForUpdatesChanged);
    struct Step {
        std::function<void()> act;
        bool canCheck;
    };
    // Each step acts, then gives the expected canCheck: an unparsable address and a non-web scheme
    // both leave it false, and going offline blocks even a good address.
    const Step steps[] = {
        {[&] { updater.setFeedAddress(QStringLiteral("  not an address ")); }, false},
        {[&] { updater.setFeedAddress(QStringLiteral("ftp://127.0.0.1/feed.json")); }, false},
        {[&] { updater.setFeedAddress(server.url("/stalled.json")); }, true},
        {[&] { network.setOnline(false); }, false},
        {[&] { updater.checkForUpdates(); }, false},  // offline: nothing starts
        {[&] { network.setOnline(true); }, true},
        {[&] {
             updater.checkForUpdates();  // running
             // Waits until the server sees the request, so the check is really in flight before
             // the next steps.
             ASSERT_TRUE(
                 test::waitUntil([&] { return server.requestCount("/stalled.json") == 1; }));
         },
         false},
        {[&] { network.setOnline(false); }, false},
        {[&] { network.setOnline(true); }, false},  // still running
        {[&] {
             QSignalSpy finished(&updater, &SoftwareUpdater::checkFinished);
             updater.cancel();
             ASSERT_TRUE(test::waitUntil([&] { return finished.count() == 1; }));
         },
         true},
        {[&] { updater.setFeedAddress({}); }, false},
    };
    // previous starts false because the updater begins with no address; the table's values false,
    // false, true, false, false, true, false, false, false, true, false flip six times, so six
    // signals are expected in all.
    int expectedSignals = 0;
    bool previous = false;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].act();
        EXPECT_EQ(updater.canCheckForUpdates(), steps[i].canCheck);
        if (steps[i].canCheck != previous) ++expectedSignals;
        previous = steps[i].canCheck;
        EXPECT_EQ(changes.count(), expectedSignals);  // notified on change only
    }
    // The cancel step leaves a cancelled result behind.
    EXPECT_EQ(updater.result()->outcome, Outcome::cancelled);
    // Clearing the address removes the key rather than storing an empty value.
    EXPECT_FALSE(UserDefaults::standard().contains(SoftwareUpdater::feedAddressKey));
    // The offline attempt sent nothing; only the running check reached the server.
    EXPECT_EQ(server.requestCount("/stalled.json"), 1);

    // The address survives a restart.
    updater.setFeedAddress(server.url("/x.json"));
    // A new updater reads back the address saved by setFeedAddress.
    EXPECT_EQ(SoftwareUpdater(&network).feedAddress(), server.url("/x.json"));
}
