// Transcoded hostile subtitles played through real libmpv. Encoding mode renders the subtitles
// into every frame with libass, as fast as it can: a cue that costs libass seconds per frame
// would hold the file far past the time-out; a defused one plays to its end, and its cues show
// at their times.
#include "subtitles/SubtitleTranscoder.h"
#include "tests/support/Media.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

using namespace rillow;

namespace {

const char* const kAssHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,sans-serif,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,"
    "0,0,1,2,0,2,10,10,10,1\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

QByteArray nestedOverrides(int depth) {
    return QByteArray(kAssHeader) + "Dialogue: 0,0:00:00.00,0:00:03.00,Default,,0,0,0,,{" +
           QByteArray("\\t(").repeated(depth) + "\\b1" + QByteArray(depth, ')') + "}Hello\n";
}

QByteArray hundredThousandCues() {
    QByteArray srt;
    for (int i = 0; i < 100'000; ++i) {
        const int s = i * 2;
        srt += QStringLiteral("%1\n%2:%3:%4,000 --> %2:%3:%4,900\nLine number %1.\n\n")
                   .arg(i + 1)
                   .arg(s / 3600, 2, 10, QChar('0'))
                   .arg(s / 60 % 60, 2, 10, QChar('0'))
                   .arg(s % 60, 2, 10, QChar('0'))
                   .toUtf8();
    }
    return srt;
}

using Mpv = std::unique_ptr<mpv_handle, void (*)(mpv_handle*)>;

Mpv startMpv(const QString& subtitle,
             std::initializer_list<std::pair<const char*, const char*>> options) {
    Mpv mpv(mpv_create(), mpv_terminate_destroy);
    if (!mpv) return mpv;
    for (const auto& [name, value] : options) mpv_set_option_string(mpv.get(), name, value);
    mpv_set_option_string(mpv.get(), "audio", "no");
    mpv_set_option_string(mpv.get(), "msg-level", "all=error");
    mpv_set_option_string(mpv.get(), "sub-files", subtitle.toUtf8().constData());
    if (mpv_initialize(mpv.get()) < 0) mpv.reset();
    return mpv;
}

// The next event among `wanted` (true), or false at an end of file, an error or the deadline.
bool waitFor(mpv_handle* mpv, std::initializer_list<mpv_event_id> wanted,
             const QDeadlineTimer& deadline) {
    while (!deadline.hasExpired()) {
        const mpv_event* e = mpv_wait_event(mpv, double(deadline.remainingTime()) / 1000.0);
        if (std::find(wanted.begin(), wanted.end(), e->event_id) != wanted.end())
            return e->error >= 0;
        if (e->event_id == MPV_EVENT_END_FILE || e->event_id == MPV_EVENT_SHUTDOWN) return false;
    }
    return false;
}

// Encodes `clip` with the subtitle file burnt in, to nowhere, as fast as libass allows: whether
// it reached its end without an error within the time-out.
bool playsToItsEnd(const QString& clip, const QString& subtitle, int timeoutMs) {
    const Mpv mpv = startMpv(subtitle, {{"o", "/dev/null"}, {"of", "nut"}, {"ovc", "rawvideo"}});
    if (!mpv) return false;
    const QByteArray path = clip.toUtf8();
    const char* load[] = {"loadfile", path.constData(), nullptr};
    if (mpv_command(mpv.get(), load) < 0) return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const mpv_event* e = mpv_wait_event(mpv.get(), double(deadline.remainingTime()) / 1000.0);
        if (e->event_id != MPV_EVENT_END_FILE) continue;
        const auto* end = static_cast<const mpv_event_end_file*>(e->data);
        return end->reason == MPV_END_FILE_REASON_EOF && end->error == 0;
    }
    return false;
}

// The subtitle text at each time (seconds), read while paused after an exact seek there: a
// state that holds. Watching the text while the file plays at full speed can miss a short cue,
// as mpv reports only the latest value of a property.
QStringList textsAt(const QString& clip, const QString& subtitle, std::vector<double> times) {
    QStringList texts;
    const Mpv mpv = startMpv(subtitle, {{"vo", "null"}, {"pause", "yes"}});
    if (!mpv) return texts;
    const QByteArray path = clip.toUtf8();
    const char* load[] = {"loadfile", path.constData(), nullptr};
    const QDeadlineTimer deadline(60'000);
    if (mpv_command(mpv.get(), load) < 0 ||
        !waitFor(mpv.get(), {MPV_EVENT_PLAYBACK_RESTART}, deadline))
        return texts;
    for (const double time : times) {
        const QByteArray at = QByteArray::number(time);
        const char* seek[] = {"seek", at.constData(), "absolute+exact", nullptr};
        if (mpv_command(mpv.get(), seek) < 0 ||
            !waitFor(mpv.get(), {MPV_EVENT_PLAYBACK_RESTART}, deadline))
            return texts;
        char* text = mpv_get_property_string(mpv.get(), "sub-text");
        texts.append(QString::fromUtf8(text));
        mpv_free(text);
    }
    return texts;
}

}  // namespace

TEST(SubtitleRender, HostileSubtitlesPlayOnceTranscoded) {
    test::ClipSpec spec;
    spec.seconds = 3;
    spec.audio = false;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_FALSE(dir.path().contains(u':'));  // "sub-files" is a ":"-separated list

    struct Case {
        const char* what;
        QByteArray download;
        std::vector<double> times;
        QStringList shown;
    };
    const Case cases[] = {
        // libass spends over 3 s a frame on this cue as downloaded (about 75 frames here).
        {"50,000 nested \\t(", nestedOverrides(50'000), {1.5}, {QStringLiteral("Hello")}},
        {"100,000 cues",
         hundredThousandCues(),
         {0.5, 2.5},
         {QStringLiteral("Line number 1."), QStringLiteral("Line number 2.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = SubtitleTranscoder::transcode(c.download, QStringLiteral("en"),
                                                           std::nullopt, std::nullopt);
        ASSERT_TRUE(std::holds_alternative<SubtitleTranscoder::Result>(outcome));
        const SubtitleText& converted = std::get<SubtitleTranscoder::Result>(outcome).subtitle;
        QFile file(dir.filePath(QStringLiteral("subtitle.") + converted.format));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(converted.text.toUtf8());
        file.close();

        EXPECT_TRUE(playsToItsEnd(clip, file.fileName(), 60'000));
        EXPECT_EQ(textsAt(clip, file.fileName(), c.times), c.shown);
    }
}
