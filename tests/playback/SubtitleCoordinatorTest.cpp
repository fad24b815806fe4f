// The subtitle coordinator end to end: real libmpv playing generated MKV files (drawn through a
// headless render context), a loopback catalog stand-in and a loopback subtitle addon serving
// candidates and files, the real stores in a temporary home.
#include "playback/MPVClient.h"
#include "playback/SubtitleCoordinator.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/OpenSubtitlesHash.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"
#include "subtitles/SubtitleTranscoder.h"
#include "tests/playback/GLRenderThread.h"
#include "tests/subtitles/ArchiveFixtures.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/FileTree.h"
#include "tests/support/Media.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <atomic>
#include <mutex>

namespace rillow {
namespace {

using test::TestResponse;
using test::waitUntil;

const QString kFileName = QStringLiteral("Test.Movie.2020.1080p.WEB-DL-GRP.mkv");
const QString kSameRelease = QStringLiteral("Test.Movie.2020.1080p.WEBRip-GRP");
// The download path for the English candidate; it serves both as the route that answers with the
// file and as the key for counting how often that file was fetched.
const char* kEnglishFile = "/files/en-1.srt";
const QString kSameReleaseNotice = QStringLiteral("English subtitles on — same release");
const QString kFailed = QStringLiteral("Couldn't load those subtitles.");

// A catalog answer with one movie, id tt7654321; the addon route below only answers under that id,
// so candidates reach the coordinator only after it resolves the file to this entry.
const char* kCatalog =
    R"({"metas":[{"id":"tt7654321","type":"movie","name":"Test Movie","releaseInfo":"2020"}]})";

// One cue shown from 0 to 4 s, the length of the generated clips; the trailing blank line ends the
// cue.
std::string srt(const std::string& line) {
    return "1\n00:00:00,000 --> 00:00:04,000\n" + line + "\n\n";
}

// "local-" plus the hex SHA-256 of the path's UTF-8 bytes; media() passes it as the scope, and the
// tests read the preference and subtitle stores back with the same value, so both sides must come
// from this one function.
QString scopeOf(const QString& path) {
    return QStringLiteral("local-") +
           QString::fromLatin1(
               QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// A 4-second clip with one audio track in the given language and, if asked, an embedded subtitle
// track; each test asserts the returned path is not empty before using it.
QString clip(const QString& audioLanguage, bool embeddedSubtitles) {
    test::ClipSpec spec;
    spec.seconds = 4;
    spec.audioLanguage = audioLanguage;
    spec.subtitles = embeddedSubtitles;
    return test::makeClip(spec);
}

// Every test gets a fresh temporary home, a loopback server, real stores and a coordinator; mpv
// and the render thread start only when a test calls startPlayer().
class SubtitleCoordinatorTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        // A prefix route, so any catalog search whose query starts with "Test" gets the catalog
        // answer.
        server.routePrefix("/catalog/movie/top/search=Test",
                           [](const test::TestRequest&) { return TestResponse::json(kCatalog); });
        // Two candidates. en-1 carries a language code and a release name that differs from
        // kFileName only in WEB-DL against WEBRip, and the first test expects it ranked confident
        // with a same-release notice. fr-1 carries a language name and another release. The base
        // URL is read when the request arrives.
        server.routePrefix("/addon/subtitles/movie/tt7654321", [this](const test::TestRequest&) {
            const std::string base = server.baseUrl().toStdString();
            return TestResponse::json(
                R"({"subtitles":[)"
                R"({"id":"en-1","url":")" +
                base + kEnglishFile + R"(","lang":"eng","releaseName":")" +
                kSameRelease.toStdString() +
                R"("},)"
                R"({"id":"fr-1","url":")" +
                base +
                R"(/files/fr-1.srt","lang":"French","releaseName":"Test.Movie.2020.720p.BluRay-OTHER"}]})");
        });
        server.route(kEnglishFile, TestResponse::text(srt("Hello there")));
        server.route("/files/fr-1.srt", TestResponse::text(srt("Bonjour")));
        // Set before the coordinator is made, so its catalog lookups reach the loopback server
        // rather than a real catalog.
        qputenv("RILLOW_CATALOG_URL", server.url(QStringLiteral("/")).toUtf8());

        settings = std::make_unique<SubtitleSettingsStore>();
        // Selects the loopback addon and names it "Test Subs"; without an addon the coordinator
        // has no candidates to rank.
        settings->setAddon(server.url(QStringLiteral("/addon")), QStringLiteral("Test Subs"));
        preferences = std::make_unique<TrackPreferenceStore>(
            home.path() + QStringLiteral("/t.json"), normalizedLanguage);
        // With English preferred, the tests expect Japanese audio to bring an English subtitle on
        // automatically and English audio to bring none.
        preferences->setPreferredSubtitleLanguage(QStringLiteral("en"));
        // The subtitle cache lives under the temporary home; the hostile-file test counts this
        // folder as one of the places writes may go.
        store = std::make_unique<SubtitleStore>(home.path() + QStringLiteral("/Subtitles"));
        makeCoordinator();
    }

    void TearDown() override {
        // The coordinator, which holds the client, is destroyed first; the render thread is
        // stopped before mpv is shut down, so nothing draws through a client that is going away.
        coordinator.reset();
        if (gl) gl->stop();
        if (client) client->shutdown();
    }

    void makeCoordinator() {
        // Each coordinator gets its own client, shared with it; startPlayer() later starts that
        // same client.
        client = std::make_shared<MPVClient>();
        coordinator =
            std::make_unique<SubtitleCoordinator>(client, *store, *settings, *preferences);
        coordinator->onTracksChanged = [this] { ++tracksChanged; };
        // Every notice change is recorded with the clock's reading; the connection uses the
        // coordinator as context, so it ends when the coordinator is destroyed.
        QObject::connect(coordinator.get(), &SubtitleCoordinator::noticeChanged, coordinator.get(),
                         [this] {
                             notices.append({coordinator->noticeText(), clock.elapsed()});
                         });
        // Started after the connection, so notice times count from the coordinator's creation.
        clock.start();
    }

    // Starts mpv; ("sid", "no") keeps mpv from choosing an embedded subtitle by itself.
    void startPlayer(bool mpvSelectsNothing = false) {
        // "ao" "null" plays the clips with no audio device.
        QList<std::pair<QString, QString>> options{{QStringLiteral("ao"), QStringLiteral("null")}};
        if (mpvSelectsNothing) options.append({QStringLiteral("sid"), QStringLiteral("no")});
        // The queued lambda can run after the coordinator is gone (for example in TearDown); the
        // QPointer turns null then and the call is skipped.
        QPointer<SubtitleCoordinator> target = coordinator.get();
        client->setOnEvent([this, target](uint32_t id, int) {
            // mpv's events arrive on its own thread; only the file-loaded event is passed on.
            if (id != MPV_EVENT_FILE_LOADED) return;
            // Like the player model: from mpv's queue to the main thread.
            QMetaObject::invokeMethod(
                target,
                [this, target] {
                    // Counted before the coordinator hears of it, so open() sees the load even
                    // when the coordinator pointer has turned null.
                    ++filesLoaded;
                    if (target) target->fileLoaded();
                },
                Qt::QueuedConnection);
        });
        client->start(options);
        // A 64×48 headless render context attached to the client, so mpv really draws frames, and
        // with them the subtitles, without a window.
        gl = std::make_unique<test::GLRenderThread>(64, 48);
        ASSERT_TRUE(gl->isValid()) << gl->error().toStdString();
        ASSERT_TRUE(gl->attach(*client));
    }

    SubtitleCoordinator::Media media(const QString& path) const {
        SubtitleCoordinator::Media m;
        m.scope = scopeOf(path);
        m.names = {kFileName, QStringLiteral("Movies")};
        // The real size on disk, which the addon request carries as videoSize.
        m.size = QFileInfo(path).size();
        // The coordinator fingerprints the file at this path; the first test expects that
        // fingerprint in the addon request.
        m.hashSource = SubtitleCoordinator::LocalFile{path};
        return m;
    }

    // What the player model does when a file starts.
    void open(const QString& path) {
        // Taken before begin(), so a second open() of the same path waits for a new load rather
        // than the previous one.
        const int before = filesLoaded;
        // The coordinator learns of the media before mpv is asked to load it, as a player would do
        // it; loadfile is asynchronous, so the file-loaded event always comes later.
        coordinator->begin(media(path));
        client->commandAsync({QStringLiteral("loadfile"), path, QStringLiteral("replace")});
        ASSERT_TRUE(waitUntil([&] { return filesLoaded > before; }));
    }

    void waitForLookup() {
        // Ready and unavailable are the two phases a finished lookup ends in; a stopped server
        // gives unavailable.
        ASSERT_TRUE(waitUntil([&] {
            return coordinator->phase() == SubtitleCoordinator::Phase::ready ||
                   coordinator->phase() == SubtitleCoordinator::Phase::unavailable;
        }));
    }

    std::vector<MPVTrack> subtitleTracks() const {
        std::vector<MPVTrack> subs;
        for (const MPVTrack& track : client->trackList())
            if (track.kind == MPVTrack::Kind::sub) subs.push_back(track);
        return subs;
    }
    std::vector<MPVTrack> externalTracks() const {
        std::vector<MPVTrack> external;
        for (const MPVTrack& track : subtitleTracks())
            if (track.isExternal) external.push_back(track);
        return external;
    }
    std::optional<MPVTrack> selectedSubtitle() const {
        for (const MPVTrack& track : subtitleTracks())
            if (track.selected) return track;
        return std::nullopt;
    }
    // On a missing id it records a non-fatal failure and returns a default entry that lives for
    // the whole run, so callers still get a valid reference.
    const Ranked& rankedEntry(const QString& id) const {
        for (const Ranked& entry : coordinator->ranked())
            if (entry.candidate.id == id) return entry;
        ADD_FAILURE() << "no ranked entry " << id.toStdString();
        static const Ranked none;
        return none;
    }
    // Lets queued work run (an automatic choice starts at once, so this only guards against
    // something arriving late).
    void settle(int ms = 400) {
        // A predicate that never holds makes waitUntil run the full ms while events are processed;
        // its result is ignored.
        waitUntil([] { return false; }, ms);
    }

    test::TestHttpServer server;
    std::unique_ptr<SubtitleSettingsStore> settings;
    std::unique_ptr<TrackPreferenceStore> preferences;
    std::unique_ptr<SubtitleStore> store;
    std::shared_ptr<MPVClient> client;
    std::unique_ptr<test::GLRenderThread> gl;
    // Declared last, so it would also be destroyed first if TearDown had not already reset it.
    std::unique_ptr<SubtitleCoordinator> coordinator;
    int filesLoaded = 0;
    int tracksChanged = 0;
    QElapsedTimer clock;
    QList<std::pair<QString, qint64>> notices;  // every notice change, with its time
};

TEST_F(SubtitleCoordinatorTest, JapaneseAudioLoadsTheConfidentEnglishSubtitleAndCachesIt) {
    const QString path = clip(QStringLiteral("jpn"), false);
    ASSERT_FALSE(path.isEmpty());
    startPlayer();
    open(path);
    waitForLookup();
    EXPECT_EQ(coordinator->phase(), SubtitleCoordinator::Phase::ready);
    // Both candidates are ranked: en-1 first and confident, fr-1 after it and not confident, since
    // French is not the preferred language.
    ASSERT_EQ(coordinator->ranked().size(), 2);
    EXPECT_EQ(coordinator->ranked()[0].candidate.id, QStringLiteral("en-1"));
    EXPECT_TRUE(coordinator->ranked()[0].isConfident);
    EXPECT_FALSE(coordinator->ranked()[1].isConfident);

    const SubtitleCandidate english = rankedEntry(QStringLiteral("en-1")).candidate;
    // Download and track addition are asynchronous, so the test waits until the candidate shows as
    // active in mpv's track list.
    ASSERT_TRUE(waitUntil([&] { return coordinator->isActive(english, client->trackList()); }));
    ASSERT_EQ(externalTracks().size(), 1u);
    const MPVTrack added = externalTracks()[0];
    EXPECT_TRUE(added.selected);
    // The title is the language name, " · ", and the release name; "eng" from the addon becomes
    // "en" on the track.
    EXPECT_EQ(added.title, QStringLiteral("English · ") + kSameRelease);
    EXPECT_EQ(added.lang, QStringLiteral("en"));
    EXPECT_FALSE(
        coordinator->isActive(rankedEntry(QStringLiteral("fr-1")).candidate, client->trackList()));
    EXPECT_GT(tracksChanged, 0);
    // Fetched exactly once: the automatic choice downloads the file a single time.
    EXPECT_EQ(server.requestCount(kEnglishFile), 1);
    // The automatic choice is not recorded as the viewer's.
    const auto selection = preferences->selection(scopeOf(path), 0);
    // The automatic pick leaves no online subtitle id in the preference store, so a later session
    // applies the rules again rather than replaying it as a choice.
    EXPECT_FALSE(selection && selection->onlineSubtitleID);

    // The notice shows for 3.5 s, then clears by itself.
    EXPECT_EQ(coordinator->noticeText(), kSameReleaseNotice);
    ASSERT_TRUE(waitUntil([&] { return !coordinator->notice(); }, 6000));
    // Exactly two changes: the notice appearing and the notice clearing.
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0].first, kSameReleaseNotice);
    const qint64 shown = notices[1].second - notices[0].second;
    // The time between the two recorded changes; 3450 leaves 50 ms below 3.5 s for timer
    // granularity.
    EXPECT_GE(shown, 3450);
    EXPECT_LE(shown, 4500) << "a busy machine may fire the timer late, not this late";

    // The addon was asked with the file's fingerprint, size and name.
    const std::optional<QString> fingerprint = OpenSubtitlesHash::fileHashNow(path);
    // The fingerprint is computed here on its own, from the clip on disk, so the request below can
    // be checked against it.
    ASSERT_TRUE(fingerprint) << "the clip is too small for a fingerprint";
    std::vector<std::string> asked;
    // Only addon requests are kept, so the catalog search and file downloads do not count; the
    // check below expects exactly one.
    for (const test::TestRequest& request : server.requests())
        if (request.path.starts_with("/addon/")) asked.push_back(request.path);
    EXPECT_EQ(asked, std::vector<std::string>{"/addon/subtitles/movie/tt7654321/videoHash=" +
                                              fingerprint->toStdString() + "&videoSize=" +
                                              std::to_string(QFileInfo(path).size()) +
                                              "&filename=" + kFileName.toStdString() + ".json"});

    // Cached: the next open brings it back into the track list without the network.
    const QList<StoredSubtitle> stored = store->entries(scopeOf(path), 0);
    ASSERT_EQ(stored.size(), 1);
    // The cached file's name is "0.en.srt", made from "0" and the normalized language.
    EXPECT_EQ(stored[0].fileName, QStringLiteral("0.en.srt"));
    // With the server gone the lookup fails and ends unavailable, yet the cached subtitle is still
    // added from the store.
    server.stop();
    coordinator->reset();
    open(path);
    waitForLookup();
    EXPECT_EQ(coordinator->phase(), SubtitleCoordinator::Phase::unavailable);
    ASSERT_TRUE(waitUntil([&] { return externalTracks().size() == 1; }));
    EXPECT_EQ(externalTracks()[0].title, QStringLiteral("English · ") + kSameRelease);
    // Same external file name as before: the cached file is reused, not written again.
    EXPECT_EQ(externalTracks()[0].externalFilename, added.externalFilename);
}

TEST_F(SubtitleCoordinatorTest, EnglishAudioWithEnglishPreferredSelectsNothing) {
    const QString path = clip(QStringLiteral("eng"), false);
    ASSERT_FALSE(path.isEmpty());
    startPlayer();
    open(path);
    waitForLookup();
    ASSERT_EQ(coordinator->phase(), SubtitleCoordinator::Phase::ready);
    // The automatic choice starts at once; settling only makes sure nothing shows up late.
    settle();
    EXPECT_TRUE(coordinator->downloading().isEmpty());
    EXPECT_TRUE(externalTracks().empty());
    EXPECT_FALSE(selectedSubtitle());
    EXPECT_EQ(server.requestCount(kEnglishFile), 0);
    EXPECT_FALSE(coordinator->notice());
}

TEST_F(SubtitleCoordinatorTest, EmbeddedEnglishTrackIsSelectedWithoutDownloading) {
    const QString path = clip(QStringLiteral("jpn"), true);
    ASSERT_FALSE(path.isEmpty());
    // With "sid" "no" mpv picks nothing by itself, so the selected track below shows the
    // coordinator's choice.
    startPlayer(/*mpvSelectsNothing=*/true);
    // mpv runs with "sid" "no": whatever is selected, the coordinator chose.
    open(path);
    ASSERT_TRUE(waitUntil([&] { return selectedSubtitle().has_value(); }));
    EXPECT_FALSE(selectedSubtitle()->isExternal);
    // The embedded track keeps mpv's "eng"; only added tracks carry the normalized code.
    EXPECT_EQ(selectedSubtitle()->lang, QStringLiteral("eng"));
    waitForLookup();
    EXPECT_EQ(coordinator->phase(), SubtitleCoordinator::Phase::ready);
    settle();
    EXPECT_TRUE(externalTracks().empty());
    EXPECT_TRUE(coordinator->downloading().isEmpty());
    EXPECT_EQ(server.requestCount(kEnglishFile), 0);
    EXPECT_GT(tracksChanged, 0);
}

TEST_F(SubtitleCoordinatorTest, AutomaticSelectionOffOnlyReselectsTheViewersChoice) {
    // Automatic selection off: Japanese audio with English preferred now brings no subtitle.
    settings->setAutoSelect(false);
    const QString path = clip(QStringLiteral("jpn"), false);
    ASSERT_FALSE(path.isEmpty());
    startPlayer();
    open(path);
    waitForLookup();
    ASSERT_EQ(coordinator->phase(), SubtitleCoordinator::Phase::ready);
    settle();
    EXPECT_TRUE(externalTracks().empty());
    EXPECT_EQ(server.requestCount(kEnglishFile), 0);

    // The viewer chose the French subtitle for this file in an earlier session.
    preferences->setOnlineSubtitle(QStringLiteral("fr-1"), scopeOf(path), 0);
    coordinator->reset();
    open(path);
    // mpv may load the file before the lookup answers; the entry exists from then on.
    waitForLookup();
    ASSERT_TRUE(waitUntil([&] {
        return coordinator->isActive(rankedEntry(QStringLiteral("fr-1")).candidate,
                                     client->trackList());
    }));
    EXPECT_EQ(externalTracks().size(), 1u);
    // The addon's "French" becomes "fr" on the added track.
    EXPECT_EQ(externalTracks()[0].lang, QStringLiteral("fr"));
    // Only the chosen file is fetched; the confident English candidate is left alone because
    // automatic selection is off.
    EXPECT_EQ(server.requestCount("/files/fr-1.srt"), 1);
    EXPECT_EQ(server.requestCount(kEnglishFile), 0);
    EXPECT_FALSE(coordinator->notice()) << "a restored choice shows no notice";

    // Next time it comes from the cache, selected at once, without the network.
    server.stop();
    coordinator->reset();
    open(path);
    // Waits on the track rather than the lookup: the cached choice is added before the lookup can
    // fail.
    ASSERT_TRUE(waitUntil([&] { return externalTracks().size() == 1; }));
    EXPECT_TRUE(externalTracks()[0].selected);
    EXPECT_EQ(externalTracks()[0].lang, QStringLiteral("fr"));
    waitForLookup();
    EXPECT_EQ(coordinator->phase(), SubtitleCoordinator::Phase::unavailable);
    settle();
    EXPECT_EQ(externalTracks().size(), 1u);
}

TEST_F(SubtitleCoordinatorTest, OpeningAnotherFileDropsARunningDownload) {
    TestResponse slow = TestResponse::text(srt("Late"));
    // The English file answers 1.5 s late, leaving a download running when the next file is
    // opened.
    slow.delayMs = 1500;
    server.route(kEnglishFile, slow);
    const QString first = clip(QStringLiteral("jpn"), false);
    const QString second = clip(QStringLiteral("eng"), false);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    startPlayer();
    open(first);
    // The Japanese clip starts the automatic English download; the test waits until the request
    // has reached the server.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount(kEnglishFile) == 1; }));
    ASSERT_TRUE(coordinator->downloading().contains(QStringLiteral("en-1")));

    open(second);
    // Checked right after the second file has loaded: the running download is already gone from
    // the list.
    EXPECT_TRUE(coordinator->downloading().isEmpty());
    waitForLookup();
    // 2500 ms is well past the 1500 ms delay, so the late answer has arrived by now.
    settle(2500);  // well past the delayed answer
    EXPECT_TRUE(externalTracks().empty());
    // The text after << is only printed when the check fails.
    EXPECT_TRUE(store->entries(scopeOf(first), 0).isEmpty()) << "the late result was saved";
    EXPECT_TRUE(coordinator->failed().isEmpty());
    EXPECT_FALSE(coordinator->notice());
}

TEST_F(SubtitleCoordinatorTest, ViewerChoiceFailsRetriesAndIsOnlyReselectedOnceAdded) {
    // Atomic because the server answers on another thread while the test flips it.
    std::atomic<bool> broken{true};
    server.route(kEnglishFile, [&broken](const test::TestRequest&) {
        return broken ? TestResponse::withStatus(500) : TestResponse::text(srt("Hello"));
    });
    const QString path = clip(QStringLiteral("eng"), false);  // nothing chosen automatically
    ASSERT_FALSE(path.isEmpty());
    startPlayer();
    open(path);
    waitForLookup();
    // A copy, not a reference, since ranked() may be rebuilt between calls.
    const Ranked english = rankedEntry(QStringLiteral("en-1"));

    // English audio means nothing is chosen automatically, so this download is the viewer's.
    coordinator->choose(english);
    EXPECT_EQ(coordinator->noticeText(), QStringLiteral("Loading English subtitles…"));
    EXPECT_TRUE(coordinator->downloading().contains(QStringLiteral("en-1")));
    ASSERT_TRUE(waitUntil([&] { return coordinator->failed().contains(QStringLiteral("en-1")); }));
    EXPECT_EQ(coordinator->noticeText(), kFailed);
    EXPECT_TRUE(coordinator->downloading().isEmpty());
    EXPECT_TRUE(externalTracks().empty());
    const auto chosen = preferences->selection(scopeOf(path), 0);
    ASSERT_TRUE(chosen);
    // The choice is stored when it is made, even though the download failed.
    EXPECT_EQ(chosen->onlineSubtitleID, QStringLiteral("en-1"));
    // Choosing an English subtitle keeps English as the preferred language.
    EXPECT_EQ(preferences->preferredSubtitleLanguage(), QStringLiteral("en"));

    broken = false;
    coordinator->choose(english);
    EXPECT_FALSE(coordinator->failed().contains(QStringLiteral("en-1")))
        << "a retry clears the mark";
    EXPECT_EQ(coordinator->noticeText(), QStringLiteral("Loading English subtitles…"));
    ASSERT_TRUE(
        waitUntil([&] { return coordinator->isActive(english.candidate, client->trackList()); }));
    EXPECT_EQ(externalTracks().size(), 1u);
    EXPECT_FALSE(coordinator->notice()) << "the loading notice is cleared";
    EXPECT_EQ(server.requestCount(kEnglishFile), 2);

    // Switched off in mpv, then chosen again: selected with "set sid", not added a second time.
    client->command({QStringLiteral("set"), QStringLiteral("sid"), QStringLiteral("no")});
    ASSERT_FALSE(coordinator->isActive(english.candidate, client->trackList()));
    coordinator->choose(english);
    // The track is already in mpv, so choosing it again starts no download.
    EXPECT_TRUE(coordinator->downloading().isEmpty());
    ASSERT_TRUE(
        waitUntil([&] { return coordinator->isActive(english.candidate, client->trackList()); }));
    settle();
    EXPECT_EQ(externalTracks().size(), 1u);
    // Still two fetches and one external track: the existing track was selected again.
    EXPECT_EQ(server.requestCount(kEnglishFile), 2);
}

// Hostile subtitle files from the addon, each chosen by the viewer: bombs, damaged or locked
// archives end as a failed candidate; a path in a member's name never becomes a file; an override
// nested 50 000 deep is cut before mpv sees it; 100 000 cues load, and when they are all shown
// at once only as many as the renderer can lay out reach it. Each case's time is printed.
TEST_F(SubtitleCoordinatorTest, HostileFilesFailOrLoadWithinBounds) {
    // 30 MiB of spaces compress to a few kilobytes, so the archive stays small while its inflated
    // size goes past the cap.
    const QByteArray blanks(30 * 1024 * 1024, ' ');  // past the inflate cap, a few kB packed
    const QByteArray plain = QByteArray::fromStdString(srt("Bonjour"));
    test::ZipMember locked{"locked.srt", plain};
    locked.encrypted = true;
    test::ZipMember wrongCrc{"a.srt", plain};
    // A CRC-32 that does not match the content, so the member counts as damaged.
    wrongCrc.crc = 0x12345678;
    // A valid ASS header and one dialogue line whose override block opens here; the loops fill it
    // with 50 000 "\t(" and 50 000 ")".
    QByteArray nested =
        "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, "
        "Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: 0,"
        "0:00:00.00,0:00:04.00,Default,,0,0,0,,{";
    for (int i = 0; i < 50'000; ++i) nested += "\\t(";
    nested += QByteArray(50'000, ')') + "}Bonjour\n";
    // 100 000 cues of 100 ms each: 100 000 × 100 ms = 10 000 s = 2:46:40.
    QByteArray cues;  // a tenth of a second each, 2:46:40 in all
    for (int i = 0; i < 100'000; ++i) {
        const QTime start = QTime(0, 0).addMSecs(i * 100);
        cues += QByteArray::number(i + 1) + "\n" +
                start.toString(QStringLiteral("HH:mm:ss,zzz")).toLatin1() + " --> " +
                start.addMSecs(100).toString(QStringLiteral("HH:mm:ss,zzz")).toLatin1() + "\nc" +
                QByteArray::number(i) + "\n\n";
    }
    // 100 000 cues all timed 0–4 s, so all are due at once.
    QByteArray together;  // all shown for the same four seconds
    for (int i = 0; i < 100'000; ++i)
        together += QByteArray::number(i + 1) + "\n00:00:00,000 --> 00:00:04,000\nc" +
                    QByteArray::number(i) + "\n\n";
    struct Case {
        const char* name;
        QByteArray body;
        // True when the file must end as an active track, false when it must end as a failed
        // candidate.
        bool loads;
    };
    // Five cases load: the two unsafe member names, the deep override and both cue files; the
    // other five fail.
    const std::vector<Case> cases = {
        {"gzip bomb", test::gzip(blanks), false},
        {"zip bomb", test::zip({{"bomb.srt", blanks}}), false},
        {"zip member named ../../..",
         test::zip({{"../../../../../../../tmp/rillow-up.srt", plain}}), true},
        {"zip member with an absolute name", test::zip({{"/tmp/rillow-absolute.srt", plain}}),
         true},
        {"zip of an encrypted member", test::zip({locked}), false},
        {"zip of a 0-byte member", test::zip({{"empty.srt", {}}}), false},
        {"zip member with a wrong CRC-32", test::zip({wrongCrc}), false},
        {"ASS override nested 50 000 deep", nested, true},
        {"100 000 cues", cues, true},
        {"100 000 cues at once", together, true},
    };
    // Serves each case as candidate h0…h9 in French, so none matches the preferred English and
    // nothing is chosen automatically.
    server.routePrefix("/addon/subtitles/movie/tt7654321", [&](const test::TestRequest&) {
        std::string list;
        for (size_t i = 0; i < cases.size(); ++i)
            list += std::string(i ? "," : "") + R"({"id":"h)" + std::to_string(i) + R"(","url":")" +
                    server.baseUrl().toStdString() + "/hostile/" + std::to_string(i) +
                    R"(.srt","lang":"fre"})";
        return TestResponse::json(R"({"subtitles":[)" + list + "]}");
    });
    for (size_t i = 0; i < cases.size(); ++i)
        server.route("/hostile/" + std::to_string(i) + ".srt",
                     TestResponse::text(cases[i].body.toStdString(), "application/octet-stream"));

    const QString path = clip(QStringLiteral("eng"), false);  // nothing chosen automatically
    ASSERT_FALSE(path.isEmpty());
    startPlayer();
    open(path);
    waitForLookup();
    // A snapshot of the home folder before any choice; only files written after it are checked
    // below.
    const test::FileTree before = test::FileTree::scan(home.path());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Ranked entry = rankedEntry(QStringLiteral("h%1").arg(i));
        QElapsedTimer timer;
        timer.start();
        coordinator->choose(entry);
        // Each case ends when it is either failed or active; 60 s allows for the large ones.
        ASSERT_TRUE(waitUntil(
            [&] {
                return coordinator->failed().contains(entry.candidate.id) ||
                       coordinator->isActive(entry.candidate, client->trackList());
            },
            60'000));
        // Prints each case's time from choice to result.
        std::printf("  %-36s %6lld ms\n", c.name, static_cast<long long>(timer.elapsed()));
        EXPECT_EQ(coordinator->isActive(entry.candidate, client->trackList()), c.loads);
        EXPECT_EQ(coordinator->failed().contains(entry.candidate.id), !c.loads);
    }
    // One external track per case that loads.
    EXPECT_EQ(externalTracks().size(), 5u);
    // Only the cache and the stores were written, and no cached file holds more nesting than mpv
    // is given.
    const QString cache = home.path() + QStringLiteral("/Subtitles");
    const QStringList written = test::FileTree::scan(home.path()).writtenSince(before);
    // Any write outside the subtitle cache, the home's .cache and the app's config folder counts
    // as stray.
    QStringList stray =
        test::FileTree::outside(written, {cache, home.path() + QStringLiteral("/.cache"),
                                          home.configHome() + QStringLiteral("/Rillow")});
    // The track preference file sits directly in the home and is written by each choice, so it is
    // allowed.
    stray.removeAll(home.path() + QStringLiteral("/t.json"));  // the track preferences
    EXPECT_EQ(stray, QStringList{});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/rillow-up.srt")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/rillow-absolute.srt")));
    // Every file written since the snapshot, including cached subtitles, may hold at most
    // kMaxOverrideDepth "\t(" openers, so the 50 000-deep override was cut before it was saved.
    for (const QString& file : written) {
        QFile cached(file);
        ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
        EXPECT_LE(cached.readAll().count("\\t("), SubtitleTranscoder::kMaxOverrideDepth)
            << file.toStdString();
    }
}

TEST(SubtitleCoordinatorTitles, LongTitlesAreShortenedInTheMiddle) {
    // At exactly 48 characters a title is returned unchanged.
    const QString exact(48, QLatin1Char('a'));
    EXPECT_EQ(SubtitleCoordinator::shortenedTitle(exact), exact);
    const QString name =
        QStringLiteral("The.Very.Long.Movie.Name.2020.2160p.UHD.BluRay.REMUX-GROUP");
    const QString shortened = SubtitleCoordinator::shortenedTitle(name);
    // The 58-character name becomes its first 32 characters, an ellipsis and its last 15: 32 + 1 +
    // 15 = 48.
    EXPECT_EQ(shortened, name.left(32) + QChar(0x2026) + name.right(15));
    EXPECT_EQ(shortened.size(), 48);

    SubtitleCandidate hash;
    hash.language = QStringLiteral("pt-BR");
    // A hash match gives the "matches this file" notice, and the track title ends with the
    // shortened release name.
    hash.isHashMatch = true;
    hash.releaseName = name;
    EXPECT_TRUE(
        SubtitleCoordinator::automaticNotice(hash).endsWith(u" subtitles on — matches this file"));
    EXPECT_TRUE(SubtitleCoordinator::trackTitle(hash).endsWith(QStringLiteral(" · ") + shortened));
}

}  // namespace
}  // namespace rillow
