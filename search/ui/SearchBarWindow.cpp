/*
 * Builds the search bar's window from its QML file, handing it the state and this controller as
 * initial properties, and then manages the window's placement, translucency and shape. QML types
 * are registered once per process, and image providers once per engine. The window is placed
 * before its native window exists, and an event filter places it again on its first Show if the
 * pointer has moved to another screen. Translucency is decided once, at construction. Without it,
 * `setShape` masks the window to the capsule and circles. The destructor deletes the window.
 */
#include "search/ui/SearchBarWindow.h"

#include "search/ui/SearchBarImages.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

namespace rillow {

namespace {

void registerTypes() {
    // Only the first controller in the process registers the types; later ones skip it.
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterUncreatableType<SearchBarState>("Rillow.SearchBar", 1, 0, "SearchBarState",
                                               QStringLiteral("made by the application"));
    qmlRegisterUncreatableType<MouseMonitors>("Rillow.SearchBar", 1, 0, "MouseMonitors",
                                              QStringLiteral("made by the application"));
}

QRegion roundedRect(const QRect& rect, int radius) {
    // The radius is clamped to half the shorter side: a 100×40 rect with radius 30 gets 20, which
    // makes its ends semicircles.
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (radius <= 0) return QRegion(rect);
    const int d = 2 * radius;
    // The shape is the union of two rects forming a cross and four corner circles of diameter `d`.
    QRegion region(rect.adjusted(radius, 0, -radius, 0));
    region += rect.adjusted(0, radius, 0, -radius);
    region += QRegion(rect.left(), rect.top(), d, d, QRegion::Ellipse);
    // `QRect::right()` is left + width − 1, hence the + 1. With x 0, width 100 and `d` 40, right
    // is 99 and the circle spans 60 to 99.
    region += QRegion(rect.right() - d + 1, rect.top(), d, d, QRegion::Ellipse);
    region += QRegion(rect.left(), rect.bottom() - d + 1, d, d, QRegion::Ellipse);
    region += QRegion(rect.right() - d + 1, rect.bottom() - d + 1, d, d, QRegion::Ellipse);
    return region;
}

}  // namespace

SearchBarWindow::SearchBarWindow(SearchBarState& state, QQmlEngine& engine, QObject* parent)
    : QObject(parent), state_(state), translucent_(compositorAvailable()) {
    registerTypes();
    // A provider is added only when the engine has none under that name, so a second controller
    // reuses the first one's.
    if (!engine.imageProvider(SymbolImageProvider::kName))
        engine.addImageProvider(SymbolImageProvider::kName, new SymbolImageProvider());
    if (!engine.imageProvider(PosterImageProvider::kName))
        engine.addImageProvider(PosterImageProvider::kName,
                                new PosterImageProvider(PosterCache::shared()));
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/rillow/searchbar/SearchBarWindow.qml")));
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("barState"), QVariant::fromValue(&state_)},
         {QStringLiteral("controller"), QVariant::fromValue(this)}});
    // `qobject_cast` gives null when creation failed or the root is not a QQuickWindow. `window_`
    // then stays null, and `show` and `setShape` do nothing.
    window_ = qobject_cast<QQuickWindow*>(root);
    if (!window_) {
        qWarning("Rillow: the search bar window did not load: %s",
                 qPrintable(component.errorString()));
        delete root;
        return;
    }
    // The format is set here because a window's surface format must be chosen before its native
    // window is created.
    if (translucent_) {
        QSurfaceFormat format = window_->format();
        format.setAlphaBufferSize(8);
        window_->setFormat(format);
        window_->setColor(Qt::transparent);
    }
    // The state's shown flag follows the window's visibility, including hides that do not go
    // through `show`.
    connect(window_, &QWindow::visibleChanged, this,
            [this](bool visible) { state_.setShown(visible); });
    // Placed now, before the native window exists, so that it is made where it belongs: a
    // window moved between its creation and its mapping can be reported (and resized from) at
    // its old place. Whoever shows it first (this controller, or the application through its
    // window service), it moves only if the pointer is on another screen by then.
    placeOn(screenUnderPointer());
    window_->installEventFilter(this);
}

bool SearchBarWindow::eventFilter(QObject* watched, QEvent* event) {
    // The type first: a window being destroyed still sends events, as a mere QWindow by then,
    // and reading the pointer casts it to a QQuickWindow.
    if (event->type() == QEvent::Show && !shown_ && watched == window_) {
        // Only the first Show can move the window; later shows keep its current position.
        shown_ = true;
        QScreen* screen = screenUnderPointer();
        if (screen && screen != window_->screen()) placeOn(screen);
    }
    return QObject::eventFilter(watched, event);
}

QScreen* SearchBarWindow::screenUnderPointer() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // `screenAt` gives null when the pointer is on no screen, so the primary screen is used
    // instead.
    return screen ? screen : QGuiApplication::primaryScreen();
}

void SearchBarWindow::placeOn(QScreen* screen) {
    if (!screen) return;
    window_->setScreen(screen);
    window_->setPosition(initialTopLeft(screen->geometry(), screen->availableGeometry()));
}

SearchBarWindow::~SearchBarWindow() {
    // `window_` is a QPointer, so this is null if the window is already gone, and deleting null
    // does nothing.
    delete window_.data();
}

QPoint SearchBarWindow::initialTopLeft(const QRect& screen, const QRect& available) {
    const int left = screen.left() + screen.width() / 2 - kWidth / 2;
    // On a 1920×1080 screen at the origin: left = 960 − 340 = 620, and below = round(287.72 − 36)
    // = 252.
    const int below = screen.top() + qRound(0.2664118705035971 * screen.height() - 36);
    // The top is clamped so the window never starts above the available area.
    return {left, std::max(available.top(), below)};
}

void SearchBarWindow::resizeKeepingTop(QWindow* window, int height) {
    if (!window) return;
    const QPoint topLeft = window->position();
    // The width is always reset to `kWidth`, whatever it was.
    window->setGeometry(QRect(topLeft, QSize(kWidth, height)));
}

bool SearchBarWindow::compositorAvailable() {
    // Windows on Wayland are always composited.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    // The X11 native interface is null on other platforms, which counts as no compositor.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    // The compositing manager owns this selection (EWMH); screen 0 is ours under X11 in practice.
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    // The atom is looked up with only-if-exists set, so an absent atom comes back as
    // `XCB_ATOM_NONE` and is not created.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, name.size(), name.constData()), nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // XCB replies are malloc'd and must be released with `free`.
    free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    // A failed request gives a null reply, which counts as no owner.
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

void SearchBarWindow::setShape(const QRectF& capsule, qreal radius, const QList<QRectF>& circles) {
    // A translucent window is never masked, since the view paints on a clear background.
    if (translucent_ || !window_) return;
    // `toAlignedRect` rounds outward to whole pixels, so the mask never clips a partly covered
    // edge.
    QRegion shape = roundedRect(capsule.toAlignedRect(), qRound(radius));
    for (const QRectF& circle : circles) shape += QRegion(circle.toAlignedRect(), QRegion::Ellipse);
    window_->setMask(shape);
}

void SearchBarWindow::setCommandMenuAvailable(bool available) {
    // The signal is emitted only on a real change.
    if (available == commandMenuAvailable_) return;
    commandMenuAvailable_ = available;
    Q_EMIT commandMenuAvailableChanged();
}

void SearchBarWindow::requestCommandMenu(QPointF globalTopLeft) {
    // A request while no menu is available is dropped.
    if (commandMenuAvailable_) Q_EMIT commandMenuRequested(globalTopLeft.toPoint());
}

void SearchBarWindow::show() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

}  // namespace rillow
