// Transcoded hostile subtitles played through real libmpv. Encoding mode renders the subtitles
// into every frame with libass, as fast as it can: a cue that costs libass seconds per frame
// would hold the file far past the time-out; a defused one plays to its end and shows its text.
#include "subtitles/SubtitleTranscoder.h"
#include "tests/support/Media.h"

#include <gtest/gtest.h>
#include <mpv/client.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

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

struct Played {
    bool ended = false;  // the file reached its end without an error
    QStringList texts;   // every subtitle text shown, in order, without repeats
};

// Encodes `clip` with the subtitle file burnt in, to nowhere, and reports what was shown.
Played play(const QString& clip, const QString& subtitle, int timeoutMs) {
    std::unique_ptr<mpv_handle, void (*)(mpv_handle*)> mpv(mpv_create(), mpv_terminate_destroy);
    Played played;
    if (!mpv) return played;
    for (const auto& [name, value] : {std::pair{"o", "/dev/null"},
                                      {"of", "nut"},
                                      {"ovc", "rawvideo"},
                                      {"audio", "no"},
                                      {"msg-level", "all=error"}})
        mpv_set_option_string(mpv.get(), name, value);
    mpv_set_option_string(mpv.get(), "sub-files", subtitle.toUtf8().constData());
    if (mpv_initialize(mpv.get()) < 0) return played;
    mpv_observe_property(mpv.get(), 0, "sub-text", MPV_FORMAT_STRING);
    const QByteArray path = clip.toUtf8();
    const char* load[] = {"loadfile", path.constData(), nullptr};
    if (mpv_command(mpv.get(), load) < 0) return played;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const mpv_event* e = mpv_wait_event(mpv.get(), double(deadline.remainingTime()) / 1000.0);
        if (e->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto* p = static_cast<const mpv_event_property*>(e->data);
            if (p->format != MPV_FORMAT_STRING) continue;
            const QString text = QString::fromUtf8(*static_cast<const char* const*>(p->data));
            if (!text.isEmpty() && (played.texts.isEmpty() || played.texts.last() != text))
                played.texts.append(text);
        } else if (e->event_id == MPV_EVENT_END_FILE) {
            const auto* end = static_cast<const mpv_event_end_file*>(e->data);
            played.ended = end->reason == MPV_END_FILE_REASON_EOF && end->error == 0;
            break;
        }
    }
    return played;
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
        QStringList shown;
    };
    const Case cases[] = {
        // libass spends over 3 s a frame on this cue as downloaded (about 75 frames here).
        {"50,000 nested \\t(", nestedOverrides(50'000), {QStringLiteral("Hello")}},
        {"100,000 cues",
         hundredThousandCues(),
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

        const Played played = play(clip, file.fileName(), 60'000);
        EXPECT_TRUE(played.ended);
        EXPECT_EQ(played.texts, c.shown);
    }
}
