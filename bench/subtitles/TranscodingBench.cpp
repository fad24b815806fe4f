// Prints the transcoder's figures: the time to transcode a 2 MB windows-1251 subtitle without a
// language hint (every default encoding is decoded and scored); the time and peak memory of a
// 100,000-cue file, and what libass then spends reading it and per frame; and what libass
// spends per frame on a cue of 50,000 nested "\t(" as downloaded and as transcoded.
#include "subtitles/SubtitleTranscoder.h"

#include <ass/ass.h>
#include <sys/resource.h>
#include <unicode/ucnv.h>
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>

using namespace rillow;

namespace {

// Converts any POSIX clock to milliseconds, like the parse bench.
double cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
// The transcoder decodes on two threads: the process figure counts both.
double threadCpuMs() {
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}
double processCpuMs() {
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}
double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes.
    return double(usage.ru_maxrss) / 1024.0;
}

// Appends numbered cues until the size reaches targetBytes, so the result exceeds it by at most
// one cue.
QByteArray windows1251Subtitle(qsizetype targetBytes) {
    const QString cue = QString::fromUtf8(
        "%1\n00:%2:%3,000 --> 00:%2:%4,500\nПривет, как дела? Я не знаю, что сказать тебе "
        "сегодня.\n"
        "Мы должны уйти отсюда, пока не стало слишком поздно.\n\n");
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-1251", &status);
    QByteArray out;
    for (int i = 1; out.size() < targetBytes; ++i) {
        // Cue i starts at minute i/60 % 60 and second i % 60. For i = 61: "00:01:01,000 -->
        // 00:01:02,500".
        const QString text = cue.arg(i)
                                 .arg(i / 60 % 60, 2, 10, QChar('0'))
                                 .arg(i % 60, 2, 10, QChar('0'))
                                 .arg((i + 1) % 60, 2, 10, QChar('0'));
        char buf[1024];
        status = U_ZERO_ERROR;
        // windows-1251 uses one byte per character, so one cue of about 150 characters fits in the
        // 1024-byte buffer.
        const int32_t len =
            ucnv_fromUChars(conv, buf, sizeof buf, reinterpret_cast<const UChar*>(text.utf16()),
                            int32_t(text.size()), &status);
        out.append(buf, len);
    }
    ucnv_close(conv);
    return out;
}

// PlayRes 1280×720 matches the renderer's frame size set in Libass; every dialogue line uses the
// one Default style.
const char* const kAssHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,sans-serif,48,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,"
    "0,0,1,2,0,2,10,10,10,1\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Produces ASS h:mm:ss.cc with centiseconds: 3,723,450 ms becomes 1:02:03.45.
QString assTime(qint64 ms) {
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000)
        .arg(ms / 60'000 % 60, 2, 10, QChar('0'))
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms / 10 % 100, 2, 10, QChar('0'));
}

// Cue i covers i·2000 to i·2000+1500 ms, so cues never overlap. The 100,000,000 ms point used
// later is where cue 50,001 starts.
QByteArray hundredThousandCues() {
    QString text = QString::fromLatin1(kAssHeader);
    for (qint64 i = 0; i < 100'000; ++i)
        text += QStringLiteral("Dialogue: 0,%1,%2,Default,,0,0,0,,Line number %3, said twice.\n")
                    .arg(assTime(i * 2000), assTime(i * 2000 + 1500))
                    .arg(i + 1);
    return text.toUtf8();
}

// For depth 2 the cue is {\t(\t(\b1))}Hello. Depth 0 leaves the plain {\b1}Hello used for warming
// up.
QByteArray nestedOverrides(int depth) {
    return QByteArray(kAssHeader) + "Dialogue: 0,0:00:00.00,0:00:10.00,Default,,0,0,0,,{" +
           QByteArray("\\t(").repeated(depth) + "\\b1" + QByteArray(depth, ')') + "}Hello\n";
}

// libass as mpv drives it: one renderer, frames asked for at increasing times.
struct Libass {
    // Initialised before the constructor body runs, which needs it for the callback and the
    // renderer.
    ASS_Library* library = ass_library_init();
    ASS_Renderer* renderer = nullptr;
    Libass() {
        // An empty callback keeps libass's log messages out of the printed figures.
        ass_set_message_cb(
            library, [](int, const char*, va_list, void*) {}, nullptr);
        renderer = ass_renderer_init(library);
        ass_set_frame_size(renderer, 1280, 720);
        ass_set_fonts(renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    }
    ~Libass() {
        // Frees in the reverse order of creation: the renderer before the library it came from.
        ass_renderer_done(renderer);
        ass_library_done(library);
    }
    // Mean milliseconds per frame over `frames` frames 40 ms apart from `startMs`.
    double msPerFrame(ASS_Track* track, qint64 startMs, int frames) const {
        QElapsedTimer timer;
        timer.start();
        int changed = 0;
        // Frames are 40 ms apart (25 fps): 25 frames from 1000 ms cover 1000 to 1960 ms. The
        // changed flag is not read.
        for (int f = 0; f < frames; ++f)
            ass_render_frame(renderer, track, startMs + f * 40, &changed);
        return double(timer.nsecsElapsed()) / 1e6 / frames;
    }
};

// Transcodes with language "en" and file name x.ass. Any non-Result outcome returns an empty
// array.
QByteArray transcoded(const QByteArray& data) {
    auto result = SubtitleTranscoder::transcode(data, QStringLiteral("en"), std::nullopt,
                                                QStringLiteral("x.ass"));
    if (auto* r = std::get_if<SubtitleTranscoder::Result>(&result))
        return r->subtitle.text.toUtf8();
    return {};
}

}  // namespace

void benchTranscoding() {
    // A single renderer serves every measurement below, as a player keeps one.
    Libass libass;
    {  // warm the font lookup, which the first frame of any file pays once
        QByteArray plain = nestedOverrides(0);
        ASS_Track* track = ass_read_memory(libass.library, plain.data(), plain.size(), nullptr);
        // A single frame at 0 ms is enough to pay the font lookup.
        libass.msPerFrame(track, 0, 1);
        ass_free_track(track);
    }

    // First, so that the peak memory is its own.
    const QByteArray cues = hundredThousandCues();
    // Taken after the input is built, so the later figure shows only how far transcoding pushed
    // the peak above what was already reached.
    const double rssBefore = peakRssMb();
    QElapsedTimer timer;
    timer.start();
    const double cuesCpuStart = processCpuMs();
    QByteArray converted = transcoded(cues);
    const double cuesMs = double(timer.nsecsElapsed()) / 1e6;
    const double cuesCpu = processCpuMs() - cuesCpuStart;
    const double rssTranscoded = peakRssMb();
    timer.restart();
    ASS_Track* track = ass_read_memory(libass.library, converted.data(), converted.size(), nullptr);
    const double readMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf(
        "transcode 100,000 cues (%.1f MB): %.1f ms, process CPU %.1f ms, peak RSS %.0f -> %.0f "
        "MB; libass reads %d events in %.1f ms (peak RSS %.0f MB), %.2f ms/frame mid-file\n",
        double(cues.size()) / 1e6, cuesMs, cuesCpu, rssBefore, rssTranscoded,
        track ? track->n_events : 0, readMs, peakRssMb(),
        track ? libass.msPerFrame(track, 100'000'000, 25) : 0.0);
    if (track) ass_free_track(track);
    // Releases the converted text before the next measurement.
    converted.clear();

    const QByteArray data = windows1251Subtitle(2 * 1024 * 1024);
    // The 1e9 starting values make the first run set every best.
    double best = 1e9, total = 0, bestCpu = 1e9, bestProcessCpu = 1e9;
    const int runs = 5;
    QString format;
    for (int i = 0; i < runs; ++i) {
        timer.restart();
        const double cpuStart = threadCpuMs();
        const double processStart = processCpuMs();
        // No language, charset or file name is given, so detection alone decides.
        auto result = SubtitleTranscoder::transcode(data, std::nullopt, std::nullopt, std::nullopt);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        best = std::min(best, ms);
        bestCpu = std::min(bestCpu, threadCpuMs() - cpuStart);
        bestProcessCpu = std::min(bestProcessCpu, processCpuMs() - processStart);
        total += ms;
        if (auto* r = std::get_if<SubtitleTranscoder::Result>(&result)) {
            // Records the format, the detected language or "-", and six characters starting after
            // the first newline at or beyond offset 10, as a sample of the decoded text.
            format = r->subtitle.format + QChar(' ') +
                     r->detectedLanguage.value_or(QStringLiteral("-")) + QChar(' ') +
                     r->subtitle.text.mid(r->subtitle.text.indexOf(u'\n', 10) + 1, 6);
        }
    }
    std::printf(
        "transcode 2 MB windows-1251, no language: best %.1f ms, mean %.1f ms, best CPU %.1f ms "
        "(both threads %.1f ms) (%s)\n",
        best, total / runs, bestCpu, bestProcessCpu, format.toUtf8().constData());

    // One frame of the cue as downloaded is enough to see the cost; the transcoded cue gets 25.
    for (const int depth : {10'000, 50'000}) {
        const QByteArray raw = nestedOverrides(depth);
        // safe is the transcoder's output for the same cue, so both versions are rendered by the
        // same renderer.
        const QByteArray safe = transcoded(raw);
        // Index 0 holds the downloaded file and index 1 the transcoded one; -1 marks a file libass
        // could not read.
        double perFrame[2] = {};
        int index = 0;
        for (const QByteArray* file : {&raw, &safe}) {
            // ass_read_memory takes a non-const buffer, hence the const_cast on the QByteArray
            // data.
            ASS_Track* t = ass_read_memory(libass.library, const_cast<char*>(file->data()),
                                           file->size(), nullptr);
            // Both start at 1000 ms, inside the cue's 0–10 s span, so every frame renders the
            // nested cue.
            perFrame[index++] = t ? libass.msPerFrame(t, 1000, file == &raw ? 1 : 25) : -1;
            if (t) ass_free_track(t);
        }
        std::printf(
            "libass, one cue of %d nested \\t(: %.1f ms/frame as downloaded, %.2f ms/frame "
            "transcoded\n",
            depth, perFrame[0], perFrame[1]);
    }
}
