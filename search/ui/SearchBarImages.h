#pragma once
// Images for the search bar's QML: symbols by the design's names, and posters from the cache.
//
// "image://rillow-symbol/<symbol>?color=<#rrggbb>": the freedesktop icon named for the symbol
// (from the user's icon theme, else the copy bundled with Rillow), tinted with the colour.
// "image://rillow-poster/<percent-encoded address>": the cached poster, or a null image while it
// is not ready.
//
// Threads: Qt Quick may call `requestImage` on its image loader threads; the providers only
// read the theme, the bundled resources and the poster cache's locked images. The QML engine
// owns the providers once added.

#include "search/PosterCache.h"

#include <QQuickImageProvider>
#include <QString>

namespace rillow {

class SymbolImageProvider : public QQuickImageProvider {
public:
    static inline const QString kName = QStringLiteral("rillow-symbol");
    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The freedesktop icon name standing for a symbol of the design ("magnifyingglass" is
    // "edit-find-symbolic"); empty for an unknown symbol.
    static QString themeName(const QString& symbol);
};

class PosterImageProvider : public QQuickImageProvider {
public:
    static inline const QString kName = QStringLiteral("rillow-poster");
    explicit PosterImageProvider(PosterCache& posters);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    PosterCache& posters_;
};

}  // namespace rillow
