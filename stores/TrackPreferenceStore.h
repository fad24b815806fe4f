#pragma once
// The audio and subtitle tracks the viewer chose, per file and per playlist, and the language
// of the last subtitle they picked. A JSON state file ("track-preferences.json") with delayed
// atomic writes; the language lives in the user defaults ("preferredSubtitleLanguage").
//
// Main thread only; created once by the application model. Per-file keys are
// "<lower-case scope>:<file index>", playlist keys "<lower-case scope>:*", and the choices made
// in an episode of a release (a title, season and group, as the caller names it)
// "release:<release>:<episode>", so that the release's next episodes can take them. The language
// vocabulary belongs to the subtitles: their normaliser is handed in (a pure function, kept for the
// store's life).

#include "platform/JsonStore.h"

#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace rillow {

// A chosen track as another file of the same release can have it under another number.
struct TrackTraits {
    std::optional<QString> language;  // normalised; nothing: the track named none
    bool forced = false;
    bool hearingImpaired = false;  // SDH
    bool operator==(const TrackTraits&) const = default;
};

struct TrackSelection {
    std::optional<int> audioID;
    std::optional<int> subtitleID;  // -1: the viewer turned subtitles off
    std::optional<QString> onlineSubtitleID;
    // What the chosen tracks were, when known.
    std::optional<TrackTraits> audioTraits;
    std::optional<TrackTraits> subtitleTraits;
    // An episode's online subtitle picked by hand, by language and SDH.
    std::optional<TrackTraits> onlineTraits;
    bool operator==(const TrackSelection&) const = default;
};

class TrackPreferenceStore : public JsonStore {
public:
    static inline const QString fileName = QStringLiteral("track-preferences.json");
    static inline const QString languageDefaultsKey = QStringLiteral("preferredSubtitleLanguage");

    // A language label to its normalised code, or nothing when it names no language.
    using LanguageNormalizer =
        std::function<std::optional<QString>(const std::optional<QString>& label)>;

    explicit TrackPreferenceStore(LanguageNormalizer normalize);
    TrackPreferenceStore(const QString& path, LanguageNormalizer normalize);
    ~TrackPreferenceStore() override;

    std::optional<TrackSelection> selection(const QString& scope, int fileIndex) const;
    std::optional<TrackSelection> playlistSelection(const QString& scope) const;
    const QMap<QString, TrackSelection>& selections() const { return selections_; }

    void setAudio(int audioID, const QString& scope, int fileIndex,
                  std::optional<TrackTraits> traits = std::nullopt);
    void setSubtitle(int subtitleID, const QString& scope, int fileIndex,
                     std::optional<TrackTraits> traits = std::nullopt);
    void setOnlineSubtitle(const QString& candidateID, const QString& scope, int fileIndex);
    void clearSubtitle(const QString& scope, int fileIndex);
    void setPlaylistAudio(int audioID, const QString& scope,
                          std::optional<TrackTraits> traits = std::nullopt);
    // Also drops the online choices of that scope's files: the playlist choice now rules.
    void setPlaylistSubtitle(int subtitleID, const QString& scope,
                             std::optional<TrackTraits> traits = std::nullopt);

    // The choices made in `episode` of `release` (subtitle -1: off).
    void setEpisodeAudio(const QString& release, int episode, int audioID, TrackTraits traits);
    void setEpisodeSubtitle(const QString& release, int episode, int subtitleID,
                            std::optional<TrackTraits> traits);
    void setEpisodeOnlineSubtitle(const QString& release, int episode, TrackTraits traits);
    // What the episodes before `episode` of `release` chose, each kind from the nearest one
    // that chose that kind: audio apart from subtitles (embedded, off or online), so that a
    // choice of one kind made later in the season does not hide an earlier one of the other.
    std::optional<TrackSelection> previousEpisodeSelection(const QString& release,
                                                           int episode) const;
    void clearPlaylistSubtitle(const QString& scope);

    const std::optional<QString>& preferredSubtitleLanguage() const { return preferredLanguage_; }
    // Normalised first; a value that names no language leaves the preference as it was.
    void setPreferredSubtitleLanguage(const std::optional<QString>& language);

    // Removes every entry of the scope; writes at once when anything changed.
    void forget(const QString& scope);

protected:
    QByteArray encode() const override;

private:
    void update(const QString& key, const std::function<void(TrackSelection&)>& change);
    LanguageNormalizer normalize_;
    QMap<QString, TrackSelection> selections_;
    std::optional<QString> preferredLanguage_;
};

}  // namespace rillow
