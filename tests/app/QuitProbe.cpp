// The application's quit, in a process of its own, as the quit test drives it: the application
// model opens one player per magnet link (their audio written to PCM files; the last one opened
// once the others are downloaded), prints "ready" once the first ones play and the last one's
// stream read waits for a missing piece, and on SIGTERM
// quits as the application does (the model's termination, then the process ends at once).
//
//   app_quit_probe <pcm folder> <magnet> ... <magnet of the blocked one>
//
// It reports on standard output, one line each:
//   ready
//   silenced <player> <ms after SIGTERM> <PCM bytes written until then>   (mpv confirmed pause
//       and volume 0 on that player's core; printed for every live player)
//   step1 <ms>  quit <ms>   (after SIGTERM: the players told to be silent; the termination done)
#include "app/AppModel.h"
#include "app/HeadlessPlayback.h"
#include "app/TerminationSignals.h"
#include "engine/RTStreamProtocol.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "stores/HistoryStore.h"

#include <mpv/client.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace rillow {
namespace {

using Clock = std::chrono::steady_clock;

// Headless players whose audio goes to a PCM file each.
class PcmPlayers : public PlayerWindowFactory {
public:
    explicit PcmPlayers(QString folder) : folder_(std::move(folder)) {}
    std::unique_ptr<PlayerWindow> create(PlayerModel& model) override {
        const QString file = QStringLiteral("%1/player%2.pcm").arg(folder_).arg(files_.size());
        files_.append(file);
        inner_.options().mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                                       {QStringLiteral("ao-pcm-file"), file}};
        return inner_.create(model);
    }
    const QStringList& files() const { return files_; }

private:
    QString folder_;
    QStringList files_;
    HeadlessPlayerFactory inner_;
};

// A listening client on one player's mpv core: from the moment it is armed, the first time the
// core reports pause on and volume 0 it notes when and how much audio had been written.
class SilenceWatch {
public:
    SilenceWatch(mpv_handle* core, QString pcmFile) : pcmFile_(std::move(pcmFile)) {
        client_ = mpv_create_client(core, "quit-probe");
        mpv_observe_property(client_, 1, "pause", MPV_FORMAT_FLAG);
        mpv_observe_property(client_, 2, "volume", MPV_FORMAT_DOUBLE);
        thread_ = std::thread([this] { run(); });
    }
    ~SilenceWatch() {
        stop_ = true;
        mpv_wakeup(client_);
        thread_.join();
        mpv_destroy(client_);
    }
    void arm(Clock::time_point from) {
        from_ = from;
        armed_ = true;
    }
    bool silenced() const { return silencedMs_.load() >= 0; }
    qint64 silencedMs() const { return silencedMs_.load(); }
    qint64 bytesThen() const { return bytesThen_.load(); }

private:
    void run() {
        bool paused = false;
        double volume = 100;
        while (!stop_) {
            const mpv_event* event = mpv_wait_event(client_, -1);
            if (event->event_id == MPV_EVENT_SHUTDOWN) return;
            if (event->event_id != MPV_EVENT_PROPERTY_CHANGE) continue;
            const auto* property = static_cast<const mpv_event_property*>(event->data);
            if (property->format == MPV_FORMAT_FLAG && event->reply_userdata == 1)
                paused = *static_cast<int*>(property->data) != 0;
            if (property->format == MPV_FORMAT_DOUBLE && event->reply_userdata == 2)
                volume = *static_cast<double*>(property->data);
            if (armed_ && paused && volume == 0 && silencedMs_.load() < 0) {
                bytesThen_ = QFileInfo(pcmFile_).size();
                silencedMs_ =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from_)
                        .count();
            }
        }
    }

    QString pcmFile_;
    mpv_handle* client_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{false};
    Clock::time_point from_;
    std::atomic<qint64> silencedMs_{-1};
    std::atomic<qint64> bytesThen_{-1};
};

qint64 msSince(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace
}  // namespace rillow

int main(int argc, char** argv) {
    using namespace rillow;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) return 2;
    HeadlessWindowService windows;
    PcmPlayers players(args[1]);
    AppModel model(windows, players);
    const QStringList magnets = args.mid(2);
    // The engine downloads for the window watched last only (the others are paused, which drops
    // their peers): the first ones are downloaded, with nothing watched, before any window opens,
    // so that they play from disk while the last one waits for its pieces.
    std::vector<std::shared_ptr<TorrentItem>> items;
    for (const QString& magnet : magnets) items.push_back(model.engine().addMagnet(magnet));
    model.engine().transferSettings().setBackgroundDownloadsEnabled(true);
    // A change still waiting for its delayed write when the quit comes.
    model.favorites().add({QStringLiteral("local-quit"), QStringLiteral("Quit"), std::nullopt, {}});

    std::vector<std::unique_ptr<SilenceWatch>> watches;
    QList<AppModel::Player> open;
    QTimer readiness;
    int ticks = 0;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        // What it still waits for, every few seconds on the error output: a test that times out
        // says why.
        if (++ticks % 60 == 0) {
            QString state;
            for (const auto& item : items)
                state += QStringLiteral(" progress=%1/peers=%2/rate=%3/pieces=%4/err=%5")
                             .arg(item->progress())
                             .arg(item->numPeers())
                             .arg(item->downloadRate())
                             .arg(item->pieceCount())
                             .arg(item->lastErrorText());
            for (const auto& p : open) state += QStringLiteral(" pos=%1").arg(p.model->timePos());
            if (!open.isEmpty() && open.last().model->streamProtocol())
                state += QStringLiteral(" readers=%1 delivered=%2")
                             .arg(open.last().model->streamProtocol()->liveReaderCount())
                             .arg(open.last().model->streamProtocol()->bytesDelivered());
            std::fprintf(stderr, "probe waiting:%s\n", qPrintable(state));
        }
        if (open.isEmpty()) {
            for (std::size_t i = 0; i + 1 < items.size(); ++i)
                if (items[i]->progress() < 1) return;
            for (const auto& item : items) model.openLibraryItem(item);
            // Oldest first: the order the magnets came in.
            open = model.players();
            std::reverse(open.begin(), open.end());
        }
        for (qsizetype i = 0; i + 1 < open.size(); ++i)
            if (open[i].model->timePos() < 6) return;  // long enough for a resume position
        const auto& blocked = open.last().model->streamProtocol();
        if (!blocked || blocked->liveReaderCount() < 1 || blocked->bytesDelivered() > 0) return;
        readiness.stop();
        for (qsizetype i = 0; i < open.size(); ++i)
            watches.push_back(std::make_unique<SilenceWatch>(open[i].model->client().handle(),
                                                             players.files()[i]));
        say(QStringLiteral("ready"));
    });
    readiness.start(50);

    TerminationSignals signals;
    QObject::connect(&signals, &TerminationSignals::received, [&](int) {
        const auto start = Clock::now();
        for (auto& watch : watches) watch->arm(start);
        qint64 step1 = -1;
        QObject::connect(&model, &AppModel::playersSilenced, [&] { step1 = msSince(start); });
        model.prepareForTermination();
        const qint64 quit = msSince(start);
        for (std::size_t i = 0; i < watches.size(); ++i)
            if (watches[i]->silenced())
                say(QStringLiteral("silenced %1 %2 %3")
                        .arg(i)
                        .arg(watches[i]->silencedMs())
                        .arg(watches[i]->bytesThen()));
        say(QStringLiteral("step1 %1 quit %2").arg(step1).arg(quit));
        std::_Exit(0);
    });
    return QCoreApplication::exec();
}
