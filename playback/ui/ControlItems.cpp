/*
 * Implements the control layer's Qt Quick items and their QML registration. SymbolIcon maps a
 * design symbol to a freedesktop icon name through one static table, loads the icon from the theme
 * with the bundled copy as fallback, and repaints it tinted whenever its symbol, colour or size
 * changes. PieceMapTicks paints the columns controlrules::pieceColumns derives from its bits and
 * width. PointerWatch follows the window it sits in through an event filter installed on each
 * scene change, tracks whether the pointer is over it and blanks the cursor on request.
 */
#include "playback/ui/ControlItems.h"

#include "playback/ChromeVisibility.h"
#include "playback/ControlBarState.h"
#include "playback/ControlRules.h"
#include "playback/SubtitleMenuModel.h"

#include <QHash>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickWindow>
#include <utility>

namespace rillow {

namespace {

const QHash<QString, QString>& symbolNames() {
    // Built once on first use; the values are freedesktop names that also name the bundled files.
    static const QHash<QString, QString> names = {
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("speaker.slash.fill"), QStringLiteral("audio-volume-muted-symbolic")},
        {QStringLiteral("speaker.wave.1.fill"), QStringLiteral("audio-volume-low-symbolic")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-medium-symbolic")},
        {QStringLiteral("speaker.wave.3.fill"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic-symbolic")},
        {QStringLiteral("captions.bubble"), QStringLiteral("media-view-subtitles-symbolic")},
        {QStringLiteral("pip.enter"), QStringLiteral("window-new-symbolic")},
        {QStringLiteral("pip.exit"), QStringLiteral("view-restore-symbolic")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"),
         QStringLiteral("view-fullscreen-symbolic")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("sidebar.right"), QStringLiteral("sidebar-show-right-symbolic")},
        {QStringLiteral("film.stack"), QStringLiteral("video-x-generic-symbolic")},
        {QStringLiteral("play.slash"), QStringLiteral("action-unavailable-symbolic")},
    };
    return names;
}

}  // namespace

// --- symbols ---

SymbolIcon::SymbolIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

QString SymbolIcon::themeName(const QString& symbol) {
    return symbolNames().value(symbol);
}

QStringList SymbolIcon::symbols() {
    QStringList all = symbolNames().keys();
    // Sorted because QHash keys come in no fixed order.
    all.sort();
    return all;
}

QString SymbolIcon::bundledPath(const QString& name) {
    // Example: the icon media-playback-start-symbolic is looked for at
    // :/rillow/player/icons/media-playback-start-symbolic.png.
    return QStringLiteral(":/rillow/player/icons/") + name + QStringLiteral(".png");
}

void SymbolIcon::setSymbol(const QString& symbol) {
    // Equal values return early, so no signal or repaint happens without a change.
    if (symbol == symbol_) return;
    symbol_ = symbol;
    Q_EMIT symbolChanged();
    update();
}

void SymbolIcon::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

void SymbolIcon::paint(QPainter* painter) {
    const QString name = themeName(symbol_);
    // Unknown symbols and zero-sized items paint nothing.
    if (name.isEmpty() || width() <= 0 || height() <= 0) return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The pixmap is requested in device pixels so it stays sharp on scaled screens: a 24×24 item
    // at ratio 2 asks for 48×48.
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    const QIcon icon = QIcon::fromTheme(name, QIcon(bundledPath(name)));
    QImage image =
        icon.pixmap(pixels).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return;
    // Symbolic icons are one-colour shapes: keep their coverage, take our colour.
    {
        QPainter tint(&image);
        // SourceIn keeps each pixel's alpha from the icon and replaces its colour, so anti-aliased
        // edges keep their coverage.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), color_);
    }
    image.setDevicePixelRatio(ratio);
    // The pixmap may come back smaller than asked; its logical size is its pixel size divided by
    // the ratio, centred in the item.
    const QSizeF drawn = QSizeF(image.size()) / ratio;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(
        QRectF(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn),
        image);
}

void SymbolIcon::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickPaintedItem::geometryChange(now, before);
    // A size change repaints so the icon is drawn again at the new pixel size.
    if (now.size() != before.size()) update();
}

// --- the download map ---

PieceMapTicks::PieceMapTicks(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void PieceMapTicks::setBits(const QList<bool>& bits) {
    if (bits == bits_) return;
    bits_ = bits;
    Q_EMIT bitsChanged();
    update();
}

void PieceMapTicks::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    Q_EMIT colorChanged();
    update();
}

void PieceMapTicks::geometryChange(const QRectF& now, const QRectF& before) {
    QQuickPaintedItem::geometryChange(now, before);
    if (now.size() != before.size()) update();
}

void PieceMapTicks::paint(QPainter* painter) {
    for (const controlrules::PieceColumn& column : controlrules::pieceColumns(bits_, width())) {
        QColor fill = color_;
        // Each column is one pixel wide and the item's full height, its alpha being the colour's
        // alpha scaled by the column's opacity.
        fill.setAlphaF(static_cast<float>(fill.alphaF() * column.opacity));
        painter->fillRect(QRectF(column.x, 0, 1, height()), fill);
    }
}

// --- the pointer ---

PointerWatch::PointerWatch(QQuickItem* parent) : QQuickItem(parent) {
    // With no buttons and no hover accepted, the items beneath keep all input; movement reaches
    // this item only through the window's event filter.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

PointerWatch::~PointerWatch() {
    // window_ is a QPointer, so a window destroyed first is skipped here.
    if (window_) window_->removeEventFilter(this);
}

void PointerWatch::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // Each scene change moves the filter to the new window, or drops it when the window is null.
    if (change == ItemSceneChange) watch(value.window);
}

void PointerWatch::watch(QQuickWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

bool PointerWatch::eventFilter(QObject* watched, QEvent* event) {
    // Events for other objects pass through, and the filter never consumes an event: it always
    // returns false.
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto* move = static_cast<QMouseEvent*>(event);
            const QPointF position = mapFromScene(move->scenePosition());
            // A hidden item never counts as containing the pointer.
            const bool inside = isVisible() && contains(position);
            setContains(inside);
            if (inside) Q_EMIT pointerMoved(position);
            break;
        }
        // Leaving the window clears containment, which emits pointerLeft if the pointer was
        // inside.
        case QEvent::Leave: setContains(false); break;
        default: break;
    }
    return false;
}

void PointerWatch::setContains(bool contains) {
    // Signals only on a real change, so pointerLeft fires once per exit, after
    // containsPointerChanged.
    if (contains == containsPointer_) return;
    containsPointer_ = contains;
    Q_EMIT containsPointerChanged();
    if (!contains) Q_EMIT pointerLeft();
}

void PointerWatch::setPointerHidden(bool hidden) {
    if (hidden == pointerHidden_) return;
    pointerHidden_ = hidden;
    // The blank cursor applies only over this item; unsetCursor returns to what the items or
    // window beneath show.
    if (hidden)
        setCursor(Qt::BlankCursor);
    else
        unsetCursor();
    Q_EMIT pointerHiddenChanged();
}

// --- registration ---

void registerControlQmlTypes() {
    static bool registered = false;
    // std::exchange returns the old flag and sets it, so every call after the first registers
    // nothing.
    if (std::exchange(registered, true)) return;
    const char* uri = "Rillow.Player";
    const QString lists = QStringLiteral("made by the subtitle menu model");
    qmlRegisterType<ChromeVisibility>(uri, 1, 0, "ChromeVisibility");
    qmlRegisterType<ControlBarState>(uri, 1, 0, "ControlBarState");
    qmlRegisterType<SubtitleMenuModel>(uri, 1, 0, "SubtitleMenuModel");
    // The list models can be used as property types in QML but not created there; lists is the
    // message QML gives when that is tried.
    qmlRegisterUncreatableType<SubtitleGroupListModel>(uri, 1, 0, "SubtitleGroupListModel", lists);
    qmlRegisterUncreatableType<SubtitleEntryListModel>(uri, 1, 0, "SubtitleEntryListModel", lists);
    qmlRegisterType<SymbolIcon>(uri, 1, 0, "SymbolIcon");
    qmlRegisterType<PieceMapTicks>(uri, 1, 0, "PieceMapTicks");
    qmlRegisterType<PointerWatch>(uri, 1, 0, "PointerWatch");
}

}  // namespace rillow
