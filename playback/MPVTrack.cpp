/*
 * Turns mpv's track-list JSON into MPVTrack values and derives their identity and menu text.
 * parseTrackList parses the bytes, requires an array of objects and hands each object to fromJson,
 * which keeps it only with a known "type" and an integer "id". The small readers treat a missing
 * or wrongly typed key as absent or false, so an odd optional field never drops a track.
 */
#include "playback/MPVTrack.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>

namespace rillow {

namespace {

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool flag(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key, or a non-boolean such as the string "true", reads as false.
    return value.isBool() && value.toBool();
}

// JSON has only one number type: an integer is a number without a fractional part that fits
// in 64 bits.
std::optional<int64_t> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // Rejects NaN, infinities and fractions: 2.5 truncates to 2, differs, and gives no value.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // Stays just inside the 64-bit range of about ±9.22e18, so toInteger never gets a number it
    // cannot hold; 1e19 gives no value.
    if (number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return value.toInteger();
}

}  // namespace

QString MPVTrack::kindText(Kind kind) {
    switch (kind) {
        case Kind::video: return QStringLiteral("video");
        case Kind::audio: return QStringLiteral("audio");
        case Kind::sub: return QStringLiteral("sub");
    }
    // Reached only for a value outside the three kinds; gives an empty string.
    return {};
}

std::optional<MPVTrack::Kind> MPVTrack::kindFromText(const QString& text) {
    if (text == QLatin1String("video")) return Kind::video;
    if (text == QLatin1String("audio")) return Kind::audio;
    if (text == QLatin1String("sub")) return Kind::sub;
    return std::nullopt;
}

QString MPVTrack::id() const {
    return kindText(kind) + QLatin1Char('-') + QString::number(trackID);
}

QString MPVTrack::label() const {
    if (title && !title->isEmpty()) return *title;
    // A language "eng" with no usable title gives "ENG".
    if (lang && !lang->isEmpty()) return lang->toUpper();
    return QStringLiteral("Track ") + QString::number(trackID);
}

namespace {

bool titleSaysSDH(const std::optional<QString>& title) {
    if (!title) return false;
    // Word boundaries keep letters inside other words from matching: "English CC" matches,
    // "accent" does not.
    static const QRegularExpression words(QStringLiteral("\\b(sdh|hearing[ -]impaired|hoh|cc)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return words.match(*title).hasMatch();
}

}  // namespace

std::optional<MPVTrack> MPVTrack::fromJson(const QJsonObject& object) {
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString()) return std::nullopt;
    const std::optional<Kind> kind = kindFromText(type.toString());
    const std::optional<int64_t> trackID = integer(object.value(QLatin1String("id")));
    if (!kind || !trackID) return std::nullopt;
    MPVTrack track;
    track.trackID = *trackID;
    track.kind = *kind;
    track.title = optionalText(object, "title");
    track.lang = optionalText(object, "lang");
    track.selected = flag(object, "selected");
    track.isExternal = flag(object, "external");
    track.externalFilename = optionalText(object, "external-filename");
    track.isForced = flag(object, "forced");
    // Either mpv's flag or the title marks the track; a title "English SDH" sets it even when mpv
    // says nothing.
    track.isHearingImpaired = flag(object, "hearing-impaired") || titleSaysSDH(track.title);
    track.demuxBitrate = integer(object.value(QLatin1String("demux-bitrate")));
    return track;
}

std::vector<MPVTrack> MPVTrack::parseTrackList(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
    std::vector<MPVTrack> tracks;
    for (const QJsonValue& element : document.array()) {
        // One non-object element empties the whole result, unlike an object fromJson rejects,
        // which is only skipped.
        if (!element.isObject()) return {};
        if (std::optional<MPVTrack> track = fromJson(element.toObject()))
            tracks.push_back(std::move(*track));
    }
    return tracks;
}

}  // namespace rillow
