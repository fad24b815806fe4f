// Hostile input through the real entry points: the headless player executable handed damaged and
// malicious .torrent files and magnet links, and the search service fed hostile feeds and JSON by
// loopback servers. Every case ends with a clear error value or an empty result, within its time
// bound and with a bounded peak memory, and writes no file outside Rillow's own folders.
//
// Each case prints its time and peak memory; the largest of them are printed at the end.
#include "app/PlayerSession.h"
#include "search/TorrentSearchService.h"
#include "tests/app/HeadlessProcess.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/FileTree.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

namespace rillow {
namespace {

using test::FileTree;
using test::HeadlessProcess;
using test::TestResponse;
using test::waitUntil;

// Far above what any case needs (the largest stays below a few hundred MB), far below what a
// bomb or an unbounded parse would take.
constexpr long kMaxPeakKiB = 1024 * 1024;

// Returns the peak resident size from getrusage, which Linux gives in KiB. `who` chooses the test
// process itself (RUSAGE_SELF) or its waited-for children. `usage` starts zeroed, so a failed call
// yields 0.
long peakKiB(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Running maxima over the cases of one test, printed when it ends. In-process cases report the
// test process's peak so far.
struct Figures {
    // Name of the case with the largest time so far. A tie keeps the earlier case, because `add`
    // compares with a strict greater-than.
    QString slowest;
    qint64 slowestMs = 0;
    long peak = 0;

    // Prints one row per case and updates both maxima. MiB are truncated, so 1500 KiB prints as 1
    // MiB.
    void add(const QString& name, qint64 ms, long kib) {
        std::printf("  %-40s %6lld ms  peak %ld MiB\n", qPrintable(name),
                    static_cast<long long>(ms), kib / 1024);
        if (ms > slowestMs) {
            slowestMs = ms;
            slowest = name;
        }
        peak = std::max(peak, kib);
    }
    // Runs when the test body returns, also when an ASSERT ends it early, so the summary covers
    // every case that finished.
    ~Figures() {
        std::printf("slowest case: %s, %lld ms; largest peak memory: %ld MiB\n",
                    qPrintable(slowest), static_cast<long long>(slowestMs), peak / 1024);
    }
};

// ---- .torrent files --------------------------------------------------------------------------

lt::entry singleFile(const std::string& name, std::int64_t length, std::int64_t pieceLength,
                     std::int64_t pieces) {
    // The "pieces" string holds 20 bytes per piece, one SHA-1 hash each, all set to 0x11; for 600
    // 000 pieces that is 12 000 000 bytes. Length, piece length and piece count are taken
    // separately, so a case can make them disagree.
    lt::entry info(lt::entry::dictionary_t);
    info["name"] = name;
    info["length"] = length;
    info["piece length"] = pieceLength;
    info["pieces"] = std::string(static_cast<size_t>(pieces) * 20, '\x11');
    return info;
}

// A multi-file torrent: `files` as (path elements, length), with a playable file of 1 MB last so
// that the player has something to open.
lt::entry multiFile(const std::string& name,
                    const std::vector<std::pair<lt::entry::list_type, std::int64_t>>& files) {
    // The piece length is fixed at 16384, and "pieces" is sized from the running total of every
    // file's length, the appended film.mkv included.
    lt::entry info(lt::entry::dictionary_t);
    info["name"] = name;
    info["piece length"] = 16384;
    lt::entry::list_type list;
    std::int64_t total = 0;
    auto add = [&](lt::entry::list_type path, std::int64_t length) {
        lt::entry file(lt::entry::dictionary_t);
        file["path"] = std::move(path);
        file["length"] = length;
        list.push_back(std::move(file));
        total += length;
    };
    for (const auto& [path, length] : files) add(path, length);
    // Appended after the caller's files, so it is always the last entry in "files".
    add({lt::entry("film.mkv")}, 1 << 20);
    info["files"] = std::move(list);
    // Rounds the piece count up. With only film.mkv, 1 048 576 bytes give 64 pieces and 1280 bytes
    // of hashes; add a 4096-byte file and (1 052 672 + 16383) / 16384 gives 65 pieces.
    info["pieces"] = std::string(static_cast<size_t>((total + 16383) / 16384) * 20, '\x22');
    return info;
}

// Each element becomes one string entry as written, so "", ".." and "/etc" reach the torrent
// unchanged.
lt::entry::list_type path(std::initializer_list<const char*> parts) {
    lt::entry::list_type list;
    for (const char* part : parts) list.emplace_back(std::string(part));
    return list;
}

// The outer dictionary holds only "info", with no tracker. The result is the bencoded bytes, ready
// to write as a .torrent file.
QByteArray torrentOf(lt::entry info) {
    lt::entry torrent(lt::entry::dictionary_t);
    torrent["info"] = std::move(info);
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), torrent);
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// ---- the headless player ---------------------------------------------------------------------

enum class Outcome {
    // The exact text on the error output is compared with `HeadlessCase::message`, after trimming.
    refused,  // exit status 1 with the message on the error output, nothing added
    accepted  // plays (waits for peers); SIGTERM then stops it in order
};

// One row of the player table: how to produce the argument, and what the player must do with it.
struct HeadlessCase {
    QString name;
    // Receives the inputs folder and returns the single command-line argument for the player.
    std::function<QString(const QString& inputs)> input;  // the argument (may write a file)
    Outcome outcome;
    QString message;  // for `refused`
};

// Uses EXPECT rather than ASSERT, so a failed write is reported but the case still runs with the
// returned path.
QString writeInput(const QString& inputs, const QString& name, const QByteArray& bytes) {
    const QString file = inputs + QLatin1Char('/') + name;
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    EXPECT_EQ(out.write(bytes), bytes.size());
    return file;
}

// Builds the bytes only when the case runs. The 100 MB input therefore exists only for its own
// case, and only after the library has been cleared.
std::function<QString(const QString&)> torrentFile(const QString& name,
                                                   std::function<QByteArray()> make) {
    return [name, make](const QString& inputs) { return writeInput(inputs, name, make()); };
}

// The argument goes to the player as it is, and nothing is written.
std::function<QString(const QString&)> text(const QString& argument) {
    return [argument](const QString&) { return argument; };
}

// Forty hex digits; the magnet cases below chop or extend it by one to get 39 and 41.
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

QString magnet(const QString& rest) {
    return QStringLiteral("magnet:?xt=urn:btih:") + kHash + rest;
}

// Each test gets a temporary home from TempHomeTest; every path below is under `home`.
class HostileInputTest : public test::TempHomeTest {
protected:
    QString rillowData() const { return home.dataHome() + QStringLiteral("/Rillow"); }
    // Rillow's own folders; and the platform cache folder, where system libraries keep theirs
    // (Mesa's shader cache).
    QStringList allowedFolders() const {
        // The only places a case may write. The inputs folder is added separately by the player
        // test.
        return {
            rillowData() + QStringLiteral("/Downloads"), rillowData() + QStringLiteral("/State"),
            rillowData() + QStringLiteral("/Subtitles"),
            home.configHome() + QStringLiteral("/Rillow"), home.path() + QStringLiteral("/.cache")};
    }
    // Every symbolic link in the downloads folder points inside it.
    QStringList linksLeavingDownloads() const {
        // canonicalPath is empty when Downloads does not exist, for example after a refusal, and
        // then there is nothing to check.
        const QString downloads = QDir(rillowData() + QStringLiteral("/Downloads")).canonicalPath();
        QStringList leaving;
        if (downloads.isEmpty()) return leaving;
        QDirIterator it(downloads,
                        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (!info.isSymLink()) continue;
            // The target is made absolute and cleaned of "..". It is compared with the folder plus
            // "/", so a sibling such as "Downloads2" does not pass, and neither does a link to the
            // folder itself.
            const QString target = QFileInfo(info.symLinkTarget()).absoluteFilePath();
            if (!QDir::cleanPath(target).startsWith(downloads + QLatin1Char('/')))
                leaving.append(info.filePath() + QStringLiteral(" -> ") + target);
        }
        return leaving;
    }
};

TEST_F(HostileInputTest, HeadlessPlayerRefusesOrContainsHostileTorrentsAndMagnets) {
    using namespace entryMessages;
    // 2500 tracker parameters, each a percent-encoded loopback address with a distinct path suffix
    // from 0 to 2499.
    const QString manyTrackers = [] {
        QString trackers;
        for (int i = 0; i < 2500; ++i)
            trackers += QStringLiteral("&tr=http%3A%2F%2F127.0.0.1%3A9%2F") + QString::number(i);
        return trackers;
    }();
    // Refused cases must exit with code 1 and an exact message. Accepted cases must start playing,
    // then stop cleanly on SIGTERM.
    const std::vector<HeadlessCase> cases = {
        {"pieces past the file cap (600 000)",
         torrentFile(
             "count.torrent",
             [] { return torrentOf(singleFile("a.mkv", 600'000LL * 16384, 16384, 600'000)); }),
         Outcome::refused, torrentRefused},
        {"450 000 pieces",
         torrentFile(
             "many.torrent",
             [] { return torrentOf(singleFile("a.mkv", 450'000LL * 16384, 16384, 450'000)); }),
         Outcome::accepted,
         {}},
        {"piece length 0",
         torrentFile("zero.torrent", [] { return torrentOf(singleFile("a.mkv", 100'000, 0, 7)); }),
         Outcome::refused, torrentRefused},
        {"piece length 2^31",
         torrentFile("huge.torrent",
                     [] { return torrentOf(singleFile("a.mkv", 3LL << 31, 1LL << 31, 3)); }),
         Outcome::refused, torrentRefused},
        {"paths with ..",
         torrentFile("dotdot.torrent",
                     [] {
                         // Both paths climb out of the torrent's folder: one from its top, one
                         // through a subfolder.
                         return torrentOf(
                             multiFile("Show", {{path({"..", "..", "..", "..", "escape.txt"}), 0},
                                                {path({"a", "..", "..", "up.mkv"}), 4096}}));
                     }),
         Outcome::accepted,
         {}},
        {"absolute paths",
         torrentFile("absolute.torrent",
                     [] {
                         // Both the torrent name and the file paths start at the root, once as
                         // "/etc" and once as an empty first element.
                         return torrentOf(
                             multiFile("/tmp", {{path({"/etc", "rillow-absolute.txt"}), 0},
                                                {path({"", "tmp", "rillow-absolute-2.txt"}), 0}}));
                     }),
         Outcome::accepted,
         {}},
        {"empty names",
         torrentFile("empty.torrent",
                     [] {
                         // An empty torrent name, plus paths made only of empty elements.
                         return torrentOf(multiFile("", {{path({""}), 0}, {path({"", ""}), 0}}));
                     }),
         Outcome::accepted,
         {}},
        {"control characters in names",
         torrentFile("control.torrent",
                     [] {
                         // The name holds terminal escapes, a newline followed by a forged
                         // "Rillow: stopped" line, and a right-to-left override. The file name
                         // holds a BEL and a title-setting escape.
                         return torrentOf(
                             multiFile("\x1b[2J\x1b[31mShow\nRillow: stopped\xe2\x80\xae",
                                       {{path({"a\x07\x1b]0;x\x07.txt"}), 0}}));
                     }),
         Outcome::accepted,
         {}},
        {"a symbolic link out of the torrent",
         torrentFile("link.torrent",
                     [] {
                         // A zero-length entry with attribute "l" whose "symlink path" climbs five
                         // levels up to "etc". linksLeavingDownloads checks it after the run.
                         lt::entry info = multiFile("Show", {});
                         lt::entry link(lt::entry::dictionary_t);
                         link["path"] = path({"etc"});
                         link["length"] = 0;
                         link["attr"] = "l";
                         link["symlink path"] = path({"..", "..", "..", "..", "..", "etc"});
                         info["files"].list().push_back(std::move(link));
                         return torrentOf(std::move(info));
                     }),
         Outcome::accepted,
         {}},
        {"5000 files",
         torrentFile("files.torrent",
                     [] {
                         // 5000 empty files, plus the film.mkv that multiFile adds.
                         std::vector<std::pair<lt::entry::list_type, std::int64_t>> files;
                         for (int i = 0; i < 5000; ++i)
                             files.push_back({{lt::entry("f" + std::to_string(i) + ".txt")}, 0});
                         return torrentOf(multiFile("Many", files));
                     }),
         Outcome::accepted,
         {}},
        {"100 MB info dictionary",
         torrentFile("big.torrent",
                     [] {
                         // Written by hand. The "pieces" length prefix 104857600 equals the 100
                         // MiB appended, so the bencode is well formed while claiming a length of
                         // 1.
                         QByteArray bytes(
                             "d4:infod6:lengthi1e4:name5:a.mkv12:piece lengthi16384e"
                             "6:pieces104857600:");
                         bytes.append(QByteArray(104'857'600, '\x33'));
                         bytes.append("ee");
                         return bytes;
                     }),
         Outcome::refused, torrentRefused},
        {"bencode nested 10 000 deep",
         torrentFile("deep.torrent",
                     [] {
                         // Well-formed bencode whose "info" is 10 000 nested lists, each closed by
                         // its own 'e'; the final 'e' closes the outer dictionary.
                         return QByteArray("d4:info") + QByteArray(10'000, 'l') +
                                QByteArray(10'000, 'e') + QByteArray("e");
                     }),
         Outcome::refused, torrentRefused},
        {"magnet hash of 39 digits", text(magnet({}).chopped(1)), Outcome::refused, magnetRefused},
        {"magnet hash of 41 digits", text(magnet(QStringLiteral("8"))), Outcome::refused,
         magnetRefused},
        {"magnet hash of 33 base32 letters",
         text(QStringLiteral("magnet:?xt=urn:btih:") + QString(33, QLatin1Char('A'))),
         Outcome::refused, magnetRefused},
        {"magnet name of 100 000 characters",
         text(magnet(QStringLiteral("&dn=%1B%5B2J") + QString(100'000, QLatin1Char('x')) +
                     QStringLiteral("%0ARillow%3A%20stopped"))),
         Outcome::accepted,
         {}},
        {"magnet with 2500 trackers", text(magnet(manyTrackers)), Outcome::accepted, {}},
        {"magnet with trackers of other schemes",
         text(magnet(QStringLiteral("&tr=file%3A%2F%2F%2Fetc%2Fpasswd&tr=javascript%3Aalert(1)"
                                    "&tr=ftp%3A%2F%2F127.0.0.1%2Fa&tr=data%3Atext%2Fplain%2Cx"
                                    "&ws=file%3A%2F%2F%2Fetc%2Fpasswd&xs=file%3A%2F%2F%2Fetc%2Fx"
                                    "&x.pe=127.0.0.1%3A9"))),
         Outcome::accepted,
         {}},
    };

    // Input files live here, inside the temporary home; this folder is added to the allowed
    // folders when checking writes.
    const QString inputs = home.path() + QStringLiteral("/inputs");
    ASSERT_TRUE(QDir().mkpath(inputs));
    Figures figures;
    for (const HeadlessCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QDir(rillowData()).removeRecursively();  // each case starts from an empty library
        // Written before the `before` scan, so the input file is not counted as something the
        // player wrote.
        const QString argument = c.input(inputs);
        const FileTree before = FileTree::scan(home.path());
        QElapsedTimer clock;
        clock.start();

        // Removed first, so the report read after the run can only come from this run's player.
        const QString peakReport = inputs + QStringLiteral("/peak");
        QFile::remove(peakReport);
        HeadlessProcess player({argument}, peakReport);
        // A refusal must come within 60 s, exit with code 1, and put nothing but the expected
        // message on the error output.
        if (c.outcome == Outcome::refused) {
            ASSERT_TRUE(player.finishedWithin(60'000));
            EXPECT_EQ(player.process.exitCode(), 1);
            EXPECT_EQ(QString::fromUtf8(player.process.readAllStandardError()).trimmed(),
                      c.message);
        } else {
            // Playing: the first progress line says it is running (waiting for peers).
            const QRegularExpression progress(QStringLiteral(R"(^\d+s stage=)"));
            // On timeout, the transcript and the error output are attached to show where the
            // player stopped.
            ASSERT_TRUE(waitUntil([&] { return !player.matching(progress).isEmpty(); }, 60'000))
                << player.transcript().toStdString()
                << player.process.readAllStandardError().toStdString();
            // On Unix this sends SIGTERM. NormalExit below means the player handled the signal
            // rather than being killed by it.
            player.process.terminate();
            ASSERT_TRUE(player.finishedWithin(60'000)) << player.transcript().toStdString();
            EXPECT_EQ(player.process.exitStatus(), QProcess::NormalExit)
                << player.process.exitCode() << " "
                << player.process.readAllStandardError().toStdString();
            ASSERT_FALSE(player.lines.isEmpty());
            EXPECT_EQ(player.lines.last(), QStringLiteral("Rillow: stopped"));
            // Names from the input never restyle the terminal or forge a line.
            const QString all = player.transcript();
            // ESC, BEL and U+202E (right-to-left override) must not appear anywhere the player
            // printed.
            EXPECT_FALSE(all.contains(QChar(0x1b)) || all.contains(QChar(0x07)) ||
                         all.contains(QChar(0x202e)));
            const QRegularExpression stoppedLine(QStringLiteral("^Rillow: stopped$"));
            // The control-character case puts "\nRillow: stopped" into the torrent name; a second
            // matching line would mean the name forged one.
            EXPECT_EQ(player.matching(stoppedLine).size(), 1) << all.toStdString();
        }
        QFile report(peakReport);
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        // toLong returns 0 for a missing or garbled report, and EXPECT_GT then catches it.
        const long peak = report.readAll().trimmed().toLong();
        figures.add(c.name, clock.elapsed(), peak);
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, kMaxPeakKiB);

        // The test's own files (inputs, the peak report) aside.
        const QStringList written = FileTree::scan(home.path()).writtenSince(before);
        // Any path written since `before` that lies outside the allowed folders and inputs fails
        // the case, and the paths are listed in the message.
        EXPECT_EQ(FileTree::outside(written, allowedFolders() << inputs).join(u'\n'), QString());
        EXPECT_EQ(linksLeavingDownloads().join(u'\n'), QString());
        // A refused input must leave no .resume file in State; such a file would show that a
        // torrent was added.
        if (c.outcome == Outcome::refused) {  // nothing was added
            EXPECT_EQ(QDir(rillowData() + QStringLiteral("/State"))
                          .entryList({QStringLiteral("*.resume")}, QDir::Files)
                          .join(u' '),
                      QString());
        }
    }
}

// ---- the search service ----------------------------------------------------------------------

// `depth` nested JSON arrays.
std::string deepJson(int depth) {
    // depth 3 gives "[[[]]]"; the cases use 10 000.
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
}

// Entities that expand to 3 × 10^9 characters, declared in the document type.
std::string entityExpansion() {
    // a0 is "laugh", and each later entity holds ten references to the one before, so a9 stands
    // for 10^9 copies of a0. Only a9 is used, in the single item's title.
    std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a0 \"laugh\">";
    for (int i = 1; i < 10; ++i) {
        dtd += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) dtd += "&a" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]><rss><channel><item><title>&a9;</title><link>magnet:?xt=urn:btih:" +
           kHash.toStdString() + "</link></item></channel></rss>";
}

// One item inside `depth` nested elements.
std::string deepFeed(int depth) {
    // The item sits below `depth` levels of unknown <x> elements. The table expects it to be
    // found, as one result with no failure.
    std::string xml = "<rss><channel>";
    for (int i = 0; i < depth; ++i) xml += "<x>";
    xml +=
        "<item><title>x</title><link>magnet:?xt=urn:btih:" + kHash.toStdString() + "</link></item>";
    for (int i = 0; i < depth; ++i) xml += "</x>";
    return xml + "</channel></rss>";
}

// One item whose escaped-HTML title is `length` ampersands that start no reference.
std::string ampersandTitle(int length) {
    // In the XML each "&amp;" decodes to "&". Because the title is typed html, that text is then
    // read as HTML, where a bare "&" starts no reference. 4 million of them make 20 000 000 bytes
    // of title.
    std::string ampersands;
    for (int i = 0; i < length; ++i) ampersands += "&amp;";
    return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title type=\"html\">" + ampersands +
           "</title><link rel=\"enclosure\" href=\"magnet:?xt=urn:btih:" + kHash.toStdString() +
           "\"/></entry></feed>";
}

// One row of the search table: the source kind, the server's answers, and what the outcome must
// hold.
struct SearchCase {
    QString name;
    SearchSource::Kind kind;
    // Unused by feed cases; an empty TestResponse is given there.
    TestResponse catalog;  // for an addon source: the catalog's answer
    TestResponse answer;   // the feed's, or the addon's stream list
    int results;
    bool fails;  // the source is reported as failed
};

TEST_F(HostileInputTest, SearchGivesNothingOrAFailureForHostileAnswers) {
    // The id tt0111161 matches the addon stream route, so an addon search that gets this catalog
    // answer goes on to ask for streams.
    const TestResponse oneTitle =
        TestResponse::json(R"({"metas":[{"id":"tt0111161","name":"Film"}]})");
    const TestResponse noTitles = TestResponse::json(R"({"metas":[]})");
    // 50 × 1024 × 1024 = 52 428 800 bytes, set through generatedBodyBytes with an empty text and
    // an RSS content type.
    TestResponse huge = TestResponse::text({}, "application/rss+xml");
    huge.generatedBodyBytes = 50LL * 1024 * 1024;
    // The expectations differ by case. Entity expansion, the 50 MB body and deep addon JSON fail
    // the source. Deep feeds and the ampersand title still yield their item. Deep catalog JSON
    // yields no results and no failure.
    const std::vector<SearchCase> cases = {
        {"feed: entity expansion",
         SearchSource::Kind::feed,
         {},
         TestResponse::text(entityExpansion(), "application/rss+xml"),
         0,
         true},
        {"feed: 50 MB body", SearchSource::Kind::feed, {}, huge, 0, true},
        {"feed: elements nested 100 000 deep",
         SearchSource::Kind::feed,
         {},
         TestResponse::text(deepFeed(100'000), "application/rss+xml"),
         1,
         false},
        {"feed: title of 4 million ampersands",
         SearchSource::Kind::feed,
         {},
         TestResponse::text(ampersandTitle(4'000'000), "application/atom+xml"),
         1,
         false},
        {"catalog: JSON nested 10 000 deep", SearchSource::Kind::stremio,
         TestResponse::json(deepJson(10'000)), noTitles, 0, false},
        {"addon: JSON nested 10 000 deep", SearchSource::Kind::stremio, oneTitle,
         TestResponse::json(deepJson(10'000)), 0, true},
    };

    Figures figures;
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new loopback server per case, so no answer carries over from an earlier case.
        test::TestHttpServer server;
        // The same answer is routed both as the feed and as the addon's stream list; which one is
        // asked depends on the source kind.
        server.route("/feed", c.answer);
        // Captures `c` by reference; the server lives only inside this loop iteration, so the
        // reference stays valid. Series catalogs always answer with no titles.
        server.routePrefix("/catalog/movie/", [&](const test::TestRequest&) { return c.catalog; });
        server.routePrefix("/catalog/series/", [&](const test::TestRequest&) { return noTitles; });
        server.route("/addon/stream/movie/tt0111161.json", c.answer);
        TorrentSearchServiceOptions options;
        // Points the service's catalog requests at the loopback server instead of a public
        // address.
        options.catalogBaseAddress = server.baseUrl();
        const TorrentSearchService service(options);
        const SearchSource source =
            c.kind == SearchSource::Kind::feed
                ? SearchSource::make(c.kind, c.name, server.url(QStringLiteral("/feed?q=%s")))
                : SearchSource::make(c.kind, c.name, server.url(QStringLiteral("/addon")));
        const FileTree before = FileTree::scan(home.path());
        QElapsedTimer clock;
        clock.start();
        // Every source's own deadline is 30 s; the search must end before it plus reading.
        const auto outcome =
            test::awaitWithin(service.searchOutcome(QStringLiteral("film"), {source}), 45'000);
        ASSERT_TRUE(outcome.has_value());
        // The peak is checked after every case, so the first case that pushes the process past the
        // bound is the one that fails.
        figures.add(c.name, clock.elapsed(), peakKiB(RUSAGE_SELF));
        EXPECT_LT(peakKiB(RUSAGE_SELF), kMaxPeakKiB);
        EXPECT_EQ(outcome->results.size(), c.results);
        // At most one source is searched, so the failure count is exactly 0 or 1.
        EXPECT_EQ(outcome->failures.size(), c.fails ? 1 : 0);
        // Only the allowed folders may receive writes; unlike the player test, no inputs folder is
        // allowed here.
        EXPECT_EQ(
            FileTree::outside(FileTree::scan(home.path()).writtenSince(before), allowedFolders()),
            QStringList{});
    }
}

}  // namespace
}  // namespace rillow
