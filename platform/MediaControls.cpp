/*
 * Holds the process-wide media state and handlers, and mirrors them on the session bus as an MPRIS
 * player. MediaControlCenter keeps the enabled commands, the handlers per command, the now-playing
 * info and the playback state. Each setter calls MprisService::publish, which sends only the
 * properties that differ from the last snapshot, plus Seeked when the position jumps. Calls from
 * MPRIS clients come back through command, seekBy and setPosition into dispatch, which runs one
 * handler.
 */
#include "platform/MediaControls.h"

#include "platform/MprisService.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cmath>

namespace rillow {

namespace {
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Position updates come about once a second; a larger gap from the expected position is a jump.
constexpr double kJumpTolerance = 1.5;
}  // namespace

// The centre.

MediaControlCenter& MediaControlCenter::shared() {
    static MediaControlCenter* center = new MediaControlCenter();  // lives for the process
    return *center;
}

MediaControlCenter::MediaControlCenter() : mpris_(std::make_unique<MprisService>(*this)) {}

MediaControlCenter::~MediaControlCenter() = default;

// publish sends nothing when the snapshot is unchanged.
void MediaControlCenter::setEnabled(RemoteCommand command, bool enabled) {
    enabled_[command] = enabled;
    mpris_->publish();
}

bool MediaControlCenter::isEnabled(RemoteCommand command) const {
    auto it = enabled_.find(command);
    return it != enabled_.end() && it->second;
}

void MediaControlCenter::addTarget(RemoteCommand command, quintptr owner, Handler handler) {
    targets_[command].push_back({owner, std::move(handler)});
}

// operator[] leaves an empty list for a command that had none; hasTargets and dispatch treat an
// empty list as no targets.
void MediaControlCenter::removeTargets(RemoteCommand command, quintptr owner) {
    auto& list = targets_[command];
    std::erase_if(list, [owner](const Target& t) { return t.owner == owner; });
}

bool MediaControlCenter::hasTargets(RemoteCommand command) const {
    auto it = targets_.find(command);
    return it != targets_.end() && !it->second.empty();
}

// Only a present info changes the active owner; clearing it keeps the last owner, and dispatch
// still prefers that owner.
void MediaControlCenter::setNowPlayingInfo(quintptr owner, std::optional<NowPlayingInfo> info) {
    if (info) activeOwner_ = owner;
    info_ = std::move(info);
    mpris_->publish();
}

void MediaControlCenter::setPlaybackState(PlaybackState state) {
    state_ = state;
    mpris_->publish();
}

// A disabled command, or one with no handlers, fails. Otherwise the last target of the active
// owner wins, or else the last one added: with owners A, B, A and A active, the second A runs.
CommandStatus MediaControlCenter::dispatch(const RemoteEvent& event) {
    if (!isEnabled(event.command)) return CommandStatus::commandFailed;
    auto it = targets_.find(event.command);
    if (it == targets_.end() || it->second.empty()) return CommandStatus::commandFailed;
    const Target* chosen = &it->second.back();
    for (const Target& target : it->second)
        if (target.owner == activeOwner_) chosen = &target;
    Handler handler = chosen->handler;  // the handler may remove targets
    return handler(event);
}

QString MediaControlCenter::busName() const {
    return mpris_->busName();
}

// MPRIS.

MprisService::MprisService(MediaControlCenter& center)
    : center_(center), bus_(QDBusConnection::sessionBus()) {
    // Without a bus, or when the object or both names fail to register, busName_ stays empty and
    // publish only counts tracks.
    if (!bus_.isConnected()) return;
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this, *this);
    if (!bus_.registerObject(kObjectPath, this)) return;
    const QString base = QStringLiteral("org.mpris.MediaPlayer2.rillow");
    // A second Rillow process takes an instance name, as MPRIS allows.
    for (const QString& name :
         {base, base + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        if (bus_.registerService(name)) {
            busName_ = name;
            break;
        }
    }
    // This is the baseline, so the first publish sends only what has changed since.
    published_ = snapshot();
}

MprisService::~MprisService() {
    if (!busName_.isEmpty()) bus_.unregisterService(busName_);
}

QVariantMap MprisService::metadata() const {
    QVariantMap map;
    const auto& info = center_.nowPlayingInfo();
    if (!info) return map;
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(
                   QDBusObjectPath(QStringLiteral("/org/rillow/track/%1").arg(trackNumber_))));
    map.insert(QStringLiteral("xesam:title"), info->title);
    // Seconds become microseconds, rounded: a 212.5 s duration gives 212500000. An absent or
    // non-positive duration leaves mpris:length out.
    if (info->playbackDuration && *info->playbackDuration > 0)
        map.insert(QStringLiteral("mpris:length"),
                   qlonglong(std::llround(*info->playbackDuration * 1e6)));
    return map;
}

QString MprisService::playbackStatus() const {
    switch (center_.playbackState()) {
        case PlaybackState::playing: return QStringLiteral("Playing");
        case PlaybackState::paused: return QStringLiteral("Paused");
        case PlaybackState::stopped: return QStringLiteral("Stopped");
    }
    return QStringLiteral("Stopped");
}

qlonglong MprisService::positionMicroseconds() const {
    const auto& info = center_.nowPlayingInfo();
    return info ? qlonglong(std::llround(info->elapsedPlaybackTime * 1e6)) : 0;
}

// Each capability reflects whether its command is enabled, not whether it has handlers.
bool MprisService::canGoNext() const {
    return center_.isEnabled(RemoteCommand::nextTrack);
}
bool MprisService::canGoPrevious() const {
    return center_.isEnabled(RemoteCommand::previousTrack);
}
bool MprisService::canPlay() const {
    return center_.isEnabled(RemoteCommand::play);
}
bool MprisService::canPause() const {
    return center_.isEnabled(RemoteCommand::pause);
}
bool MprisService::canSeek() const {
    return center_.isEnabled(RemoteCommand::changePlaybackPosition);
}

QVariantMap MprisService::snapshot() const {
    return {{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("CanGoNext"), canGoNext()},
            {QStringLiteral("CanGoPrevious"), canGoPrevious()},
            {QStringLiteral("CanPlay"), canPlay()},
            {QStringLiteral("CanPause"), canPause()},
            {QStringLiteral("CanSeek"), canSeek()}};
}

void MprisService::publish() {
    const auto& info = center_.nowPlayingInfo();
    const QString title = info ? info->title : QString();
    // The title decides the track: each change of it bumps trackNumber_, and so the trackid, even
    // off the bus. previousTrack lets announceJumps see that a new track began.
    const int previousTrack = trackNumber_;
    if (title != trackTitle_) {
        trackTitle_ = title;
        ++trackNumber_;
    }
    if (busName_.isEmpty()) return;
    announceJumps(previousTrack);
    const QVariantMap now = snapshot();
    QVariantMap changed;
    // Only keys whose value differs from the last publish go out; with none, no signal is sent.
    for (auto it = now.begin(); it != now.end(); ++it)
        if (published_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    published_ = now;
    if (changed.isEmpty()) return;
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // PropertiesChanged carries the interface, the changed values and an empty list of invalidated
    // names.
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

void MprisService::announceJumps(int previousTrack) {
    // Position has no change signal: clients extrapolate it from the last value with the rate,
    // and must be told through Seeked when it jumps (a seek, a stall, a resumed position).
    const auto& info = center_.nowPlayingInfo();
    if (!info) {
        anchorPosition_.reset();
        return;
    }
    const double position = info->elapsedPlaybackTime;
    // A new track, or no anchor yet, only sets the anchor and sends no Seeked.
    const bool sameTrack = anchorPosition_ && trackNumber_ == previousTrack;
    // Other changes (status, commands) say nothing new about the position.
    if (sameTrack && position == *anchorPosition_ && info->playbackRate == anchorRate_) return;
    if (sameTrack) {
        // Anchored at 10.0 s at rate 1.0, the position expected three seconds later is 13.0 s. A
        // reported 13.2 s passes; 40 s is 27 s off and sends Seeked.
        const double expected = *anchorPosition_ + anchorRate_ * anchorClock_.elapsed() / 1000.0;
        if (std::abs(position - expected) > kJumpTolerance) {
            QDBusMessage signal =
                QDBusMessage::createSignal(kObjectPath, kPlayerInterface, QStringLiteral("Seeked"));
            signal << positionMicroseconds();
            bus_.send(signal);
        }
    }
    // Every other update re-anchors, so the next check measures from this position.
    anchorPosition_ = position;
    anchorRate_ = info->playbackRate;
    anchorClock_.restart();
}

void MprisService::command(RemoteCommand command) {
    center_.dispatch({command, std::nullopt});
}

// The offset is relative to the last reported position and clamped at zero: at 30 s, an offset of
// -45000000 µs asks for 0 s.
void MprisService::seekBy(qlonglong offsetMicroseconds) {
    const auto& info = center_.nowPlayingInfo();
    const double base = info ? info->elapsedPlaybackTime : 0;
    center_.dispatch({RemoteCommand::changePlaybackPosition,
                      std::max(0.0, base + double(offsetMicroseconds) / 1e6)});
}

void MprisService::setPosition(const QDBusObjectPath& track, qlonglong positionMicroseconds) {
    // MPRIS: a stale track id or a negative position is ignored.
    if (positionMicroseconds < 0) return;
    // With nothing playing, metadata has no trackid, so the call is ignored; otherwise the id must
    // match the current track.
    const QVariant current = metadata().value(QStringLiteral("mpris:trackid"));
    if (!current.isValid() || current.value<QDBusObjectPath>() != track) return;
    center_.dispatch({RemoteCommand::changePlaybackPosition, double(positionMicroseconds) / 1e6});
}

}  // namespace rillow
