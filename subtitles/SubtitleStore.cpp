/*
 * Keeps downloaded subtitles on disk, one folder per scope under a root, each folder with an
 * index.json that ties a file index and candidate ID to a stored file. `save` writes the subtitle
 * file first and then rewrites the index, both atomically, and `entries` and `entry` read that
 * index back. A per-scope generation counter, raised by `invalidate`, lets `save` refuse work
 * begun before an invalidation. `touch` refreshes a folder's modification time, which `prune` uses
 * to expire "local-" scopes; other scopes survive only when listed.
 */
#include "subtitles/SubtitleStore.h"

#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "platform/JsonStore.h"
#include "subtitles/Languages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace rillow {
namespace {

// The number of numbered names `save` tries for one file index and language before it gives up.
constexpr int kMaxNameCounter = 100'000;

QString defaultRoot() {
    if (auto support = applicationSupportFolder(); support && !support->isEmpty())
        return joinPath(joinPath(*support, QStringLiteral("Rillow")), QStringLiteral("Subtitles"));
    // Used when no application support folder is known.
    return joinPath(temporaryFolder(), QStringLiteral("Subtitles"));
}

// A scope becomes a folder name only if it is 1 to 80 characters of ASCII lowercase letters,
// digits and hyphens once lowercased, so it cannot reach outside the root. "Local-ABC" becomes
// "local-abc", while "../x" gives nothing.
std::optional<QString> folderName(const QString& scope) {
    const QString lower = scope.toLower();
    if (lower.isEmpty() || lower.size() > 80) return std::nullopt;
    for (QChar c : lower) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')) return std::nullopt;
    }
    return lower;
}

// Keeps only ASCII letters, digits and hyphens, so a language tag or format cannot put separators
// or dots into a file name.
QString asciiTag(const QString& text) {
    QString out;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')
            out += c;
    }
    return out;
}

// Made absolute and cleaned so that differently written paths to one file compare equal in
// `entry`.
QString standardized(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Never follows a symbolic link out of the cache: a link is removed, not its target.
void removeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

// The index names files of its own folder. A name with a path in it (an edited or damaged
// index) would make the cache hand out, and the player load, any file on disk.
bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0));
}

std::optional<StoredSubtitle> decodeEntry(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue index = o.value(QLatin1String("fileIndex"));
    const QJsonValue id = o.value(QLatin1String("candidateID"));
    const QJsonValue title = o.value(QLatin1String("title"));
    const QJsonValue file = o.value(QLatin1String("fileName"));
    const QJsonValue language = o.value(QLatin1String("language"));
    // Every field except `language` must be present with the right JSON type. `language` may also
    // be missing or null, which reads as unknown.
    if (!index.isDouble() || !id.isString() || !title.isString() || !file.isString() ||
        !isPlainFileName(file.toString()))
        return std::nullopt;
    // A number that `jsonInt` cannot turn into an int rejects the entry.
    const std::optional<int> n = jsonInt(index);
    if (!n) return std::nullopt;
    if (!language.isUndefined() && !language.isNull() && !language.isString()) return std::nullopt;
    StoredSubtitle s;
    s.fileIndex = *n;
    s.candidateID = id.toString();
    if (language.isString()) s.language = language.toString();
    s.title = title.toString();
    s.fileName = file.toString();
    return s;
}

QByteArray encodeIndex(const QList<StoredSubtitle>& list) {
    QJsonArray array;
    for (const StoredSubtitle& s : list) {
        QJsonObject o;
        o.insert(QLatin1String("fileIndex"), s.fileIndex);
        o.insert(QLatin1String("candidateID"), s.candidateID);
        if (s.language) o.insert(QLatin1String("language"), *s.language);
        o.insert(QLatin1String("title"), s.title);
        o.insert(QLatin1String("fileName"), s.fileName);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace

// The root is created here, and `save` creates the scope folder again before writing.
SubtitleStore::SubtitleStore(std::optional<QString> root) : root_(root ? *root : defaultRoot()) {
    makeFolders(root_);
}

std::optional<QString> SubtitleStore::directory(const QString& scope) const {
    const auto name = folderName(scope);
    if (!name) return std::nullopt;
    return joinPath(root_, *name);
}

int SubtitleStore::generation(const QString& scope) const {
    // Keys are lowercased, as in `invalidate`; a scope never invalidated is generation 0.
    return generations_.value(scope.toLower(), 0);
}

QList<StoredSubtitle> SubtitleStore::readIndex(const QString& folder) const {
    QFile file(joinPath(folder, QStringLiteral("index.json")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QList<StoredSubtitle> out;
    for (const QJsonValue& v : doc.array()) {
        auto s = decodeEntry(v);
        if (!s) return {};  // one bad entry makes the whole index undecodable
        out.append(*s);
    }
    return out;
}

QList<StoredSubtitle> SubtitleStore::entries(const QString& scope, int fileIndex) const {
    const auto folder = directory(scope);
    if (!folder) return {};
    QList<StoredSubtitle> out;
    for (const StoredSubtitle& s : readIndex(*folder))
        if (s.fileIndex == fileIndex) out.append(s);
    return out;
}

std::optional<StoredSubtitle> SubtitleStore::entry(const QString& path,
                                                   const QString& scope) const {
    const auto folder = directory(scope);
    if (!folder) return std::nullopt;
    const QString wanted = standardized(path);
    for (const StoredSubtitle& s : readIndex(*folder))
        if (standardized(joinPath(*folder, s.fileName)) == wanted) return s;
    return std::nullopt;
}

std::optional<QString> SubtitleStore::save(const SubtitleText& subtitle, const QString& candidateID,
                                           const std::optional<QString>& language,
                                           const QString& title, const QString& scope,
                                           int fileIndex, int generation) {
    // A generation from before the last `invalidate` of this scope marks the caller's work as
    // stale, so nothing is written.
    if (generation != this->generation(scope)) return std::nullopt;
    const auto folder = directory(scope);
    if (!folder) return std::nullopt;
    // Saving the same candidate again for one file index returns the stored path, as long as the
    // file still exists.
    for (const StoredSubtitle& s : entries(scope, fileIndex)) {
        const QString existing = joinPath(*folder, s.fileName);
        if (s.candidateID == candidateID && QFileInfo::exists(existing)) return existing;
    }
    if (!makeFolders(*folder)) return std::nullopt;

    QString tag = asciiTag(normalizedLanguage(language).value_or(QStringLiteral("und")));
    if (tag.isEmpty()) tag = QStringLiteral("und");
    QString extension = asciiTag(subtitle.format).remove(u'-').toLower();
    if (extension.isEmpty()) extension = QStringLiteral("srt");
    // Names run fileIndex.tag.ext, then fileIndex.tag.N.ext from 2 up: for example 3.en.srt, then
    // 3.en.2.srt.
    const QString stem = QString::number(fileIndex) + u'.' + tag;
    QString fileName;
    for (int counter = 1; counter <= kMaxNameCounter; ++counter) {
        const QString candidate = counter == 1
                                      ? stem + u'.' + extension
                                      : stem + u'.' + QString::number(counter) + u'.' + extension;
        if (!QFileInfo::exists(joinPath(*folder, candidate))) {
            fileName = candidate;
            break;
        }
    }
    if (fileName.isEmpty()) return std::nullopt;
    const QString path = joinPath(*folder, fileName);
    if (writeFileAtomically(path, subtitle.text.toUtf8()) != AtomicWriteError::none)
        return std::nullopt;

    // The index is read again after the file is written. An older entry for the same file index
    // and candidate is replaced. An unreadable index reads as empty, so the rewritten one holds
    // only the kept and new entries.
    QList<StoredSubtitle> all = readIndex(*folder);
    all.removeIf([&](const StoredSubtitle& s) {
        return s.fileIndex == fileIndex && s.candidateID == candidateID;
    });
    all.append(StoredSubtitle{fileIndex, candidateID, language, title, fileName});
    writeFileAtomically(joinPath(*folder, QStringLiteral("index.json")), encodeIndex(all));
    return path;
}

void SubtitleStore::touch(const QString& scope) {
    const auto folder = directory(scope);
    if (!folder || !QFileInfo(*folder).isDir()) return;
    ::utimensat(AT_FDCWD, QFile::encodeName(*folder).constData(), nullptr, 0);
}

void SubtitleStore::invalidate(const QString& scope) {
    const QString key = scope.toLower();
    // The counter is raised before the folder is removed. A `save` started under the old
    // generation is then refused, even if it runs later.
    generations_[key] = generations_.value(key, 0) + 1;
    if (const auto folder = directory(scope)) removeFolder(*folder);
}

// Only direct subfolders of the root are looked at, with symbolic links excluded. A "local-"
// folder expires by age alone, whatever `keep` holds. Every other folder not named in `keep`,
// compared case-insensitively, is removed at once.
void SubtitleStore::prune(const QSet<QString>& keep) {
    QSet<QString> kept;
    for (const QString& k : keep) kept.insert(k.toLower());
    const QDir root(root_);
    if (!root.exists()) return;
    const QFileInfoList list =
        root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-kLocalScopeLifetimeSeconds);
    for (const QFileInfo& info : list) {
        if (!info.isDir() || info.isSymLink()) continue;
        const QString name = info.fileName();
        if (name.startsWith(u"local-")) {
            // A folder whose modification time is invalid is kept.
            const QDateTime modified = info.lastModified();
            if (modified.isValid() && modified < cutoff) removeFolder(info.absoluteFilePath());
        } else if (!kept.contains(name.toLower())) {
            removeFolder(info.absoluteFilePath());
        }
    }
}

}  // namespace rillow
