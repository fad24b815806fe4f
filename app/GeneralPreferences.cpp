#include "app/GeneralPreferences.h"

#include "engine/EngineSettings.h"
#include "platform/FileManager.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace rillow {

namespace {

struct RatioPreset {
    double value;
    const char* label;
};
constexpr std::array<RatioPreset, 5> kRatioPresets{{
    {0, "No limit"},
    {1.0, "1×"},
    {1.5, "1.5×"},
    {2.0, "2×"},
    {3.0, "3×"},
}};

struct TimePreset {
    int minutes;
    const char* label;
};
constexpr std::array<TimePreset, 5> kTimePresets{{
    {0, "No limit"},
    {30, "30 minutes"},
    {60, "1 hour"},
    {360, "6 hours"},
    {1440, "1 day"},
}};

const QString kCustom = QStringLiteral("Custom…");
constexpr int kCustomIndex = 5;

int ratioPresetIndex(double value) {
    for (size_t i = 0; i < kRatioPresets.size(); ++i)
        if (kRatioPresets[i].value == value) return int(i);
    return -1;
}

int timePresetIndex(int minutes) {
    for (size_t i = 0; i < kTimePresets.size(); ++i)
        if (kTimePresets[i].minutes == minutes) return int(i);
    return -1;
}

// A number typed by the user: "1.5" or "1,5", blanks around it allowed.
std::optional<double> parseNumber(QString text) {
    text = text.trimmed();
    text.replace(u',', u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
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
    ratioCustom_ = ratioPresetIndex(seed_.ratioLimit()) < 0;
    timeCustom_ = timePresetIndex(seed_.timeLimitMinutes()) < 0;
    ratioChoiceShown_ = ratioChoice();
    ratioRowShown_ = ratioCustomShown();
    timeChoiceShown_ = timeChoice();
    timeRowShown_ = timeCustomShown();
}

// ---- downloads folder ----

QString GeneralPreferences::abbreviatedPath(const QString& path, const QString& home) {
    const QString cleanHome = QDir::cleanPath(home);
    if (home.isEmpty() || cleanHome == u"/") return path;
    if (path == cleanHome) return QStringLiteral("~");
    if (path.startsWith(cleanHome + u'/')) return u'~' + path.mid(cleanHome.size());
    return path;
}

QString GeneralPreferences::downloadFolderPath() const {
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
    QStringList labels;
    for (const RatioPreset& preset : kRatioPresets) labels << QString::fromUtf8(preset.label);
    return labels << kCustom;
}

int GeneralPreferences::ratioChoice() const {
    const int preset = ratioPresetIndex(seed_.ratioLimit());
    return ratioCustom_ || preset < 0 ? kCustomIndex : preset;
}

bool GeneralPreferences::ratioCustomShown() const {
    return ratioChoice() == kCustomIndex;
}

void GeneralPreferences::setRatioChoice(int index) {
    if (index < 0 || index > kCustomIndex) return;
    if (index == kCustomIndex) {
        ratioCustom_ = true;
    } else {
        ratioCustom_ = false;
        seed_.setRatioLimit(kRatioPresets[size_t(index)].value);
    }
    refreshRatioChoice();
}

double GeneralPreferences::ratioLimit() const {
    return seed_.ratioLimit();
}

void GeneralPreferences::setRatioLimit(double value) {
    if (!std::isfinite(value)) return;
    value = std::clamp(value, kRatioMinimum, kRatioMaximum);
    value = std::round(value * 100) / 100;
    seed_.setRatioLimit(value);
}

QString GeneralPreferences::ratioText() const {
    return QLocale::c()
        .toString(seed_.ratioLimit(), 'f', kRatioFractionDigits)
        .remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

bool GeneralPreferences::setRatioText(const QString& text) {
    const auto value = parseNumber(text);
    if (!value) return false;
    setRatioLimit(*value);
    return true;
}

void GeneralPreferences::stepRatio(int steps) {
    setRatioLimit(seed_.ratioLimit() + steps * kRatioStep);
}

void GeneralPreferences::refreshRatioChoice() {
    const int choice = ratioChoice();
    const bool row = ratioCustomShown();
    if (choice == ratioChoiceShown_ && row == ratioRowShown_) return;
    ratioChoiceShown_ = choice;
    ratioRowShown_ = row;
    Q_EMIT ratioChoiceChanged();
}

QStringList GeneralPreferences::timeChoices() const {
    QStringList labels;
    for (const TimePreset& preset : kTimePresets) labels << QString::fromUtf8(preset.label);
    return labels << kCustom;
}

int GeneralPreferences::timeChoice() const {
    const int preset = timePresetIndex(seed_.timeLimitMinutes());
    return timeCustom_ || preset < 0 ? kCustomIndex : preset;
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
        seed_.setTimeLimitMinutes(kTimePresets[size_t(index)].minutes);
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
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) return false;
    setTimeLimitMinutes(int(std::clamp<qlonglong>(value, kTimeMinimum, kTimeMaximum)));
    return true;
}

void GeneralPreferences::stepTime(int steps) {
    const qlonglong target = qlonglong(seed_.timeLimitMinutes()) + qlonglong(steps) * kTimeStep;
    setTimeLimitMinutes(int(std::clamp<qlonglong>(target, kTimeMinimum, kTimeMaximum)));
}

void GeneralPreferences::refreshTimeChoice() {
    const int choice = timeChoice();
    const bool row = timeCustomShown();
    if (choice == timeChoiceShown_ && row == timeRowShown_) return;
    timeChoiceShown_ = choice;
    timeRowShown_ = row;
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

}  // namespace rillow
