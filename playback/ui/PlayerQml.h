#pragma once
// The player's types for QML, under the module "Rillow.Player" 1.0: VideoFrameView and
// VideoSurface (creatable), PlayerModel, the list models, PiPController and
// PlayerWindowController (made in C++ only). The QML files live under
// "qrc:/rillow/player/".
//
// Threads: main thread, before the first QML component of the player is built; later calls do
// nothing.

#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickWindow;
class QQuickItem;

namespace rillow {

void registerPlayerQmlTypes();

// Builds the item of "qrc:/rillow/player/<file>" with `properties` set and makes it the content
// of `window` (which owns it); null, with the errors logged, when it cannot be built.
QQuickItem* createWindowContent(QQmlEngine& engine, const QString& file,
                                const QVariantMap& properties, QQuickWindow& window);

}  // namespace rillow
