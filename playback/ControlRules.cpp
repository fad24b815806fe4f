/*
 * Computes the control bar's pixel-free rules from plain numbers and track data. The layout
 * functions are width breakpoints, the slider functions map between a pointer position, a 0…1
 * fraction and the knob's position (fractionAt and knobX agree on the same geometry), and the text
 * functions format times, symbols and menu labels. Inputs that are NaN, infinite, negative or
 * empty fall back to fixed results instead of propagating.
 */
#include "playback/ControlRules.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rillow::controlrules {

// Each item has its own threshold: at 520, the title, elapsed and remaining times, the volume
// group and full screen show, while the audio menu (550), subtitle menu (600) and Picture in
// Picture (650) do not.
BarItems barItemsAt(double width) {
    BarItems items;
    items.title = width >= 500;
    items.elapsed = width >= 450;
    items.remaining = width >= 400;
    items.volumeGroup = width >= 215;
    items.audioMenu = width >= 550;
    items.subtitleMenu = width >= 600;
    items.pictureInPicture = width >= 650;
    items.fullScreen = width >= 500;
    return items;
}

VolumeSlider volumeSliderAt(double width) {
    // Written as a negated comparison so that NaN, too, yields the default: no slider.
    if (!(width > kVolumeSliderFrom)) return {};
    // At width 305, t is 0.5 and the slider is 40 wide and shown; at 255.5 it is 0.4 wide, so it
    // exists but is not shown; at 400, t is 1.45 and the width stops at 80.
    const double t = (width - kVolumeSliderFrom) / kVolumeSliderSpan;
    const double grown = t * kVolumeSliderWidth;
    VolumeSlider slider;
    slider.exists = true;
    slider.shown = t >= 1 || grown > 0.5;
    slider.width = t < 1 ? grown : kVolumeSliderWidth;
    return slider;
}

QString formatTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return QStringLiteral("0:00");
    // Beyond this no real duration goes; the cap keeps the conversion defined.
    const auto s = static_cast<int64_t>(std::floor(std::min(seconds, 1e15)));
    const auto two = [](int64_t value) {
        return QStringLiteral("%1").arg(value, 2, 10, QChar('0'));
    };
    // 125 s gives "2:05"; 3725 s is an hour or more, so it gives "1:02:05".
    if (s < 3600) return QString::number(s / 60) + QLatin1Char(':') + two(s % 60);
    return QString::number(s / 3600) + QLatin1Char(':') + two((s % 3600) / 60) + QLatin1Char(':') +
           two(s % 60);
}

QString remainingText(double duration, double fraction) {
    // Time left is duration times one minus fraction; a fraction above 1 would go negative and is
    // shown as "-0:00".
    const double left = duration - fraction * duration;
    return QLatin1Char('-') + formatTime(std::max(left, 0.0));
}

double fractionAt(double pointer, double left, double width, double knob) {
    const double half = knob / 2;
    // The pointer's offset is kept between the two half-knobs; the max keeps the range non-empty
    // when the slider is narrower than the knob. With width 112, knob 12 and the pointer 56 past
    // the left edge, d is 56 and the fraction is (56 - 6) / 100 = 0.5.
    const double d = std::clamp(pointer - left, half, std::max(width - half, half));
    // The divisor of at least 1 keeps a slider no wider than the knob from dividing by zero or a
    // negative.
    return (d - half) / std::max(width - knob, 1.0);
}

double knobX(double fraction, double width, double knob) {
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    // Inverse of fractionAt: fraction 0.5 on a 112-wide slider puts the knob's left edge at 50,
    // its centre at 56.
    return f * std::max(width - knob, 0.0);
}

QPointF tooltipCentre(double hoverX, double width, QSizeF tipSize) {
    const double tipWidth = std::max(tipSize.width(), 0.0);
    const double tipHeight = std::max(tipSize.height(), 0.0);
    double x = hoverX;
    // A zero size means the tooltip is not measured yet, so it follows the pointer unclamped.
    if (tipWidth > 0 || tipHeight > 0) {
        const double low = tipWidth / 2 + kTipInset;
        // When the slider is narrower than the tooltip, high falls back to low and the tooltip is
        // pinned near the left end.
        const double high = std::max(width - tipWidth / 2 - kTipInset, low);
        x = std::clamp(hoverX, low, high);
    }
    // y is negative, above the slider's top: a tooltip 20 tall is centred at -18.
    return {x, -(tipHeight / 2 + kTipGap)};
}

QList<PieceColumn> pieceColumns(const QList<bool>& bits, double width) {
    const int64_t n = bits.size();
    QList<PieceColumn> columns;
    if (n == 0) return columns;
    // The column count is the truncated width, capped at a million, and 1 for a NaN, infinite or
    // sub-pixel width.
    const int64_t cols =
        std::isfinite(width) && width >= 1 ? static_cast<int64_t>(std::min(width, 1e6)) : 1;
    for (int64_t i = 0; i < cols; ++i) {
        // Pieces are shared out proportionally: 10 pieces over 4 columns cover pieces 0–1, 2–4,
        // 5–6 and 7–9.
        const int64_t start = n * i / cols;
        // The start + 1 floor gives each column at least one piece when there are more columns
        // than pieces, so a piece then spans several columns.
        const int64_t end = std::max(start + 1, n * (i + 1) / cols);
        int64_t count = 0;
        for (int64_t piece = start; piece < std::min(end, n); ++piece)
            if (bits[piece]) ++count;
        if (count == 0) continue;
        // Two of three covered pieces downloaded gives 0.35 + 0.65 × 0.667 ≈ 0.78.
        const double density = double(count) / double(end - start);
        columns.append({static_cast<int>(i), 0.35 + 0.65 * density});
    }
    return columns;
}

QString muteSymbol(double volume) {
    if (volume <= 0) return QStringLiteral("speaker.slash.fill");
    if (volume < 45) return QStringLiteral("speaker.wave.1.fill");
    if (volume < 90) return QStringLiteral("speaker.wave.2.fill");
    return QStringLiteral("speaker.wave.3.fill");
}

QString muteTooltip(double volume) {
    return volume <= 0 ? QStringLiteral("Unmute") : QStringLiteral("Mute");
}

QString shortenedMenuTitle(const QString& title) {
    // Counted in code points so that a character outside the basic plane is never split.
    const QList<uint> points = title.toUcs4();
    if (points.size() <= kMenuTitleLength) return title;
    const auto text = [&](qsizetype from, qsizetype count) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData() + from),
                                 count);
    };
    // 42 + 1 + 21 is exactly kMenuTitleLength; a 100-point title keeps points 0–41, the ellipsis
    // and points 79–99.
    return text(0, 42) + QChar(0x2026) + text(points.size() - 21, 21);
}

QString subtitleEntryLabel(const Ranked& entry, bool downloading, bool failed) {
    const SubtitleCandidate& candidate = entry.candidate;
    QStringList tags;
    // A hash match outranks the same-release tag, so an entry never shows both.
    if (candidate.isHashMatch)
        tags << QStringLiteral("matches this file");
    else if (entry.isSameRelease)
        tags << QStringLiteral("same release");
    if (candidate.isHearingImpaired) tags << QStringLiteral("SDH");
    if (candidate.isAITranslated) tags << QStringLiteral("machine translated");
    // Downloading outranks failed, so an entry never shows both.
    if (downloading)
        tags << QStringLiteral("loading…");
    else if (failed)
        tags << QStringLiteral("couldn't load");
    QString label = shortenedMenuTitle(candidate.displayTitle());
    if (!tags.isEmpty()) label += QStringLiteral(" — ") + tags.join(QStringLiteral(", "));
    return label;
}

std::optional<int64_t> checkedAudioTrack(std::span<const MPVTrack> tracks) {
    // Only the first selected audio track counts; later selected ones are ignored.
    for (const MPVTrack& track : tracks)
        if (track.kind == MPVTrack::Kind::audio && track.selected) return track.trackID;
    return std::nullopt;
}

int64_t checkedSubtitleTrack(std::span<const MPVTrack> tracks) {
    for (const MPVTrack& track : tracks)
        if (track.kind == MPVTrack::Kind::sub && track.selected) return track.trackID;
    return -1;
}

QList<QUrl> dropLocations(const QList<QUrl>& locations, const QStringList& texts) {
    QList<QUrl> all;
    const auto add = [&](const QUrl& url) {
        // Invalid, empty and repeated URLs are dropped; the first occurrence keeps its place.
        if (url.isValid() && !url.isEmpty() && !all.contains(url)) all.append(url);
    };
    for (const QUrl& location : locations) add(location);
    for (const QString& text : texts) {
        // Each text is trimmed and parsed strictly; the scheme is lowercased, so "HTTPS:" text is
        // accepted as well.
        const QUrl url(text.trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("magnet") || scheme == QLatin1String("http") ||
            scheme == QLatin1String("https"))
            add(url);
    }
    return all;
}

}  // namespace rillow::controlrules
