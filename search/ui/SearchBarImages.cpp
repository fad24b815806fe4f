/*
 * Two Qt Quick image providers. The symbol provider splits the id into a symbol and a query string
 * and maps the symbol to a freedesktop icon name. It renders that icon from the theme, or from a
 * bundled PNG, at the requested size (48×48 when none is given) and recolours it with the query's
 * colour. An unknown symbol or a failed load yields a transparent image of that size. The poster
 * provider percent-decodes the id into an address, asks the poster cache for it, and scales the
 * result to cover the requested size.
 */
#include "search/ui/SearchBarImages.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>

namespace rillow {

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString SymbolImageProvider::themeName(const QString& symbol) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("play"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("star"), QStringLiteral("non-starred-symbolic")},
        {QStringLiteral("star.fill"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("play.rectangle.fill"), QStringLiteral("video-x-generic-symbolic")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("line.3.horizontal"), QStringLiteral("open-menu-symbolic")},
    };
    return names.value(symbol);
}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
    // For example, "star.fill?color=%23ff0000" gives the symbol "star.fill" and the query
    // "color=%23ff0000", whose colour decodes to "#ff0000".
    const qsizetype question = id.indexOf(QLatin1Char('?'));
    const QString symbol = question < 0 ? id : id.left(question);
    const QUrlQuery query(question < 0 ? QString() : id.mid(question + 1));
    // A missing or unparsable colour gives an invalid QColor, which leaves the icon untinted.
    const QColor color(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    const QString name = themeName(symbol);
    const QSize wanted =
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(48, 48);
    QImage image;
    if (!name.isEmpty()) {
        const QIcon icon = QIcon::fromTheme(
            name,
            QIcon(QStringLiteral(":/rillow/searchbar/icons/") + name + QStringLiteral(".png")));
        // Converted to the same premultiplied format as the fallback image, so both branches
        // return one format.
        image = icon.pixmap(wanted).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull()) {
        image = QImage(wanted, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    } else if (color.isValid()) {
        // Symbolic icons are single-colour shapes: keep their alpha, take the colour.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    // Reports the size actually produced, which can be smaller than `wanted` when the icon has no
    // larger rendering.
    if (size) *size = image.size();
    return image;
}

PosterImageProvider::PosterImageProvider(PosterCache& posters)
    : QQuickImageProvider(QQuickImageProvider::Image), posters_(posters) {}

QImage PosterImageProvider::requestImage(const QString& id, QSize* size,
                                         const QSize& requestedSize) {
    // The address was percent-encoded into the image path, so it is decoded before being parsed as
    // a URL.
    QImage image = posters_.image(QUrl(QUrl::fromPercentEncoding(id.toUtf8())));
    // A null image (poster not ready) passes through unscaled. Otherwise the poster covers the
    // box: a 300×450 poster asked for at 100×100 becomes 100×150, and any cropping is left to the
    // view.
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image =
            image.scaled(requestedSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (size) *size = image.size();
    return image;
}

}  // namespace rillow
