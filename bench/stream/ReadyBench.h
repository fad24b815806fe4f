#pragma once
// The benchmark of "Ready in N s" (bench_stream --ready): for each factor of the video's bit
// rate, the libtorrent seeder sends at that rate and the file plays to its end with "Start when
// it won't stop" on and off. Each row gives the first estimate of when playback can start and
// never wait again, the moment that was so as measured afterwards from when each piece arrived,
// when the held start let go, when playback started and its rebuffering after the start.
//
// Threads: the benchmark's main thread; blocks for the whole measurement.

#include <QJsonArray>
#include <QString>
#include <vector>

namespace rillow::bench {

struct ReadyOptions {
    QString mediaDir;
    QString kind;  // "mp4-start", "mp4-end" or "mkv"
    int sizeMB = 0;
    int pieceSize = 0;
    std::vector<double> factors;
    bool verbose = false;
    bool trace = false;  // each estimate, piece arrival and change of text on stderr
};

// Prints the table on stdout and appends a JSON object per row to `results`; false when the
// content could not be made.
bool measureReadiness(const ReadyOptions& options, QJsonArray& results);

}  // namespace rillow::bench
