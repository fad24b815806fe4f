/*
 * Wraps one libmpv handle for the rest of the player. start creates, configures and initialises
 * the handle and registers a wakeup callback, which schedules drain on _queue. drain turns each
 * mpv event into a Delivery under the handle lock and runs the event, property or render callbacks
 * after releasing it. Commands and property reads and writes all go through withHandle, which
 * holds the handle lock shared. Asynchronous sets are booked per property name so a receiver can
 * tell whether a reported value is already overtaken. Rendering uses a separate render context
 * under renderLock. shutdown, also run by the destructor, takes the handle away, frees the render
 * context, destroys the core on the queue and only then releases the stream protocol.
 */
#include "playback/MPVClient.h"

#include "platform/HardwareDecode.h"
#include "platform/Log.h"
#include "playback/MPVNames.h"

#include <EGL/egl.h>
#include <dlfcn.h>
#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

namespace rillow {

namespace {

// Observed with this reply id, the display size is kept by the client for `videoSize` instead
// of being handed to `onProperty`.
constexpr uint64_t kInternalObservation = 1;

// A command's arguments as separately allocated zero-terminated strings plus the
// null-terminated pointer array mpv wants; both live as long as this object.
class CommandArguments {
public:
    // Reserving avoids reallocating while the argument texts are converted.
    explicit CommandArguments(const QStringList& arguments) {
        _storage.reserve(static_cast<size_t>(arguments.size()));
        for (const QString& argument : arguments) _storage.push_back(argument.toUtf8());
        // Pointers are collected only after _storage stops growing, so each one points into a
        // QByteArray that stays put for this object's lifetime.
        for (const QByteArray& argument : _storage) _pointers.push_back(argument.constData());
        // The trailing null is how mpv finds the end of the argument list.
        _pointers.push_back(nullptr);
    }
    const char** pointers() { return _pointers.data(); }

private:
    std::vector<QByteArray> _storage;
    std::vector<const char*> _pointers;
};

// The shortest decimal text that parses back to the same double.
QString decimal(double value) {
    char buffer[64];
    // to_chars without a precision writes the shortest round-tripping form and ignores the locale:
    // 12.5 becomes "12.5"; 64 bytes hold any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

// Resolves through the API whose context is current: EGL, else GLX (what Qt uses on X11 by
// default). GLX is looked up at run time so that machines without libGL need nothing more.
void* glProcAddress(void*, const char* name) {
    if (!name) return nullptr;
    // EGL wins whenever an EGL context is current; GLX is tried only when none is.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
        using CurrentContext = void* (*)();
        using GetProcAddress = void* (*)(const unsigned char*);
        // The lookups are static, so dlsym runs once per process; each pointer is null where the
        // symbol is not loaded.
        static const auto glxCurrentContext =
            reinterpret_cast<CurrentContext>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
        static const auto glxGetProcAddress =
            reinterpret_cast<GetProcAddress>(dlsym(RTLD_DEFAULT, "glXGetProcAddressARB"));
        if (glxCurrentContext && glxGetProcAddress && glxCurrentContext())
            return glxGetProcAddress(reinterpret_cast<const unsigned char*>(name));
    }
    // Also the fallback when no GLX context is current.
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

// What a drain took out of one mpv event, so that the callbacks run without the handle lock.
struct Delivery {
    // nothing when an event produced no callback, event for the event callback, property for the
    // property callback, and displaySize for a redraw request.
    enum class Kind { nothing, event, property, displaySize };
    Kind kind = Kind::nothing;
    uint32_t eventID = 0;
    int error = 0;
    QString name;
    std::optional<MPVValue> value;
    // The count of answered sets of this property at the moment the value was read, for
    // isOvertaken.
    uint64_t answeredSets = 0;
};

}  // namespace

MPVClient::MPVClient() = default;

MPVClient::~MPVClient() {
    shutdown();
    // Drains queued before the shutdown run now, while every member they touch still exists.
    _queue.sync([] {});
}

// The shared lock is held for the whole call, so shutdown's exclusive lock waits until it returns;
// without a handle the call does not run and the result is default-constructed, e.g. nullopt for
// an optional.
template <class Call>
auto MPVClient::withHandle(Call&& call) const -> decltype(call(static_cast<mpv_handle*>(nullptr))) {
    using Result = decltype(call(static_cast<mpv_handle*>(nullptr)));
    std::shared_lock guard(_handleLock);
    mpv_handle* mpv = _mpv.load();
    if (!mpv) {
        if constexpr (std::is_void_v<Result>)
            return;
        else
            return Result{};
    }
    return call(mpv);
}

void MPVClient::check(int result, const QString& label) const {
    // Only negative results are mpv errors; they are logged and nothing else happens.
    if (result >= 0) return;
    logRaw(QStringLiteral("Rillow mpv error (%1): %2")
               .arg(label, QString::fromUtf8(mpv_error_string(result))));
}

void MPVClient::start(const QList<std::pair<QString, QString>>& extraOptions) {
    mpv_handle* mpv = nullptr;
    {
        std::unique_lock guard(_handleLock);
        // _started is set before creation, so start runs at most once even when mpv_create fails.
        if (_started) return;
        _started = true;
        mpv = mpv_create();
        if (!mpv) {
            log(QStringLiteral("mpv_create failed"));
            return;
        }
        // The handle is published under the exclusive lock and configured below under a shared
        // one.
        _mpv.store(mpv);
    }
    // Held shared so that a (misplaced) concurrent shutdown waits for the start to finish.
    std::shared_lock guard(_handleLock);
    // Log messages are turned off, so the log-message branch of drain normally sees nothing.
    check(mpv_request_log_messages(mpv, "no"), QStringLiteral("request-log-messages"));
    // These defaults are set first and extraOptions after them, so a repeated name is set again
    // with the extra value.
    QList<std::pair<QString, QString>> options = {
        {QStringLiteral("input-media-keys"), QStringLiteral("no")},
        {QStringLiteral("osd-bar"), QStringLiteral("no")},
        {QStringLiteral("vo"), QStringLiteral("libmpv")},
        {QStringLiteral("hwdec"), QStringLiteral("auto-safe")},
        {QStringLiteral("idle"), QStringLiteral("yes")},
        {QStringLiteral("force-window"), QStringLiteral("no")},
        {QStringLiteral("keep-open"), QStringLiteral("yes")},
    };
    // The render context loads every hardware-decoding interop it has; the CUDA one prints
    // "Cannot load libcuda.so.1" straight to the terminal where there is no CUDA. Without it,
    // the only interop hardware decoding ("auto-safe") can use is VA-API's.
    if (!cudaAvailable())
        options.append({QStringLiteral("gpu-hwdec-interop"), QStringLiteral("vaapi")});
    options += extraOptions;
    for (const auto& [name, value] : options)
        check(mpv_set_option_string(mpv, name.toUtf8().constData(), value.toUtf8().constData()),
              name);
    // Everything above is set before initialisation; setOptionalOptions and the AV1 adjustment
    // need an initialised core.
    check(mpv_initialize(mpv), QStringLiteral("initialize"));
    setOptionalOptions(mpv);
    adjustAV1HardwareDecode(mpv);

    namespace property = mpvnames::property;
    const std::pair<QLatin1String, mpv_format> observed[] = {
        {property::duration, MPV_FORMAT_DOUBLE}, {property::timePos, MPV_FORMAT_DOUBLE},
        {property::pause, MPV_FORMAT_FLAG},      {property::pausedForCache, MPV_FORMAT_FLAG},
        {property::eofReached, MPV_FORMAT_FLAG}, {property::volume, MPV_FORMAT_DOUBLE},
    };
    // Reply id 0 marks ordinary observations, whose changes drain hands to the property callback.
    for (const auto& [name, format] : observed) mpv_observe_property(mpv, 0, name.data(), format);
    // Both display dimensions use the internal id, so drain stores them instead of forwarding
    // them.
    mpv_observe_property(mpv, kInternalObservation, property::displayWidth.data(),
                         MPV_FORMAT_INT64);
    mpv_observe_property(mpv, kInternalObservation, property::displayHeight.data(),
                         MPV_FORMAT_INT64);

    // Registered last, with this client as context, so no drain runs before the observations are
    // in place.
    mpv_set_wakeup_callback(mpv, &MPVClient::wakeup, this);
}

const QList<std::pair<QString, QString>>& MPVClient::optionalOptions() {
    // Built once and shared by every client.
    static const QList<std::pair<QString, QString>> options = {
        {QString::fromLatin1(kSubsMatchOSLanguage), QStringLiteral("yes")},
        {QString::fromLatin1(kSubsFallback), QStringLiteral("yes")},
    };
    return options;
}

void MPVClient::setOptionalOptions(mpv_handle* mpv) {
    // mpv answers "option-info" only once initialised; these options are runtime options, so
    // setting them now is as good as before.
    QStringList missing;
    for (const auto& [name, value] : optionalOptions()) {
        const QByteArray info = QStringLiteral("option-info/%1/name").arg(name).toUtf8();
        // A null answer means this mpv does not know the option; a known one's string is freed
        // right after the check.
        if (char* known = mpv_get_property_string(mpv, info.constData())) {
            mpv_free(known);
            check(
                mpv_set_property_string(mpv, name.toUtf8().constData(), value.toUtf8().constData()),
                name);
        } else {
            missing << name;
        }
    }
    if (!missing.isEmpty())
        logDebug(QStringLiteral("this mpv lacks %1; Rillow chooses those subtitles itself")
                     .arg(missing.join(QStringLiteral(", "))));
    // Stored under its own lock because missingOptions may be read from another thread.
    std::lock_guard guard(_optionsLock);
    _missingOptions = missing;
}

QStringList MPVClient::missingOptions() const {
    std::lock_guard guard(_optionsLock);
    return _missingOptions;
}

bool MPVClient::cudaAvailable() {
    static const bool available = [] {
        // The probe runs once per process; the library is closed again at once, only its presence
        // is kept.
        void* cuda = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (cuda) dlclose(cuda);
        return cuda != nullptr;
    }();
    return available;
}

std::optional<QString> MPVClient::withoutAV1(const QString& codecs) {
    // "h264,av1,hevc" becomes "h264,hevc"; a list without av1 gives nullopt, so nothing is
    // rewritten; empty entries from doubled commas are dropped.
    QStringList pieces = codecs.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!pieces.contains(QStringLiteral("av1"))) return std::nullopt;
    pieces.removeAll(QStringLiteral("av1"));
    return pieces.join(QLatin1Char(','));
}

void MPVClient::adjustAV1HardwareDecode(mpv_handle* mpv) {
    // Without AV1 in hardware, mpv would try and fail hardware decoding for every AV1 file
    // before falling back; taking AV1 off the list makes it decode in software from the start.
    if (canDecodeAV1InHardware()) return;
    char* codecs = mpv_get_property_string(mpv, mpvnames::property::hwdecCodecs.data());
    // A null answer means the list could not be read; decoding is left as it is.
    if (!codecs) return;
    const QString text = QString::fromUtf8(codecs);
    mpv_free(codecs);
    const std::optional<QString> rewritten = withoutAV1(text);
    if (!rewritten) return;
    check(mpv_set_property_string(mpv, mpvnames::property::hwdecCodecs.data(),
                                  rewritten->toUtf8().constData()),
          mpvnames::property::hwdecCodecs);
}

// --- events ---

void MPVClient::wakeup(void* context) {
    // A null context means there is no client to drain for.
    if (!context) return;
    auto* client = static_cast<MPVClient*>(context);
    // Any number of wakeups before a drain starts cost one drain; a drain clears the flag
    // before it reads, so an event arriving after its last read schedules the next one.
    if (client->_drainScheduled.exchange(true)) return;
    client->_queue.async([client] { client->drain(); });
}

void MPVClient::drain() {
    // Cleared before the first read, so a wakeup arriving during this drain schedules another one.
    _drainScheduled.store(false);
    for (;;) {
        Delivery delivery;
        {
            // Held per event and released before any callback runs, so callbacks may call back
            // into this client and a shutdown is not blocked behind them.
            std::shared_lock guard(_handleLock);
            mpv_handle* mpv = _mpv.load();
            if (!mpv) return;
            // A zero timeout never blocks; MPV_EVENT_NONE means the queue is empty and the drain
            // ends.
            const mpv_event* event = mpv_wait_event(mpv, 0);
            switch (event->event_id) {
                case MPV_EVENT_NONE: return;
                case MPV_EVENT_SHUTDOWN:
                    // mpv repeats this event to every later wait; the receiver hears it once.
                    if (_shutdownDelivered) return;
                    _shutdownDelivered = true;
                    delivery.kind = Delivery::Kind::event;
                    delivery.eventID = MPV_EVENT_SHUTDOWN;
                    break;
                case MPV_EVENT_LOG_MESSAGE: {
                    const auto* message = static_cast<const mpv_event_log_message*>(event->data);
                    log(QStringLiteral("mpv[%1] %2: %3")
                            .arg(QString::fromUtf8(message->prefix),
                                 QString::fromUtf8(message->level),
                                 QString::fromUtf8(message->text).trimmed()));
                    // Logged here and never delivered; the loop moves straight to the next event.
                    continue;
                }
                case MPV_EVENT_PROPERTY_CHANGE: {
                    const auto* property = static_cast<const mpv_event_property*>(event->data);
                    if (event->reply_userdata == kInternalObservation) {
                        // Any other format or missing data stores 0, which videoSize reports as no
                        // size.
                        const int64_t size = property->format == MPV_FORMAT_INT64 && property->data
                                                 ? *static_cast<const int64_t*>(property->data)
                                                 : 0;
                        // The property name decides which dimension the value goes to.
                        const bool width =
                            qstrcmp(property->name, mpvnames::property::displayWidth.data()) == 0;
                        (width ? _displayWidth : _displayHeight).store(size);
                        delivery.kind = Delivery::Kind::displaySize;
                        break;
                    }
                    delivery.name = QString::fromUtf8(property->name);
                    // Taken before the callback runs, so the receiver compares against the sets
                    // answered at read time.
                    delivery.answeredSets = answeredSets(delivery.name);
                    switch (property->format) {
                        case MPV_FORMAT_STRING: {
                            const auto* text = static_cast<char* const*>(property->data);
                            // A null or empty string becomes an empty value rather than an empty
                            // text.
                            delivery.value = MPVValue::fromString(
                                text && *text ? std::optional<QString>(QString::fromUtf8(*text))
                                              : std::nullopt);
                            break;
                        }
                        case MPV_FORMAT_FLAG:
                            if (property->data)
                                delivery.value = MPVValue::fromFlag(
                                    *static_cast<const int*>(property->data) != 0);
                            break;
                        case MPV_FORMAT_DOUBLE:
                            if (property->data)
                                delivery.value = MPVValue::fromDouble(
                                    *static_cast<const double*>(property->data));
                            break;
                        default: break;  // MPV_FORMAT_NONE: the property is unavailable
                    }
                    // Nothing readable (an unavailable property or missing data): no delivery for
                    // this event.
                    if (!delivery.value) continue;
                    delivery.kind = Delivery::Kind::property;
                    break;
                }
                case MPV_EVENT_SET_PROPERTY_REPLY: {
                    // Removes the booking and counts it as answered, even when the set failed.
                    const std::optional<PendingSet> set = answerSet(event->reply_userdata);
                    // Only bookings made with logsFailure, as string sets are, log a failed reply.
                    if (set && set->logsFailure) check(event->error, set->name);
                    delivery.kind = Delivery::Kind::event;
                    delivery.eventID = event->event_id;
                    break;
                }
                case MPV_EVENT_END_FILE: {
                    const auto* end = static_cast<const mpv_event_end_file*>(event->data);
                    delivery.kind = Delivery::Kind::event;
                    delivery.eventID = event->event_id;
                    if (end && end->reason == MPV_END_FILE_REASON_ERROR)
                        delivery.error = end->error < 0 ? end->error : MPV_ERROR_GENERIC;
                    break;
                }
                default:
                    delivery.kind = Delivery::Kind::event;
                    delivery.eventID = event->event_id;
                    break;
            }
        }

        // Second phase: the handle lock is released, only the Delivery copy is used.
        switch (delivery.kind) {
            case Delivery::Kind::nothing: break;
            case Delivery::Kind::event: {
                EventCallback callback;
                {
                    std::lock_guard guard(_callbackLock);
                    // The callback is copied under the lock and run after it, so a setter called
                    // from a callback does not deadlock and replacing a callback does not destroy
                    // one that is running.
                    callback = _onEvent;
                }
                if (callback) callback(delivery.eventID, delivery.error);
                // Nothing after the shutdown event is drained.
                if (delivery.eventID == MPV_EVENT_SHUTDOWN) return;
                break;
            }
            case Delivery::Kind::property: {
                PropertyCallback callback;
                {
                    std::lock_guard guard(_callbackLock);
                    callback = _onProperty;
                }
                if (callback) callback(delivery.name, *delivery.value, delivery.answeredSets);
                break;
            }
            case Delivery::Kind::displaySize: {
                // A new size needs a new frame buffer: ask the renderer to draw again, so that a
                // paused picture is redrawn at its new size too.
                RenderUpdateCallback callback;
                {
                    std::lock_guard guard(_callbackLock);
                    callback = _onRenderUpdate;
                }
                // Only when both dimensions are at least 1; true marks a size change, while mpv's
                // own update notifications pass false.
                if (callback && videoSize()) callback(true);
                break;
            }
        }
    }
}

void MPVClient::setOnProperty(PropertyCallback callback) {
    std::lock_guard guard(_callbackLock);
    _onProperty = std::move(callback);
}

void MPVClient::setOnEvent(EventCallback callback) {
    std::lock_guard guard(_callbackLock);
    _onEvent = std::move(callback);
}

void MPVClient::setOnRenderUpdate(RenderUpdateCallback callback) {
    std::lock_guard guard(_callbackLock);
    _onRenderUpdate = std::move(callback);
}

void MPVClient::setStreamProtocol(std::shared_ptr<RTStreamProtocol> protocol) {
    std::lock_guard guard(_protocolLock);
    _streamProtocol = std::move(protocol);
}

std::shared_ptr<RTStreamProtocol> MPVClient::streamProtocol() const {
    std::lock_guard guard(_protocolLock);
    return _streamProtocol;
}

// --- commands and properties ---

void MPVClient::command(const QStringList& arguments) {
    withHandle([&](mpv_handle* mpv) {
        // The copies live until mpv_command returns.
        CommandArguments copies(arguments);
        mpv_command(mpv, copies.pointers());
    });
}

void MPVClient::commandAsync(const QStringList& arguments) {
    withHandle([&](mpv_handle* mpv) {
        CommandArguments copies(arguments);
        // Reply id 0: the reply of this command is not tracked.
        mpv_command_async(mpv, 0, copies.pointers());
    });
}

QStringList MPVClient::seekToFractionCommand(double fraction) {
    if (std::isnan(fraction)) return {};
    // Fraction 0.4 seeks to 40 %, 1.2 to 100 %, -0.1 to 0 %; a NaN fraction yields no command and
    // nothing is sent.
    const double percent = std::clamp(fraction * 100.0, 0.0, 100.0);
    return {mpvnames::command::seek, decimal(percent), mpvnames::command::absolutePercent,
            mpvnames::command::exact};
}

void MPVClient::seekToFraction(double fraction) {
    const QStringList arguments = seekToFractionCommand(fraction);
    if (!arguments.isEmpty()) command(arguments);
}

void MPVClient::seekToFractionAsync(double fraction) {
    const QStringList arguments = seekToFractionCommand(fraction);
    if (!arguments.isEmpty()) commandAsync(arguments);
}

void MPVClient::setFlagProperty(const QString& name, bool value) {
    withHandle([&](mpv_handle* mpv) {
        int flag = value ? 1 : 0;
        // The result of a synchronous flag set is not checked or logged.
        mpv_set_property(mpv, name.toUtf8().constData(), MPV_FORMAT_FLAG, &flag);
    });
}

void MPVClient::setDoubleProperty(const QString& name, double value) {
    withHandle([&](mpv_handle* mpv) {
        mpv_set_property(mpv, name.toUtf8().constData(), MPV_FORMAT_DOUBLE, &value);
    });
}

void MPVClient::setStringProperty(const QString& name, const QString& value) {
    withHandle([&](mpv_handle* mpv) {
        check(mpv_set_property_string(mpv, name.toUtf8().constData(), value.toUtf8().constData()),
              name);
    });
}

uint64_t MPVClient::bookSet(const QString& name, bool logsFailure) {
    const uint64_t replyID = _nextReplyID.fetch_add(1);
    std::lock_guard replies(_replyLock);
    _pendingSets.emplace(replyID, PendingSet{name, logsFailure});
    // made counts every booked set of this property name; answerSet counts the answered ones.
    ++_setCounts[name].made;
    return replyID;
}

std::optional<MPVClient::PendingSet> MPVClient::answerSet(uint64_t replyID) {
    std::lock_guard replies(_replyLock);
    const auto found = _pendingSets.find(replyID);
    if (found == _pendingSets.end()) return std::nullopt;
    PendingSet set = std::move(found->second);
    _pendingSets.erase(found);
    ++_setCounts[set.name].answered;
    return set;
}

uint64_t MPVClient::answeredSets(const QString& name) const {
    std::lock_guard replies(_replyLock);
    const auto found = _setCounts.find(name);
    return found == _setCounts.end() ? 0 : found->second.answered;
}

bool MPVClient::isOvertaken(const QString& name, uint64_t answeredSets) const {
    std::lock_guard replies(_replyLock);
    const auto found = _setCounts.find(name);
    // With two sets of "volume" made and one answered when a value arrives (answeredSets 1), made
    // 2 > 1: a newer set is still in flight, so the value is overtaken.
    return found != _setCounts.end() && found->second.made > answeredSets;
}

void MPVClient::setFlagPropertyAsync(const QString& name, bool value) {
    withHandle([&](mpv_handle* mpv) {
        int flag = value ? 1 : 0;
        const uint64_t replyID = bookSet(name, false);
        // A set mpv refuses at once gets no reply, so it is answered here to keep made and
        // answered balanced.
        if (mpv_set_property_async(mpv, replyID, name.toUtf8().constData(), MPV_FORMAT_FLAG,
                                   &flag) < 0)
            answerSet(replyID);
    });
}

void MPVClient::setDoublePropertyAsync(const QString& name, double value) {
    withHandle([&](mpv_handle* mpv) {
        const uint64_t replyID = bookSet(name, false);
        if (mpv_set_property_async(mpv, replyID, name.toUtf8().constData(), MPV_FORMAT_DOUBLE,
                                   &value) < 0)
            answerSet(replyID);
    });
}

void MPVClient::setStringPropertyAsync(const QString& name, const QString& value) {
    withHandle([&](mpv_handle* mpv) {
        const uint64_t replyID = bookSet(name, true);
        // The UTF-8 text outlives the call; mpv receives a pointer to the char pointer, as
        // MPV_FORMAT_STRING expects.
        const QByteArray text = value.toUtf8();
        const char* data = text.constData();
        const int result = mpv_set_property_async(mpv, replyID, name.toUtf8().constData(),
                                                  MPV_FORMAT_STRING, &data);
        // A refused string set is both answered and logged here, since no reply will log it later.
        if (result < 0) {
            answerSet(replyID);
            check(result, name);
        }
    });
}

std::optional<double> MPVClient::doubleProperty(const QString& name) const {
    return withHandle([&](mpv_handle* mpv) -> std::optional<double> {
        double value = 0;
        // A failed read gives nullopt rather than the zero this starts with.
        if (mpv_get_property(mpv, name.toUtf8().constData(), MPV_FORMAT_DOUBLE, &value) < 0)
            return std::nullopt;
        return value;
    });
}

std::optional<int64_t> MPVClient::integerProperty(const QString& name) const {
    return withHandle([&](mpv_handle* mpv) -> std::optional<int64_t> {
        int64_t value = 0;
        if (mpv_get_property(mpv, name.toUtf8().constData(), MPV_FORMAT_INT64, &value) < 0)
            return std::nullopt;
        return value;
    });
}

std::optional<bool> MPVClient::flagProperty(const QString& name) const {
    return withHandle([&](mpv_handle* mpv) -> std::optional<bool> {
        int value = 0;
        if (mpv_get_property(mpv, name.toUtf8().constData(), MPV_FORMAT_FLAG, &value) < 0)
            return std::nullopt;
        return value != 0;
    });
}

std::optional<QString> MPVClient::stringProperty(const QString& name) const {
    return withHandle([&](mpv_handle* mpv) -> std::optional<QString> {
        // Null when the property is unavailable; the returned text is released with mpv_free after
        // conversion.
        char* text = mpv_get_property_string(mpv, name.toUtf8().constData());
        if (!text) return std::nullopt;
        QString result = QString::fromUtf8(text);
        mpv_free(text);
        return result;
    });
}

std::vector<MPVTrack> MPVClient::trackList() const {
    const std::optional<QString> json = stringProperty(mpvnames::property::trackList);
    // An unreadable track list gives an empty list.
    if (!json) return {};
    return MPVTrack::parseTrackList(json->toUtf8());
}

std::optional<std::pair<int64_t, int64_t>> MPVClient::videoSize() const {
    const int64_t width = _displayWidth.load();
    const int64_t height = _displayHeight.load();
    // Sizes below 1, including the 0 drain stores for an unavailable dimension, mean no known
    // size.
    if (width < 1 || height < 1) return std::nullopt;
    return std::pair{width, height};
}

// --- rendering ---

void MPVClient::renderUpdate(void* context) {
    if (!context) return;
    auto* client = static_cast<MPVClient*>(context);
    RenderUpdateCallback callback;
    {
        std::lock_guard guard(client->_callbackLock);
        callback = client->_onRenderUpdate;
    }
    // false marks mpv's own update notification, as opposed to drain's size-change request.
    if (callback) callback(false);
}

bool MPVClient::createRenderContext() {
    // renderLock is taken before the handle lock; shutdown frees the context only after releasing
    // the handle lock, so the two are never taken in the opposite order.
    std::lock_guard renderGuard(renderLock);
    std::shared_lock handleGuard(_handleLock);
    mpv_handle* mpv = _mpv.load();
    // Without a handle no context can be made; the answer says whether one still exists.
    if (!mpv) return _renderContext != nullptr;
    if (_renderContext) return true;

    // GL functions are resolved through glProcAddress, EGL first and GLX otherwise.
    mpv_opengl_init_params glInit{&glProcAddress, nullptr};
    mpv_render_param parameters[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* context = nullptr;
    if (mpv_render_context_create(&context, mpv, parameters) >= 0 && context) {
        _renderContext = context;
        // The update callback is registered only once the context is stored, with this client as
        // context.
        mpv_render_context_set_update_callback(context, &MPVClient::renderUpdate, this);
        return true;
    }
    log(QStringLiteral("mpv_render_context_create failed"));
    return false;
}

bool MPVClient::hasRenderContext() const {
    std::lock_guard guard(renderLock);
    return _renderContext != nullptr;
}

bool MPVClient::isFrameDue() {
    std::lock_guard guard(renderLock);
    if (!_renderContext) return false;
    // Only the frame flag of mpv's update answer decides whether a frame is due.
    return (mpv_render_context_update(_renderContext) & MPV_RENDER_UPDATE_FRAME) != 0;
}

void MPVClient::render(int fbo, int width, int height) {
    std::lock_guard guard(renderLock);
    if (!_renderContext) return;
    // Draws into framebuffer `fbo` at the given size; the last field, 0, leaves the internal
    // format to mpv.
    mpv_opengl_fbo target{fbo, width, height, 0};
    // 0 draws without flipping the picture vertically.
    int flipY = 0;
    mpv_render_param parameters[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(_renderContext, parameters);
}

void MPVClient::freeRenderContext() {
    std::lock_guard guard(renderLock);
    if (!_renderContext) return;
    // The update callback is detached first, so no notification arrives for a context being freed.
    mpv_render_context_set_update_callback(_renderContext, nullptr, nullptr);
    mpv_render_context_free(_renderContext);
    _renderContext = nullptr;
}

// --- teardown ---

void MPVClient::shutdown() {
    mpv_handle* mpv = nullptr;
    {
        // Exclusive: waits for calls still using the handle; later calls see no handle.
        std::unique_lock guard(_handleLock);
        mpv = _mpv.load();
        if (!mpv) return;
        // The wakeup callback is removed while holding the lock, so no new drain is scheduled for
        // this handle.
        mpv_set_wakeup_callback(mpv, nullptr, nullptr);
        _mpv.store(nullptr);
    }
    // Freed after the handle was taken away, so a renderer cannot create a new context between
    // this free and the destroy (mpv requires the context gone before the core).
    freeRenderContext();
    // On the queue: a drain still running finishes before the handle is destroyed.
    _queue.sync([mpv] { mpv_terminate_destroy(mpv); });
    std::shared_ptr<RTStreamProtocol> protocol;
    {
        std::lock_guard guard(_protocolLock);
        // Moved out under the lock and released outside it.
        protocol = std::move(_streamProtocol);
    }
    protocol.reset();  // only now: mpv has closed every stream it opened through it
}

}  // namespace rillow
