#include "app/Application.h"

#include "app/TerminationSignals.h"

#include <cstdio>
#include <cstdlib>

namespace rillow {

Application::Application(WindowService& windows, PlayerWindowFactory& players,
                         ApplicationService& service, AppModelOptions options, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<AppModel>(windows, players, std::move(options))),
      signals_(std::make_unique<TerminationSignals>()) {
    connect(&service, &ApplicationService::openRequested, this,
            [this](const QList<QUrl>& locations) { openLocations(locations); });
    connect(&service, &ApplicationService::activateRequested, this, [this] { model_->activate(); });
    connect(model_.get(), &AppModel::errorUnseen, &notifications_, &DesktopNotifications::notify);
    connect(signals_.get(), &TerminationSignals::received, this, [this] { quit(0); });
    // Until the search bar exists, the application ends with its last window (and when asked to
    // come forward with none open).
    model_->requestLibraryWindow = [this] { quitAfterNotices(); };
}

Application::~Application() = default;

void Application::open(const QStringList& uris) {
    QList<QUrl> locations;
    for (const QString& uri : uris) locations.append(QUrl(uri));
    openLocations(locations);
}

void Application::openLocations(const QList<QUrl>& locations) {
    if (!locations.isEmpty()) model_->openDroppedURLs(locations);
    // What opened came forward already; otherwise what was there does (a torrent that only
    // joined the library, or a failure, whose banner the front window carries).
    model_->activate();
}

void Application::quitAfterNotices() {
    if (notifications_.pending() == 0) quit(0);
    connect(&notifications_, &DesktopNotifications::delivered, this, [this] {
        if (notifications_.pending() == 0) quit(0);
    });
}

void Application::quit(int status) {
    model_->prepareForTermination();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace rillow
