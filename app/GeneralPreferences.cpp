/*
 * Backs the General preferences pane. Getters and setters forward to the folder, seed and transfer
 * stores, or to the player's user defaults, and the stores' change signals are re-emitted as the
 * pane's. The ratio limit and the time limit each pair a preset picker with a custom row. The
 * row's open state is kept here, along with the picker index announced last, so a limit change
 * notifies the picker only when its index moves. Typed text is parsed and clamped before it
 * reaches a store.
 */
#include "app/GeneralPreferences.h"

#include "engine/EngineSettings.h"
#include "platform/FileManager.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace rillow {

namespace {

// A picker entry: the stored value it writes and the label shown for it.
template <class T>
struct Preset {
    T value;
    const char* label;
};
template <class T>
using Presets = std::array<Preset<T>, 5>;

// presetIndex compares with ==, so a stored ratio matches a preset only when it is exactly equal;
// the hundredths that setRatioLimit rounds to give exact matches for these values.
constexpr Presets<double> kRatioPresets{{
    {0, "No limit"},
    {1.0, "1×"},
    {1.5, "1.5×"},
    {2.0, "2×"},
    {3.0, "3×"},
}};
// Values are minutes: 360 is six hours, 1440 a day.
constexpr Presets<int> kTimePresets{{
    {0, "No limit"},
    {30, "30 minutes"},
    {60, "1 hour"},
    {360, "6 hours"},
    {1440, "1 day"},
}};
// Equal to the preset count, so it is the index of "Custom…", which choiceLabels appends after the
// five presets.
constexpr int kCustomIndex = 5;

template <class T>
QStringList choiceLabels(const Presets<T>& presets) {
    QStringList labels;
    for (const Preset<T>& preset : presets) labels << QString::fromUtf8(preset.label);
    return labels << QStringLiteral("Custom…");
}

template <class T>
int presetIndex(const Presets<T>& presets, T value) {
    // Linear search; -1 when no preset matches, as for a ratio of 1.25 or a limit of 45 minutes.
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].value == value) return int(i);
    return -1;
}

// The picker's index: "Custom…" while its row is open or the value is no preset.
template <class T>
int choiceOf(const Presets<T>& presets, T value, bool custom) {
    const int preset = presetIndex(presets, value);
    // A value of 2.0 with the row closed gives 2; a value of 1.25 gives 5 whether or not the row
    // is open.
    return custom || preset < 0 ? kCustomIndex : preset;
}

// A number typed by the user: "1.5" or "1,5", blanks around it allowed.
std::optional<double> parseNumber(QString text) {
    text = text.trimmed();
    // A comma becomes a dot, so the C locale reads "1,5" as 1.5. Every comma is replaced, so
    // "1,5,0" becomes "1.5.0" and fails.
    text.replace(u',', u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // Rejects text that does not parse, and any infinite or NaN result.
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

GeneralPreferences::GeneralPreferences(DownloadFolderStore& folder, SeedSettingsStore& seed,
                                       TransferSettingsStore& transfer, QObject* parent)
    : QObject(parent), folder_(folder), seed_(seed), transfer_(transfer) {
    connect(&folder_, &DownloadFolderStore::chosenURLChanged, this,
            &GeneralPreferences::downloadFolderChanged);
    connect(&seed_, &SeedSettingsStore::uploadEnabledChanged, this,
            &GeneralPreferences::uploadEnabledChanged);
    // A limit change can move the picker between a preset and "Custom…", so the choice is
    // rechecked after the limit is announced.
    connect(&seed_, &SeedSettingsStore::ratioLimitChanged, this, [this] {
        Q_EMIT ratioLimitChanged();
        refreshRatioChoice();
    });
    connect(&seed_, &SeedSettingsStore::timeLimitMinutesChanged, this, [this] {
        Q_EMIT timeLimitMinutesChanged();
        refreshTimeChoice();
    });
    connect(&transfer_, &TransferSettingsStore::playNewTorrentsImmediatelyChanged, this,
            &GeneralPreferences::playNewTorrentsImmediatelyChanged);
    connect(&transfer_, &TransferSettingsStore::backgroundDownloadsEnabledChanged, this,
            &GeneralPreferences::backgroundDownloadsEnabledChanged);
    // A stored value that is no preset opens its custom row, and keeps it open while stepping
    // through values that happen to be presets.
    ratioCustom_ = presetIndex(kRatioPresets, seed_.ratioLimit()) < 0;
    timeCustom_ = presetIndex(kTimePresets, seed_.timeLimitMinutes()) < 0;
    // These are the baselines for refreshRatioChoice and refreshTimeChoice, so a later change that
    // leaves an index as it was emits nothing.
    ratioChoiceShown_ = ratioChoice();
    timeChoiceShown_ = timeChoice();
}

// ---- downloads folder ----

QString GeneralPreferences::abbreviatedPath(const QString& path, const QString& home) {
    const QString cleanHome = QDir::cleanPath(home);
    // Only home is cleaned here, while path is compared as given. An empty home, or a home of "/",
    // leaves path unchanged, because every path would start with it.
    if (home.isEmpty() || cleanHome == u"/") return path;
    if (path == cleanHome) return QStringLiteral("~");
    // The trailing slash keeps the match at a folder boundary: with home /home/user,
    // /home/user/Videos becomes ~/Videos, but /home/username stays as it is.
    if (path.startsWith(cleanHome + u'/')) return u'~' + path.mid(cleanHome.size());
    return path;
}

QString GeneralPreferences::downloadFolderPath() const {
    // Cleaned first, so a stored folder with a trailing slash or ".." still matches home exactly.
    return abbreviatedPath(QDir::cleanPath(folder_.folderInUse()), QDir::homePath());
}

bool GeneralPreferences::usesDefaultFolder() const {
    return folder_.usesDefault();
}

void GeneralPreferences::showDownloadFolderInFiles() const {
    showInFiles(folder_.folderInUse());
}

void GeneralPreferences::useDefaultFolder() {
    folder_.reset();
}

void GeneralPreferences::chooseOtherFolder() {
    // When set, the callback replaces the store's chooser; the store's chooser does not run as
    // well.
    if (onChooseFolder)
        onChooseFolder();
    else
        folder_.choose();
}

// ---- seeding ----

bool GeneralPreferences::uploadEnabled() const {
    return seed_.uploadEnabled();
}

void GeneralPreferences::setUploadEnabled(bool value) {
    seed_.setUploadEnabled(value);
}

QString GeneralPreferences::uploadFootnote() const {
    return seed_.uploadEnabled()
               ? QStringLiteral(
                     "Seeding gives back to the swarm and keeps the download engine "
                     "running after a file finishes.")
               : QStringLiteral("Turn on to give back to the swarm.");
}

QStringList GeneralPreferences::ratioChoices() const {
    return choiceLabels(kRatioPresets);
}

int GeneralPreferences::ratioChoice() const {
    return choiceOf(kRatioPresets, seed_.ratioLimit(), ratioCustom_);
}

bool GeneralPreferences::ratioCustomShown() const {
    return ratioChoice() == kCustomIndex;
}

void GeneralPreferences::setRatioChoice(int index) {
    // Out-of-range indices are ignored, including -1.
    if (index < 0 || index > kCustomIndex) return;
    if (index == kCustomIndex) {
        // This only opens the row; the stored limit stays until the row's value is edited.
        ratioCustom_ = true;
    } else {
        ratioCustom_ = false;
        seed_.setRatioLimit(kRatioPresets[size_t(index)].value);
    }
    // Needed when the store's value does not change, as when only the row opens or closes. If the
    // store's signal has already refreshed the choice, this call finds the index unchanged and
    // emits nothing.
    refreshRatioChoice();
}

double GeneralPreferences::ratioLimit() const {
    return seed_.ratioLimit();
}

void GeneralPreferences::setRatioLimit(double value) {
    // NaN or infinite input writes nothing.
    if (!std::isfinite(value)) return;
    value = std::clamp(value, kRatioMinimum, kRatioMaximum);
    // Rounded to hundredths after the clamp: 1.256 becomes 1.26, and 250 becomes 100.
    value = std::round(value * 100) / 100;
    seed_.setRatioLimit(value);
}

QString GeneralPreferences::ratioText() const {
    // Two fixed digits, then the trailing zeros and any bare dot are removed. 2.00 becomes 2, 1.50
    // becomes 1.5, and 10.00 becomes 10, because the match must reach the end of the text.
    return QLocale::c()
        .toString(seed_.ratioLimit(), 'f', kRatioFractionDigits)
        .remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

bool GeneralPreferences::setRatioText(const QString& text) {
    const auto value = parseNumber(text);
    if (!value) return false;
    // The parsed value is then clamped and rounded, so true does not mean the value was kept as
    // typed.
    setRatioLimit(*value);
    return true;
}

void GeneralPreferences::stepRatio(int steps) {
    // From 1.0, two steps up give 1.5; beyond 0 or 100 the clamp holds the value at the bound.
    setRatioLimit(seed_.ratioLimit() + steps * kRatioStep);
}

void GeneralPreferences::refreshRatioChoice() {
    // The custom row follows the choice, so one notice covers both.
    if (ratioChoice() == ratioChoiceShown_) return;
    ratioChoiceShown_ = ratioChoice();
    Q_EMIT ratioChoiceChanged();
}

QStringList GeneralPreferences::timeChoices() const {
    return choiceLabels(kTimePresets);
}

int GeneralPreferences::timeChoice() const {
    return choiceOf(kTimePresets, seed_.timeLimitMinutes(), timeCustom_);
}

bool GeneralPreferences::timeCustomShown() const {
    return timeChoice() == kCustomIndex;
}

void GeneralPreferences::setTimeChoice(int index) {
    if (index < 0 || index > kCustomIndex) return;
    if (index == kCustomIndex) {
        timeCustom_ = true;
    } else {
        timeCustom_ = false;
        seed_.setTimeLimitMinutes(kTimePresets[size_t(index)].value);
    }
    refreshTimeChoice();
}

int GeneralPreferences::timeLimitMinutes() const {
    return seed_.timeLimitMinutes();
}

void GeneralPreferences::setTimeLimitMinutes(int minutes) {
    seed_.setTimeLimitMinutes(std::clamp(minutes, kTimeMinimum, kTimeMaximum));
}

bool GeneralPreferences::setTimeText(const QString& text) {
    bool ok = false;
    // Whole minutes only, so "1.5" or "90 min" fail. The value is read as 64-bit and clamped
    // before it is narrowed, so a huge number becomes 100000 instead of wrapping.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) return false;
    setTimeLimitMinutes(int(std::clamp<qlonglong>(value, kTimeMinimum, kTimeMaximum)));
    return true;
}

void GeneralPreferences::stepTime(int steps) {
    // Widened before multiplying, so a large step count cannot overflow int. For example, 60
    // minutes and -5 steps give -15, which is clamped to 0.
    const qlonglong target = qlonglong(seed_.timeLimitMinutes()) + qlonglong(steps) * kTimeStep;
    setTimeLimitMinutes(int(std::clamp<qlonglong>(target, kTimeMinimum, kTimeMaximum)));
}

void GeneralPreferences::refreshTimeChoice() {
    // The custom row follows the choice, so one notice covers both.
    if (timeChoice() == timeChoiceShown_) return;
    timeChoiceShown_ = timeChoice();
    Q_EMIT timeChoiceChanged();
}

// ---- transfers ----

bool GeneralPreferences::playNewTorrentsImmediately() const {
    return transfer_.playNewTorrentsImmediately();
}

void GeneralPreferences::setPlayNewTorrentsImmediately(bool value) {
    transfer_.setPlayNewTorrentsImmediately(value);
}

QString GeneralPreferences::playImmediatelyFootnote() const {
    return transfer_.playNewTorrentsImmediately()
               ? QStringLiteral(
                     "A torrent added while you're watching replaces what's on "
                     "screen. Your place in the previous title is remembered.")
               : QStringLiteral(
                     "A torrent added while you're watching joins the library "
                     "quietly, without interrupting what's on screen.");
}

bool GeneralPreferences::backgroundDownloadsEnabled() const {
    return transfer_.backgroundDownloadsEnabled();
}

void GeneralPreferences::setBackgroundDownloadsEnabled(bool value) {
    transfer_.setBackgroundDownloadsEnabled(value);
}

QString GeneralPreferences::backgroundDownloadsFootnote() const {
    return transfer_.backgroundDownloadsEnabled()
               ? QStringLiteral(
                     "What you're watching always comes first: the rest of the "
                     "library waits until the file on screen has finished "
                     "downloading, then picks up.")
               : QStringLiteral(
                     "Only what you're watching downloads. Everything else waits "
                     "until you open it.");
}

// ---- the player ----

bool GeneralPreferences::playNextEpisodeAutomatically() const {
    return PlayerModel::autoplayEnabled();
}

void GeneralPreferences::setPlayNextEpisodeAutomatically(bool value) {
    // Compared with the value the player reads, so an unchanged setting writes nothing and emits
    // nothing.
    if (value == playNextEpisodeAutomatically()) return;
    // No store sits behind this setting: the user default is written directly, and this object
    // announces the change itself.
    UserDefaults::standard().setBoolean(PlayerModel::autoplayDefaultsKey, value);
    Q_EMIT playNextEpisodeAutomaticallyChanged();
}

// ---- playback ----

bool GeneralPreferences::startWhenReady() const {
    return PlayerModel::startsWhenReady();
}

void GeneralPreferences::setStartWhenReady(bool value) {
    if (value == startWhenReady()) return;
    UserDefaults::standard().setBoolean(PlayerModel::startWhenReadyDefaultsKey, value);
    Q_EMIT startWhenReadyChanged();
}

QString GeneralPreferences::startWhenReadyFootnote() const {
    return startWhenReady()
               ? QStringLiteral(
                     "A download starts once the rest of it can play without stopping to "
                     "buffer. The player shows how long that takes.")
               : QStringLiteral(
                     "A download starts with its first frame and may stop to buffer while the "
                     "rest arrives.");
}

}  // namespace rillow
