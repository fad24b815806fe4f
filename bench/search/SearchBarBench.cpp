// Times one keystroke in the search bar window with 500 titles in the library and 200 search
// results listed: from the key press until a frame showing its effect is on the screen.
//
// Each keystroke changes which library titles match (every title, then about a ninth of them,
// and back), so the rows are recomputed and the list updated, while the 200 results of the
// last search stay listed (each keystroke restarts the pause before the next search).
// Run it on a display (Xvfb: `Xvfb :99 & DISPLAY=:99 build/bench/search/bench_search_bar`).
#include "search/ui/SearchBarWindow.h"
#include "tests/search/SearchBarTestHost.h"
#include "tests/support/TempHome.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

using namespace rillow;
using test::SearchBarTestHost;

namespace {

constexpr int kLibrary = 500;
constexpr int kResults = 200;
constexpr int kKeystrokes = 120;

bool runUntil(const std::function<bool()>& done, int timeoutMs = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// CPU time of the whole process (every thread: the GUI thread and Qt Quick's render thread),
// which a busy machine does not inflate the way it inflates wall-clock time.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures {
    double median, p95, max;
};

Figures figures(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 95 / 100], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("RILLOW_NETWORK", "loopback", 1);
    QGuiApplication app(argc, argv);
    test::TempHome home;
    SearchBarTestHost host(home.path() + QStringLiteral("/downloads"));
    static const char* const kWords[] = {"Night", "River", "Glass", "Signal", "Harbor"};
    for (int i = 0; i < kLibrary; ++i)
        host.addTorrent(QStringLiteral("Title %1 %2 1080p").arg(i).arg(kWords[i % 5]));
    QList<SearchResult> results;
    for (int i = 0; i < kResults; ++i) {
        SearchResult r;
        r.id = QStringLiteral("feed:bench:%1").arg(i);
        r.title = QStringLiteral("Title result %1 2160p WEB").arg(i);
        r.sourceName = QStringLiteral("Indexer");
        r.sizeBytes = 700'000'000LL + i * 13'000'000LL;
        r.seeders = 1000 - i;
        r.link = Link::makeMagnet(SearchBarTestHost::magnetFor(r.title));
        results << r;
    }
    host.sources = {SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Indexer"),
                                       QStringLiteral("http://127.0.0.1:9/?q=%s"))};
    host.searchOverride = [results](QString, QList<SearchSource>,
                                    CancelToken) -> QCoro::Task<SearchOutcome> {
        co_return SearchOutcome{results, {}};
    };

    SearchBarState state(host);
    QQmlEngine qml;
    SearchBarWindow bar(state, qml);
    host.onResize = [&bar](int height) {
        QTimer::singleShot(
            0, &bar, [&bar, height] { SearchBarWindow::resizeKeepingTop(bar.window(), height); });
    };
    bar.show();
    QQuickWindow* window = bar.window();
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "no window (is there a display?)\n");
        return 1;
    }
    for (const char c : std::string("title")) QTest::keyClick(window, c);
    if (!runUntil(
            [&] { return !state.isSearching() && state.rows()->count() == kLibrary + kResults; })) {
        std::fprintf(stderr, "the first search did not list %d rows\n", kLibrary + kResults);
        return 1;
    }
    runUntil([&] { return window->height() == 444; });

    // The state alone (no window drawing it): the same query changes, timed directly.
    {
        SearchBarState alone(host);
        alone.setQuery(state.query());
        const QStringList queries = {state.query() + " ", state.query() + " 1", state.query() + " ",
                                     state.query()};
        std::vector<double> times;
        for (int i = 0; i < kKeystrokes; ++i) {
            QElapsedTimer timer;
            timer.start();
            alone.setQuery(queries[i % queries.size()]);
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        const Figures f = figures(times);
        std::printf(
            "  state alone (query change to rows updated): median %.2f ms, p95 %.2f ms, "
            "max %.2f ms\n",
            f.median, f.p95, f.max);
    }

    std::atomic<bool> synced{false};
    std::atomic<bool> shown{false};
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window, [&] { synced = true; },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (synced) shown = true;
        },
        Qt::DirectConnection);

    // " 1" narrows the library to the titles with a 1 after "title ", Backspace widens it again.
    const std::vector<std::pair<int, char>> cycle = {
        {Qt::Key_Space, ' '}, {Qt::Key_1, '1'}, {Qt::Key_Backspace, 0}, {Qt::Key_Backspace, 0}};
    std::vector<double> handled;
    std::vector<double> drawn;
    std::vector<double> handledCpu;
    std::vector<double> drawnCpu;
    std::vector<int> rowCounts;
    for (int i = 0; i < kKeystrokes; ++i) {
        const auto [key, text] = cycle[i % cycle.size()];
        synced = false;
        shown = false;
        QElapsedTimer timer;
        timer.start();
        const double cpu0 = processCpuMs();
        if (text)
            QTest::keyClick(window, text);
        else
            QTest::keyClick(window, Qt::Key(key));
        handled.push_back(timer.nsecsElapsed() / 1e6);
        handledCpu.push_back(processCpuMs() - cpu0);
        window->update();
        if (!runUntil([&] { return shown.load(); }, 5'000)) {
            std::fprintf(stderr, "no frame after keystroke %d\n", i);
            return 1;
        }
        drawn.push_back(timer.nsecsElapsed() / 1e6);
        drawnCpu.push_back(processCpuMs() - cpu0);
        rowCounts.push_back(state.rows()->count());
    }
    const Figures h = figures(handled);
    const Figures d = figures(drawn);
    const Figures hc = figures(handledCpu);
    const Figures dc = figures(drawnCpu);
    std::printf(
        "search bar keystroke, %d library titles, %d results, %d keystrokes "
        "(rows per keystroke %d to %d)\n",
        kLibrary, kResults, kKeystrokes, *std::min_element(rowCounts.begin(), rowCounts.end()),
        *std::max_element(rowCounts.begin(), rowCounts.end()));
    std::printf(
        "  handled (key press to state and list updated): median %.2f ms, p95 %.2f ms, "
        "max %.2f ms\n",
        h.median, h.p95, h.max);
    std::printf(
        "  drawn (key press to its frame on screen):     median %.2f ms, p95 %.2f ms, "
        "max %.2f ms\n",
        d.median, d.p95, d.max);
    std::printf("  CPU time of the process, handled: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                hc.median, hc.p95, hc.max);
    std::printf("  CPU time of the process, drawn:   median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                dc.median, dc.p95, dc.max);
    std::printf("  budget 16 ms, p95 drawn: wall clock %s, CPU time %s\n",
                d.p95 <= 16.0 ? "met" : "NOT met", dc.p95 <= 16.0 ? "met" : "NOT met");
    return 0;
}
