#pragma once
// The running application (everything but the headless player): the application model over the
// desktop's windows, one instance per user session, the ways inputs arrive (this launch's command
// line, later launches and the desktop's D-Bus activation, both through the session bus), failed
// open actions announced as desktop notifications while no window of ours is on screen, and the
// quit.
//
// Threads: main thread, inside the application's Qt event loop. Ownership: the application's
// entry owns it with the window service, the player window factory and the application service,
// all of which outlive it; it owns the application model.

#include "app/AppModel.h"
#include "platform/ApplicationService.h"
#include "platform/DesktopNotifications.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace rillow {

class TerminationSignals;

class Application : public QObject {
    Q_OBJECT

public:
    // `service` has claimed the bus name (or runs on its own without a bus).
    Application(WindowService& windows, PlayerWindowFactory& players, ApplicationService& service,
                AppModelOptions options = {}, QObject* parent = nullptr);
    ~Application() override;

    AppModel& model() const { return *model_; }

    // Locations given as absolute URIs (magnet links, file locations), from this launch's
    // command line or another launch: opened as a drop, and the application comes forward.
    void open(const QStringList& uris);

    // The orderly end: the model's termination (players silenced, stores written, the engine
    // stopped), then the process ends at once with `status`, as the desktop expects of an
    // application that was told to quit. Failures of open actions are printed on the error
    // output as they happen; the application ends with status 1 when it closes without ever
    // having opened a player after one.
    [[noreturn]] void quit(int status);

private:
    void openLocations(const QList<QUrl>& locations);
    // Quits once the desktop has taken every notification sent (or given up on it).
    void quitAfterNotices(int status);

    std::unique_ptr<AppModel> model_;
    DesktopNotifications notifications_;
    std::unique_ptr<TerminationSignals> signals_;
    int errorsReported_ = 0;
    bool hadPlayer_ = false;
};

}  // namespace rillow
