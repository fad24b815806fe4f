#pragma once
// The pointer as the search bar sees it, and the watch that reveals the side buttons only once
// the user actually moves the pointer.
//
// `PointerTracker` keeps the last known global pointer position: an event filter on the
// application sees every pointer move delivered to one of its windows, and while polling is on
// (the bar is shown) the cursor position is sampled so that moves over other applications' windows
// count too (X11 and Wayland offer no global monitor to an ordinary client).
//
// `MouseMonitors` is armed with a callback: during the grace period after arming its anchor
// follows the pointer; afterwards the first position at least `kThreshold` points from the anchor
// fires the callback once and disarms the watch.
//
// Main thread only. Both are owned by the search bar state; the tracker must outlive the watch.

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <functional>
#include <optional>

namespace rillow {

class PointerTracker : public QObject {
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 30;

    explicit PointerTracker(QObject* parent = nullptr);
    ~PointerTracker() override;

    // The last position seen (global, in points); the cursor's position when nothing was seen.
    QPointF position() const;
    void setPolling(bool on);
    bool isPolling() const { return poll_.isActive(); }

    // One observed position; the event filter and the poll call it, tests may too.
    void observe(QPointF globalPosition);

Q_SIGNALS:
    void moved(QPointF globalPosition);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sample();

    std::optional<QPointF> last_;
    std::optional<QPointF> lastSampled_;  // the poll reports only changes of the cursor itself
    QTimer poll_;
};

class MouseMonitors : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool armed READ armed NOTIFY armedChanged)
    Q_PROPERTY(bool fired READ fired NOTIFY firedChanged)
    Q_PROPERTY(bool inGracePeriod READ inGracePeriod NOTIFY inGracePeriodChanged)

public:
    static constexpr int kGracePeriodMs = 350;
    static constexpr double kThreshold = 8.0;
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    explicit MouseMonitors(PointerTracker& pointer, QObject* parent = nullptr);

    // Tests replace the monotonic clock.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Nothing when already armed. Otherwise clears `fired`, anchors at the pointer and listens.
    void arm(std::function<void()> callback);
    void disarm();

    bool armed() const { return armed_; }
    bool fired() const { return fired_; }
    bool inGracePeriod() const;
    QPointF anchor() const { return anchor_; }

Q_SIGNALS:
    void armedChanged();
    void firedChanged();
    void inGracePeriodChanged();

private:
    void onMoved(QPointF position);

    PointerTracker& pointer_;
    Clock clock_;
    QElapsedTimer monotonic_;
    std::function<void()> callback_;
    QMetaObject::Connection link_;
    QTimer graceEnd_;
    QPointF anchor_;
    qint64 armedAt_ = 0;
    bool armed_ = false;
    bool fired_ = false;
};

}  // namespace rillow
