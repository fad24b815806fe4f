#pragma once
// Items the control layer draws with, over Qt Quick:
// - SymbolIcon: a symbol of the controls by its design name ("play.fill", "captions.bubble"),
//   drawn from the freedesktop icon of the user's theme (else Rillow's bundled Adwaita copy)
//   and tinted with `color`;
// - PieceMapTicks: the download map inside the seek bar's track, one column per pixel of width
//   (see controlrules::pieceColumns).
// And the registration of the control layer's types under "Rillow.Player".
//
// Threads: main thread; the scene graph renders the painted images on its own thread from
// copies Qt Quick makes. Ownership: QML owns the items.

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

namespace rillow {

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol NOTIFY symbolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SymbolIcon(QQuickItem* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

    // The freedesktop icon name standing for a design symbol; empty for an unknown one.
    static QString themeName(const QString& symbol);
    // Every design symbol the controls use.
    static QStringList symbols();
    // The bundled copy of a freedesktop icon ("qrc" path).
    static QString bundledPath(const QString& themeName);

Q_SIGNALS:
    void symbolChanged();
    void colorChanged();

private:
    QString symbol_;
    QColor color_ = Qt::white;
};

class PieceMapTicks : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QList<bool> bits READ bits WRITE setBits NOTIFY bitsChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit PieceMapTicks(QQuickItem* parent = nullptr);

    QList<bool> bits() const { return bits_; }
    void setBits(const QList<bool>& bits);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;
    void geometryChange(const QRectF& now, const QRectF& before) override;

Q_SIGNALS:
    void bitsChanged();
    void colorChanged();

private:
    QList<bool> bits_;
    QColor color_ = Qt::white;
};

// Where the pointer is over the item, from the window's own mouse events (so that no child that
// takes hover or clicks hides a movement), and the pointer's hiding.
// - `pointerMoved(position)`: the pointer moved over the item (item coordinates), buttons
//   pressed or not;
// - `pointerLeft()`: it left the item or the window;
// - `pointerHidden`: the pointer is blank over the item until this is cleared (the chrome
//   clears it on the next movement).
// The item takes no input itself; put it over what it watches.
class PointerWatch : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(bool containsPointer READ containsPointer NOTIFY containsPointerChanged)
    Q_PROPERTY(
        bool pointerHidden READ pointerHidden WRITE setPointerHidden NOTIFY pointerHiddenChanged)

public:
    explicit PointerWatch(QQuickItem* parent = nullptr);
    ~PointerWatch() override;

    bool containsPointer() const { return containsPointer_; }
    bool pointerHidden() const { return pointerHidden_; }
    void setPointerHidden(bool hidden);

Q_SIGNALS:
    void pointerMoved(QPointF position);
    void pointerLeft();
    void containsPointerChanged();
    void pointerHiddenChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void watch(QQuickWindow* window);
    void setContains(bool contains);

    QPointer<QQuickWindow> window_;
    bool containsPointer_ = false;
    bool pointerHidden_ = false;
};

// The control layer's types (ChromeVisibility, ControlBarState, SubtitleMenuModel and its
// lists, SymbolIcon, PieceMapTicks, PointerWatch) under "Rillow.Player" 1.0. Main thread; once.
void registerControlQmlTypes();

}  // namespace rillow
