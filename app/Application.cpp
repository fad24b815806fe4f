#include "app/Application.h"

#include "app/TerminationSignals.h"
#include "platform/DisplayText.h"

#include <cstdio>
#include <cstdlib>

namespace rillow {

Application::Application(WindowService& windows, PlayerWindowFactory& players,
                         ApplicationService& service, AppModelOptions options, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<AppModel>(windows, players, std::move(options))),
      signals_(std::make_unique<TerminationSignals>()) {
    // Handled on a later turn of the event loop, once the caller has its answer: opening builds
    // windows, and the other launch waits for the reply before it ends.
    connect(
        &service, &ApplicationService::openRequested, this,
        [this](const QList<QUrl>& locations) { openLocations(locations); }, Qt::QueuedConnection);
    connect(
        &service, &ApplicationService::activateRequested, this, [this] { model_->activate(); },
        Qt::QueuedConnection);
    connect(model_.get(), &AppModel::errorUnseen, &notifications_, &DesktopNotifications::notify);
    // A launch from a terminal reads its failures there too.
    connect(model_.get(), &AppModel::errorReported, this, [this](const QString& message) {
        printDisplayLine(stderr, message);
        ++errorsReported_;
    });
    connect(model_.get(), &AppModel::playersChanged, this, [this] {
        if (!model_->players().isEmpty()) hadPlayer_ = true;
    });
    connect(signals_.get(), &TerminationSignals::received, this, [this](int number) {
        printDisplayLine(stdout, QStringLiteral("Rillow: stopping (%1)")
                                     .arg(QLatin1String(TerminationSignals::name(number))));
        quit(0);
    });
    // Without a main window of its own (the entry installs the search bar and replaces this),
    // the application ends with its last window, or when asked to come forward with none open:
    // a failure when nothing ever opened.
    model_->requestLibraryWindow = [this] {
        quitAfterNotices(!hadPlayer_ && errorsReported_ > 0 ? 1 : 0);
    };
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

void Application::quitAfterNotices(int status) {
    if (notifications_.pending() == 0) quit(status);
    connect(&notifications_, &DesktopNotifications::delivered, this, [this, status] {
        if (notifications_.pending() == 0) quit(status);
    });
}

void Application::quit(int status) {
    // The termination blocks the event loop for up to the engine's bound: from here on a second
    // SIGINT or SIGTERM ends the process at once, as the user then means.
    signals_.reset();
    model_->prepareForTermination();
    printDisplayLine(stdout, QStringLiteral("Rillow: stopped"));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace rillow
