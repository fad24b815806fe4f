/*
 * Checks how the application classifies what the user pastes, drops or passes on the command line.
 * The first tests cover magnet text and its BEP 53 file selection, and which local locations and
 * drag contents are accepted. The next cover how dropped folders and files become one media item
 * of naturally sorted playable files with a repeatable identity, how a local file's identifier is
 * derived, and which .torrent files are read. The last covers how command-line arguments become
 * absolute locations. Tests that create files use the TempHomeTest fixture and its temporary home,
 * while the pure text checks are plain TESTs.
 */
#include "app/InputClassification.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace rillow;

namespace {

// Parent folders are created first so that nested paths like "Season 1/x.mkv" can be written. The
// ASSERT inside this void helper returns only from touch, not from the calling test.
void touch(const QString& path, int bytes = 0) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'v'));
}

QUrl local(const QString& path) {
    return QUrl::fromLocalFile(path);
}

}  // namespace

class InputClassification : public rillow::test::TempHomeTest {};

TEST(MagnetText, Recognition) {
    // Each case pairs a text with whether isMagnetText should accept it.
    struct Case {
        const char* text;
        bool magnet;
    };
    const Case cases[] = {
        {"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", true},
        {"  \n MAGNET:?XT=URN:BTIH:0123456789ABCDEF0123456789ABCDEF01234567&dn=x \t", true},
        {"magnet:?dn=name&xt=urn:btih:abc", true},
        {"magnet:?xt=urn:btmh:1220abcdef", false},  // version 2 only
        {"http://example.invalid/?xt=urn:btih:abc", false},
        {"see magnet:?xt=urn:btih:abc", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMagnetText(QString::fromUtf8(c.text)), c.magnet) << c.text;
}

// BEP 53 "so": the first file named opens; the link the engine gets no longer says "only these".
TEST(MagnetText, FileSelection) {
    const QString base =
        QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    struct Case {
        QString text;
        std::optional<int> file;
        QString withoutSelection;
    };
    const Case cases[] = {
        {base + "&dn=Pack&so=4", 4, base + "&dn=Pack"},
        {base + "&so=12,3-5&tr=udp:%2F%2Ft.test:1", 12, base + "&tr=udp:%2F%2Ft.test:1"},
        {base + "&so=2-7", 2, base},
        {"  " + base + "&SO=0\n", 0, base},
        {base + "&so=&dn=x", std::nullopt, base + "&dn=x"},
        {base + "&so=-3", std::nullopt, base},
        {base + "&so=x1", std::nullopt, base},
        {base + "&so=99999999999", std::nullopt, base},
        {base + "&dn=so=3", std::nullopt, base + "&dn=so=3"},
        {base, std::nullopt, base},
        {"https://t.test/?so=3", std::nullopt, "https://t.test/?so=3"},
    };
    // Both functions are run on each text: the selected index, and the link with the selection
    // removed.
    for (const Case& c : cases) {
        EXPECT_EQ(magnetSelectedFile(c.text), c.file) << c.text.toStdString();
        EXPECT_EQ(magnetWithoutFileSelection(c.text), c.withoutSelection) << c.text.toStdString();
    }
}

// Covers which locations are accepted: whether each location is one the application takes, and
// what a drag's URLs and texts must hold to be accepted.
TEST_F(InputClassification, AcceptableLocationsAndPreflight) {
    const QString folder = home.path() + QStringLiteral("/Shows");
    QDir().mkpath(folder);
    touch(home.path() + QStringLiteral("/notes.txt"));
    struct Case {
        QUrl location;
        bool acceptable;
    };
    const Case cases[] = {
        {QUrl(QStringLiteral("MAGNET:?xt=urn:btih:abc")), true},
        {QUrl(QStringLiteral("https://127.0.0.1/file.mkv")), false},  // not a file location
        {local(QStringLiteral("/nowhere/file.TORRENT")), true},
        {local(QStringLiteral("/nowhere/clip.MKV")), true},
        {local(QStringLiteral("/nowhere/song.flac")), true},
        {local(QStringLiteral("/nowhere/folder/")), true},  // written as a folder
        {local(folder), true},
        {local(home.path() + QStringLiteral("/notes.txt")), false},
        {local(QStringLiteral("/nowhere/missing")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAcceptableLocation(c.location), c.acceptable)
            << c.location.toString().toStdString();

    // canAccept takes the drag's URLs, then its texts. Plain words and a non-media file are
    // refused. A text that is magnet text once trimmed is enough, even beside other text, as is an
    // existing folder.
    EXPECT_FALSE(DragPreflight::canAccept({}, {QStringLiteral("just some words")}));
    EXPECT_FALSE(DragPreflight::canAccept({local(home.path() + QStringLiteral("/notes.txt"))}, {}));
    EXPECT_TRUE(DragPreflight::canAccept(
        {}, {QStringLiteral("x"), QStringLiteral(" magnet:?xt=urn:btih:a")}));
    EXPECT_TRUE(DragPreflight::canAccept({local(folder)}, {}));
}

// The tree mixes hidden files, a hidden folder, a cover image and a subtitle with four videos.
// Only the videos should remain, in natural order across folders and episodes.
TEST_F(InputClassification, SeasonFoldersSortNaturallyAndSkipHiddenFiles) {
    const QString show = home.path() + QStringLiteral("/Show");
    for (const char* name :
         {"Season 2/Show S02E10.mkv", "Season 2/Show S02E2.mkv", "Season 10/Show S10E1.mkv",
          "Season 1/show s01e1.MP4", "Season 1/.hidden.mkv", ".cache/inside.mkv",
          "Season 1/cover.jpg", "Season 1/Show S01E01.srt"})
        touch(show + QLatin1Char('/') + QLatin1String(name), 10);

    // A single folder is dropped, so the item's root is that folder.
    auto item = LocalMediaItem::make({local(show)});
    ASSERT_TRUE(item);
    QStringList relative;
    // mid(show.size() + 1) removes the dropped folder and its slash, which leaves paths relative
    // to it.
    for (const FileInfo& file : item->files()) relative << file.path.mid(show.size() + 1);
    // Natural order puts Season 2 before Season 10 and E2 before E10, where a plain string sort
    // would reverse both pairs.
    EXPECT_EQ(relative, QStringList({QStringLiteral("Season 1/show s01e1.MP4"),
                                     QStringLiteral("Season 2/Show S02E2.mkv"),
                                     QStringLiteral("Season 2/Show S02E10.mkv"),
                                     QStringLiteral("Season 10/Show S10E1.mkv")}));
    // Each file's index follows the sorted order, and each length is the 10 bytes that touch
    // wrote.
    for (int i = 0; i < item->files().size(); ++i) {
        EXPECT_EQ(item->files()[i].fileIndex, i);
        EXPECT_EQ(item->files()[i].length, 10);
    }
    EXPECT_EQ(item->name(), QStringLiteral("Season 1")) << "the folder holding the first file";
    EXPECT_EQ(item->roots(), QList<QUrl>({local(show)}));
    // Index 3 is the fourth and last file, so index 4 is past the end and gives no location.
    EXPECT_EQ(item->location(3), local(show + QStringLiteral("/Season 10/Show S10E1.mkv")));
    EXPECT_FALSE(item->location(4).has_value());

    // The same drop again: the same identity, file by file.
    auto again = LocalMediaItem::make({local(show + QStringLiteral("/"))});
    // The same folder written with a trailing slash must still give an identical item identity.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id(), item->id());
    // Four files give three tab characters, one between each pair of neighbours in the identity.
    EXPECT_EQ(item->id().count(QLatin1Char('\t')), 3);
}

// A single file's item is named after the file and identified by its path. A folder of files at
// its top level is named after the folder.
TEST_F(InputClassification, NamesCapsAndNothingPlayable) {
    const QString film = home.path() + QStringLiteral("/Films/The Film.mkv");
    touch(film, 3);
    auto single = LocalMediaItem::make({local(film)});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->name(), QStringLiteral("The Film.mkv"));
    EXPECT_EQ(single->id(), film);

    const QString many = home.path() + QStringLiteral("/Many");
    touch(many + QStringLiteral("/a.mkv"));
    touch(many + QStringLiteral("/b.mkv"));
    EXPECT_EQ(LocalMediaItem::make({local(many)})->name(), QStringLiteral("Many"));

    const QString big = home.path() + QStringLiteral("/Big");
    // The 600 clips are empty files but still count as playable. Natural order runs clip 0 to clip
    // 599, so keeping the first kMaxFiles ends at clip 499. The film, dropped after the big
    // folder, falls outside the cap.
    for (int i = 0; i < 600; ++i) touch(big + QStringLiteral("/clip %1.mp4").arg(i));
    auto capped = LocalMediaItem::make({local(big), local(film)});
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->files().size(), LocalMediaItem::kMaxFiles);
    EXPECT_EQ(QFileInfo(capped->files().front().path).fileName(), QStringLiteral("clip 0.mp4"));
    EXPECT_EQ(QFileInfo(capped->files().back().path).fileName(), QStringLiteral("clip 499.mp4"));

    touch(home.path() + QStringLiteral("/Docs/readme.txt"));
    // A folder holding no playable file, together with a magnet link, gives no item, and an empty
    // drop gives none either.
    EXPECT_FALSE(LocalMediaItem::make({local(home.path() + QStringLiteral("/Docs")),
                                       QUrl(QStringLiteral("magnet:?xt=urn:btih:a"))}));
    EXPECT_FALSE(LocalMediaItem::make({}));
}

// The identifier is "local-" followed by the hex SHA-256 of the path's UTF-8 bytes. The "." and
// "x/.." steps are removed before hashing, so both spellings give one identifier. 6 prefix
// characters plus 64 hex digits make 70.
TEST(LocalFileIdentifier, HashOfTheStandardizedPath) {
    const QString path = QStringLiteral("/videos/Film é.mkv");
    const QString expected =
        QStringLiteral("local-") +
        QString::fromLatin1(
            QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(path)), expected);
    EXPECT_EQ(LocalMediaItem::fileIdentifier(
                  QUrl::fromLocalFile(QStringLiteral("/videos/./x/../Film é.mkv"))),
              expected);
    EXPECT_EQ(expected.size(), 6 + 64);
}

// A .torrent file is read only when its size is one libtorrent would load; a huge one is
// refused from its size alone, and something that is not a file is not read at all.
TEST_F(InputClassification, TorrentFilesAreReadWithinLibtorrentsLimit) {
    const qint64 limit = maxTorrentFileBytes();
    ASSERT_EQ(limit, 10'000'000);  // libtorrent 2.0's load_torrent_limits::max_buffer_size
    // The file is grown with resize instead of being written. The path is returned even if that
    // failed, so the failed EXPECT is recorded and the case's read check fails as well.
    auto sized = [&](const QString& name, qint64 size) {
        const QString path = home.path() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));  // sparse
        return path;
    };
    const QString small = home.path() + QStringLiteral("/small.torrent");
    touch(small, 120);
    const QString fifo = home.path() + QStringLiteral("/pipe.torrent");
    // This makes a named pipe that carries a .torrent name, so the extension alone cannot decide
    // the read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(home.path() + QStringLiteral("/folder.torrent"));

    using Failure = TorrentFileRead::Failure;
    struct Case {
        QString path;
        Failure failure;
        qint64 bytes;
    };
    // Exactly the limit is read in full, while one byte over, or 2 GiB, is refused with no bytes.
    // A missing path, a folder and a pipe are all unreadable and return nothing.
    const std::vector<Case> cases = {
        {small, Failure::none, 120},
        {sized(QStringLiteral("at-limit.torrent"), limit), Failure::none, limit},
        {sized(QStringLiteral("over-limit.torrent"), limit + 1), Failure::tooLarge, 0},
        {sized(QStringLiteral("huge.torrent"), 2LL << 30), Failure::tooLarge, 0},
        {home.path() + QStringLiteral("/missing.torrent"), Failure::unreadable, 0},
        {home.path() + QStringLiteral("/folder.torrent"), Failure::unreadable, 0},
        {fifo, Failure::unreadable, 0},  // never opened: opening would wait for a writer
    };
    for (const Case& c : cases) {
        const TorrentFileRead read = readTorrentFile(c.path);
        EXPECT_EQ(read.failure, c.failure) << c.path.toStdString();
        EXPECT_EQ(read.bytes.size(), c.bytes) << c.path.toStdString();
    }
}

namespace rillow {
namespace {

// What a second launch hands to the running instance: absolute locations, whatever folder the
// launch was made from.
TEST(CommandLineLocations, RelativePathsBecomeAbsoluteAndLinksStayAsGiven) {
    // The magnet's hash is "ab" repeated twenty times, forty hex digits in all.
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:") +
                           QStringLiteral("ab").repeated(20) + QStringLiteral("&dn=A%20Film");
    const struct {
        QString input;
        QString location;
    } cases[] = {
        {magnet, magnet},
        {QStringLiteral("  ") + magnet + QStringLiteral("\n"), magnet},
        {QStringLiteral("film.mkv"), QStringLiteral("file:///work/here/film.mkv")},
        {QStringLiteral("../there/Film One.mkv"),
         QStringLiteral("file:///work/there/Film%20One.mkv")},
        {QStringLiteral("./season 1/"), QStringLiteral("file:///work/here/season%201")},
        {QStringLiteral("/srv/a.torrent"), QStringLiteral("file:///srv/a.torrent")},
        {QStringLiteral("file:///srv/b%20c.mkv"), QStringLiteral("file:///srv/b%20c.mkv")},
        {QStringLiteral("Movie: Part 1.mkv"),
         QStringLiteral("file:///work/here/Movie:%20Part%201.mkv")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commandLineLocations({c.input}, QStringLiteral("/work/here")),
                  QStringList{c.location})
            << c.input.toStdString();
    // Empty and white-space-only arguments produce no locations at all.
    EXPECT_TRUE(
        commandLineLocations({QString(), QStringLiteral(" ")}, QStringLiteral("/")).isEmpty());
}

}  // namespace
}  // namespace rillow
