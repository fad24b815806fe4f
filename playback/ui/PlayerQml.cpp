/*
 * Registers the player's C++ types with QML once per process, and builds a QML file from the
 * player's resource folder into a window's content. `createWindowContent` calls the registration
 * itself, so callers need not register first. It loads the component, creates it with the given
 * initial properties and checks that the root is an item. It then hands the item to the window
 * both as owner and as visual parent.
 */
#include "playback/ui/PlayerQml.h"

#include "playback/PlayerListModels.h"
#include "playback/PlayerModel.h"
#include "playback/SubtitleCoordinator.h"
#include "playback/ui/ControlItems.h"
#include "playback/ui/PiPController.h"
#include "playback/ui/PlayerWindowController.h"
#include "playback/ui/VideoFrameView.h"
#include "playback/ui/VideoSurface.h"

#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace rillow {

void registerPlayerQmlTypes() {
    static bool registered = false;
    // `std::exchange` returns the old flag and sets it in one step: the first call sees false and
    // registers, and every later call sees true and returns at once.
    if (std::exchange(registered, true)) return;
    const char* uri = "Rillow.Player";
    const QString madeInCpp = QStringLiteral("made by the application");
    qmlRegisterType<VideoFrameView>(uri, 1, 0, "VideoFrameView");
    qmlRegisterType<VideoSurface>(uri, 1, 0, "VideoSurface");
    qmlRegisterUncreatableType<PlayerModel>(uri, 1, 0, "PlayerModel", madeInCpp);
    qmlRegisterUncreatableType<TrackListModel>(uri, 1, 0, "TrackListModel", madeInCpp);
    qmlRegisterUncreatableType<FileListModel>(uri, 1, 0, "FileListModel", madeInCpp);
    qmlRegisterUncreatableType<SubtitleCoordinator>(uri, 1, 0, "SubtitleCoordinator", madeInCpp);
    qmlRegisterUncreatableType<PiPController>(uri, 1, 0, "PiPController", madeInCpp);
    qmlRegisterUncreatableType<PlayerWindowController>(uri, 1, 0, "PlayerWindowController",
                                                       madeInCpp);
    qRegisterMetaType<SeekPreview>();
    registerControlQmlTypes();
}

QQuickItem* createWindowContent(QQmlEngine& engine, const QString& file,
                                const QVariantMap& properties, QQuickWindow& window) {
    registerPlayerQmlTypes();
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/rillow/player/") + file));
    if (!component.isReady()) {
        log(QStringLiteral("%1 cannot be built: %2").arg(file, component.errorString()));
        return nullptr;
    }
    QObject* created = component.createWithInitialProperties(properties);
    auto* item = qobject_cast<QQuickItem*>(created);
    // A component whose root is not a QQuickItem cannot be window content; the object it made is
    // deleted here, and the null result tells the caller nothing was set up.
    if (!item) {
        log(QStringLiteral("%1 cannot be built: %2").arg(file, component.errorString()));
        delete created;
        return nullptr;
    }
    // Both parents are needed: the QObject parent makes the window delete the item, and the parent
    // item makes it draw inside the window's content item.
    item->setParent(&window);
    item->setParentItem(window.contentItem());
    return item;
}

}  // namespace rillow
