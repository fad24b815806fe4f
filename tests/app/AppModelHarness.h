#pragma once
// The application model without a display: a window service that records what the model asks
// of the desktop's windows, and player windows that record what the model asks of them (their
// models are real but not started unless a test asks for it). The engine, the stores and the
// seeders are real and in a temporary home. Main thread.

#include "app/AppModel.h"
#include "app/PlayerWindow.h"
#include "engine/TorrentEngine.h"
#include "platform/MessageBanner.h"
#include "platform/WindowService.h"
#include "playback/PlayerModel.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <vector>

namespace rillow::test {

// A window as the fake desktop keeps it.
class FakeWindow : public QObject {
    Q_OBJECT

public:
    explicit FakeWindow(QString name, QObject* parent = nullptr)
        : QObject(parent), name(std::move(name)) {}
    QString name;
    bool visible = false;
    bool miniaturized = false;
    QRect frame{100, 50, 680, 80};
    QString title;
};

// Records every call as "<call> <window name>" and keeps the windows' state.
class RecordingWindowService : public WindowService {
    Q_OBJECT

public:
    static FakeWindow* fake(QObject* window) { return qobject_cast<FakeWindow*>(window); }

    FakeWindow* add(const QString& name, bool visible = true) {
        owned.push_back(std::make_unique<FakeWindow>(name));
        owned.back()->visible = visible;
        return owned.back().get();
    }
    void note(const QString& call, QObject* window) {
        const FakeWindow* w = fake(window);
        calls.append(call + QLatin1Char(' ') + (w ? w->name : QStringLiteral("?")));
    }

    bool isVisible(QObject* window) const override { return fake(window)->visible; }
    void orderOut(QObject* window) override {
        note(QStringLiteral("orderOut"), window);
        fake(window)->visible = false;
    }
    void close(QObject* window) override {
        note(QStringLiteral("close"), window);
        fake(window)->visible = false;
        Q_EMIT windowWillClose(window);
    }
    void makeKeyAndOrderFront(QObject* window) override {
        note(QStringLiteral("makeKey"), window);
        fake(window)->visible = true;
    }
    bool isMiniaturized(QObject* window) const override { return fake(window)->miniaturized; }
    void deminiaturize(QObject* window) override {
        note(QStringLiteral("deminiaturize"), window);
        fake(window)->miniaturized = false;
    }
    QRect frame(QObject* window) const override { return fake(window)->frame; }
    // The desktop's decorations add 20 px of title bar above the content.
    void setContentSize(QObject* window, QSize size) override {
        note(QStringLiteral("setContentSize"), window);
        fake(window)->frame.setSize(QSize(size.width(), size.height() + 20));
    }
    void setFrameTopLeftPoint(QObject* window, QPoint topLeft) override {
        note(QStringLiteral("setFrameTopLeft"), window);
        fake(window)->frame.moveTopLeft(topLeft);
    }
    void setTitle(QObject* window, const QString& title) override { fake(window)->title = title; }
    QList<QObject*> windows() const override {
        QList<QObject*> list;
        for (const auto& w : owned) list.append(w.get());
        for (QObject* w : extra)
            if (w) list.append(w);
        return list;
    }
    void activateApplication() override { calls.append(QStringLiteral("activate")); }
    void watch(QObject* window) override { note(QStringLiteral("watch"), window); }

    // The desktop moves the keyboard from one window to another.
    void giveKey(QObject* from, QObject* to) {
        if (from) Q_EMIT windowDidResignKey(from);
        if (to) Q_EMIT windowDidBecomeKey(to);
    }

    std::vector<std::unique_ptr<FakeWindow>> owned;
    QList<QPointer<QObject>> extra;  // the players' windows
    QStringList calls;
};

// A player window that records; its window (and Picture in Picture window) are fake windows.
class FakePlayerWindow : public PlayerWindow {
    Q_OBJECT

public:
    FakePlayerWindow(PlayerModel& model, RecordingWindowService& service, QString name)
        : model_(&model),
          service_(service),
          window_(std::make_unique<FakeWindow>(name)),
          pipWindow_(std::make_unique<FakeWindow>(name + QStringLiteral(" PiP"))) {
        service_.extra.append(window_.get());
        service_.extra.append(pipWindow_.get());
        connect(model_, &PlayerModel::sourceSwitched, this,
                [this](const QString& key) { switches.append(key); });
    }

    QObject* window() const override { return window_.get(); }
    QList<QObject*> windows() const override { return {window_.get(), pipWindow_.get()}; }
    bool isPiPActive() const override { return pip_; }
    void endPiP() override {
        ++pipEnds;
        setPiP(false);
    }
    void show() override { window_->visible = true; }
    void bringToFront() override {
        ++fronts;
        window_->visible = true;
        service_.calls.append(QStringLiteral("front ") + window_->name);
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        window_->visible = false;
        model_->shutdown();
        Q_EMIT closed();
    }
    void setBanner(MessageBanner* banner) override { banner_ = banner; }

    // What the window's Picture in Picture controller reports.
    void setPiP(bool active) {
        if (pip_ == active) return;
        pip_ = active;
        window_->visible = !active;
        pipWindow_->visible = active;
        Q_EMIT pipActiveChanged(active);
    }

    FakeWindow* fakeWindow() const { return window_.get(); }
    MessageBanner* banner() const { return banner_; }
    PlayerModel& model() const { return *model_; }

    QStringList switches;  // the keys its model switched to
    int fronts = 0;
    int pipEnds = 0;

private:
    PlayerModel* model_;
    RecordingWindowService& service_;
    std::unique_ptr<FakeWindow> window_;
    std::unique_ptr<FakeWindow> pipWindow_;
    MessageBanner* banner_ = nullptr;
    bool pip_ = false;
    bool closed_ = false;
};

class FakePlayerFactory : public PlayerWindowFactory {
public:
    explicit FakePlayerFactory(RecordingWindowService& service) : service_(service) {}
    std::unique_ptr<PlayerWindow> create(PlayerModel& model) override {
        auto window = std::make_unique<FakePlayerWindow>(model, service_,
                                                         QStringLiteral("player%1").arg(++count));
        made.append(window.get());
        return window;
    }
    QList<QPointer<FakePlayerWindow>> made;
    int count = 0;

private:
    RecordingWindowService& service_;
};

class AppModelHarness : public TempHomeTest {
protected:
    // A model over the temporary home; call again after changing settings on disk.
    AppModel& makeApp(AppModelOptions options = {}) {
        app = std::make_unique<AppModel>(windows, players, std::move(options));
        return *app;
    }

    static FakePlayerWindow* fakeOf(const std::optional<AppModel::Player>& player) {
        return player ? qobject_cast<FakePlayerWindow*>(player->window) : nullptr;
    }
    QStringList keys() const {
        QStringList list;
        for (const auto& p : app->players()) list.append(p.key);
        return list;
    }
    QString writeFile(const QString& name, const QByteArray& bytes) const {
        const QString path = home.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    RecordingWindowService windows;
    FakePlayerFactory players{windows};
    std::unique_ptr<AppModel> app;
};

}  // namespace rillow::test
