// Prints: release names parsed per second over a few thousand generated names and over the
// public release names of the parser's test table (anime, packs, foreign season words, tracker
// tags), then the transcoding figures of TranscodingBench.cpp.
#include "subtitles/ReleaseNameParser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <ctime>
#include <utility>

using namespace rillow;

// Defined in TranscodingBench.cpp; main calls it only after both parse runs have printed.
void benchTranscoding();

namespace {

// CPU time of this thread, so that other work on a busy machine does not count.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds and nanoseconds both become milliseconds: 1 s plus 500,000,000 ns gives 1500.0 ms.
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Yields 12 titles × 8 qualities × 8 groups = 768 names; the running counter n picks one of four
// name shapes for each combination.
QStringList releaseNames() {
    const QStringList titles = {"The.Movie",     "Another.Story",    "Blade.Runner",
                                "Dune.Part.Two", "Oppenheimer",      "The.Office",
                                "Breaking.Bad",  "Some.Show",        "2001.A.Space.Odyssey",
                                "Amelie",        "La.Casa.de.Papel", "Dark"};
    const QStringList quality = {"2160p.UHD.BluRay.x265.10bit.HDR.DTS-HD.MA.5.1",
                                 "1080p.WEB-DL.DDP5.1.H.264",
                                 "720p.HDTV.x264",
                                 "1080p.AMZN.WEB-DL.DDP5.1.H.264",
                                 "1080p.NF.WEBRip.x265",
                                 "480p.DVDRip.XviD.AC3",
                                 "1080p.BluRay.REMUX.AVC.TrueHD.7.1.Atmos",
                                 "720p.HDRip.AAC"};
    const QStringList groups = {"GROUP", "NTb", "FLUX", "SPARKS", "RARBG", "YIFY", "EVO", "CMRG"};
    QStringList names;
    int n = 0;
    for (const QString& t : titles)
        for (const QString& q : quality)
            for (const QString& g : groups) {
                ++n;
                // n is incremented before the switch, so it starts at 1 and the shapes cycle as
                // season/episode, bracketed anime, site-prefixed, then movie-with-year. For n = 1:
                // "The.Movie.S02E02.2160p.UHD…-GROUP".
                switch (n % 4) {
                    case 0:
                        // The year is 1990 + n % 30, so n = 4 gives 1994.
                        names << QStringLiteral("%1.%2.%3-%4.mkv")
                                     .arg(t)
                                     .arg(1990 + n % 30)
                                     .arg(q, g);
                        break;
                    case 1:
                        names << QStringLiteral("%1.S%2E%3.%4-%5")
                                     .arg(t)
                                     .arg(n % 9 + 1, 2, 10, QChar('0'))
                                     .arg(n % 20 + 1, 2, 10, QChar('0'))
                                     .arg(q, g);
                        break;
                    case 2:
                        // arg(g, title) fills %1 and %2 in one call, and q.left(5) keeps only the
                        // resolution. For n = 2: "[NTb] The Movie - 03 (2160p) [ABCD1002].mkv".
                        names << QStringLiteral("[%1] %2 - %3 (%4) [ABCD%5].mkv")
                                     .arg(g, QString(t).replace('.', ' '))
                                     .arg(n % 24 + 1, 2, 10, QChar('0'))
                                     .arg(q.left(5))
                                     .arg(1000 + n % 9000);
                        break;
                    // Reached when n % 4 == 3.
                    default:
                        names << QStringLiteral("www.site.org - %1 %2 %3 [%4]")
                                     .arg(QString(t).replace('.', ' '))
                                     .arg(2000 + n % 24)
                                     .arg(q, g);
                        break;
                }
            }
    return names;
}

// The names of the parser's table of public release names (second column of the fixture).
QStringList publicReleaseNames() {
    // The path comes from the RILLOW_RELEASE_NAMES macro. If the file cannot be opened, the list
    // stays empty and benchParse skips this run.
    QFile file(QStringLiteral(RILLOW_RELEASE_NAMES));
    QStringList names;
    if (!file.open(QIODevice::ReadOnly)) return names;
    bool header = true;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Blank lines and '#' lines are dropped before the header check, so the first other line
        // is the one treated as the header.
        if (line.isEmpty() || line.startsWith('#')) continue;
        // std::exchange returns true only on its first call and clears the flag, so exactly one
        // line is skipped.
        if (std::exchange(header, false)) continue;
        // Takes the field after the first tab; a line with no tab contributes an empty string.
        names << QString::fromUtf8(line).section(u'\t', 1, 1);
    }
    return names;
}

void benchParse(const char* label, const QStringList& names) {
    if (names.isEmpty()) return;
    ReleaseNameParser::parse(names.first());  // build the tables and compile the patterns
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCpuMs();
    qint64 parsed = 0;
    // The clock is checked only between whole passes, so the run may overshoot 2 s by up to one
    // pass. parsed counts only completed passes, which keeps the rate consistent with the measured
    // time.
    while (timer.elapsed() < 2000) {
        for (const QString& name : names) ReleaseNameParser::parse(name);
        parsed += names.size();
    }
    // Uses the real elapsed time rather than 2000 ms, so the overshoot is counted.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Thread CPU time leaves out time the thread spent waiting. The gap between the two rates
    // shows how busy the machine was.
    const double cpuSeconds = (threadCpuMs() - cpuStart) / 1e3;
    std::printf(
        "ReleaseNameParser.parse, %s: %lld names (%d distinct) in %.2f s = %.0f names/s (%.0f "
        "per CPU second)\n",
        label, (long long)parsed, int(names.size()), seconds, double(parsed) / seconds,
        double(parsed) / cpuSeconds);
}

}  // namespace

int main() {
    benchParse("generated names", releaseNames());
    benchParse("public table", publicReleaseNames());

    benchTranscoding();
    return 0;
}
