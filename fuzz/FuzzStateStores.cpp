// Every JSON state store, loaded from a damaged or hostile file through its own load path. The
// first byte picks the store; the rest is the file. What a store loads, it must write back so
// that the next start loads the same again; and what the subtitle index names stays inside the
// subtitle cache.
#include "engine/EngineSettings.h"
#include "fuzz/FuzzTarget.h"
#include "platform/UserDefaults.h"
#include "search/SearchSource.h"
#include "stores/HistoryStore.h"
#include "stores/LibraryOrderStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"

#include <QDir>
#include <QFile>

using namespace rillow;

namespace {

QString stateFile(const QString& name) {
    const QString folder = fuzz::scratchFolder() + QStringLiteral("/state");
    // The folder is created on every call, so a caller can write to the returned path at once.
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write fails the run instead of letting a truncated file be loaded.
    FUZZ_CHECK(file.write(bytes) == bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Loads, writes back, loads again: the same entries, and the same file once written again.
template <class Store, class Read, class... Extra>
void roundTrip(const QByteArray& bytes, const QString& name, Read read, const Extra&... extra) {
    const QString path = stateFile(name);
    writeFile(path, bytes);
    auto first = std::make_unique<Store>(path, extra...);
    const auto loaded = read(*first);
    // The first store is flushed and destroyed before the file is read back, so the bytes are
    // complete and no later write from it can change them.
    first->flushNow();
    first.reset();
    const QByteArray written = readFile(path);
    auto second = std::make_unique<Store>(path, extra...);
    // Loaded values are compared rather than bytes, because the first write may normalise the
    // damaged input.
    FUZZ_CHECK(read(*second) == loaded);
    second->flushNow();
    // After normalisation, writing again must give the same bytes: saving is stable.
    FUZZ_CHECK(readFile(path) == written);
}

// Accepts only a path exactly one level below the folder. Example: folder /a/b with path
// /a/b/x/../y cleans to /a/b/y and passes, while /a/b/x/y fails.
bool isInside(const QString& folder, const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return clean.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')) &&
           !clean.mid(folder.size() + 1).contains(QLatin1Char('/'));
}

void subtitleIndex(const QByteArray& bytes) {
    // Static and reused across inputs; invalidate at the end drops this scope's cached state so
    // the next input's index is read afresh.
    static SubtitleStore store(fuzz::scratchFolder() + QStringLiteral("/subtitles"));
    const QString scope = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString folder = *store.directory(scope);
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/index.json"), bytes);
    // Each listed entry must carry the index it was asked for, including the negative one.
    for (const int fileIndex : {0, 1, -1}) {
        for (const StoredSubtitle& entry : store.entries(scope, fileIndex)) {
            FUZZ_CHECK(entry.fileIndex == fileIndex);
            // The cache's files are the only files it names.
            FUZZ_CHECK(isInside(folder, folder + QLatin1Char('/') + entry.fileName));
        }
    }
    // Saving over any index: the file lands in the scope's folder and the index names it.
    const SubtitleText text{QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nHi\n"),
                            QStringLiteral("srt")};
    const auto saved = store.save(text, QStringLiteral("c1"), QStringLiteral("en"),
                                  QStringLiteral("English"), scope, 0, store.generation(scope));
    // A failed save returns nothing and is not checked further; a success must land in the folder
    // and be listed under candidate c1.
    if (saved) {
        FUZZ_CHECK(isInside(folder, *saved));
        bool listed = false;
        for (const StoredSubtitle& entry : store.entries(scope, 0))
            listed = listed || (entry.candidateID == QStringLiteral("c1") &&
                                folder + QLatin1Char('/') + entry.fileName == *saved);
        FUZZ_CHECK(listed);
    }
    store.invalidate(scope);
}

void settings(const QByteArray& bytes) {
    fuzz::useScratchHome();
    const QString folder =
        QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Rillow");
    QDir().mkpath(folder);
    // Written before reloadStandard, so every store built after the reload reads this file.
    writeFile(folder + QStringLiteral("/defaults.json"), bytes);
    UserDefaults::reloadStandard();

    const SeedSettingsStore seed;
    // Called only when a positive time limit was loaded from the fuzzed defaults.
    if (seed.timeLimitMinutes() > 0) seed.limitReached(1, 1, 60);
    const TransferSettingsStore transfer;
    const DownloadFolderStore downloads;
    FUZZ_CHECK(QDir::isAbsolutePath(downloads.folderInUse()));
    const SubtitleSettingsStore subtitles;
    const SearchSourcesStore sources;
    for (const SearchSource& source : sources.sources()) FUZZ_CHECK(!source.idText().isEmpty());
    const TrackPreferenceStore preferences(stateFile(QStringLiteral("tp.json")),
                                           normalizedLanguage);
    (void)LibraryOrderStore().load();
    (void)transfer.playNewTorrentsImmediately();
    (void)subtitles.autoSelect();
    (void)preferences.preferredSubtitleLanguage();
}

}  // namespace

RILLOW_FUZZ_TARGET(state_stores) {
    if (size < 1) return 0;
    fuzz::ensureApplication();
    fuzz::useScratchHome();
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    // Values 0 to 5 each pick one store; 6 and 7 both go to settings.
    switch (data[0] % 8) {
        case 0:
            roundTrip<HistoryStore>(bytes, HistoryStore::fileName,
                                    [](const HistoryStore& s) { return s.entries(); });
            break;
        case 1:
            roundTrip<FavoritesStore>(bytes, FavoritesStore::fileName,
                                      [](const FavoritesStore& s) { return s.entries(); });
            break;
        case 2:
            roundTrip<ResumeStore>(bytes, ResumeStore::fileName,
                                   [](const ResumeStore& s) { return s.positions(); });
            break;
        case 3:
            roundTrip<TrackPreferenceStore>(
                bytes, TrackPreferenceStore::fileName,
                [](const TrackPreferenceStore& s) { return s.selections(); },
                TrackPreferenceStore::LanguageNormalizer(normalizedLanguage));
            break;
        case 4: subtitleIndex(bytes); break;
        case 5:
            // Only input that decodes is checked: encoding it and decoding again must give back
            // the same sources.
            if (const auto decoded = decodeSearchSources(bytes))
                FUZZ_CHECK(decodeSearchSources(encodeSearchSources(*decoded)) == decoded);
            break;
        default: settings(bytes); break;
    }
    return 0;
}
