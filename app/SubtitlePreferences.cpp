/*
 * Backs the Subtitles preferences pane on top of the subtitle settings store and forwards the
 * store's change signals. Each real draft change runs restartCheck, which cancels the running task
 * and resets the state to idle. For a new address, it starts a coroutine that waits the check
 * delay, validates the manifest over a fresh session, and then either stores the addon or records
 * the failure message. State, message and pending flag change only through setters that emit on
 * real changes. The destructor and removeAddon cancel any running check.
 */
#include "app/SubtitlePreferences.h"

#include "subtitles/SubtitleAddonClient.h"
#include "subtitles/SubtitleSettingsStore.h"

#include <QPointer>

namespace rillow {

HttpOptions SubtitlePreferences::checkSessionOptions() {
    return SubtitleAddonClient::sessionOptions();
}

SubtitlePreferences::SubtitlePreferences(SubtitleSettingsStore& store, QObject* parent)
    : SubtitlePreferences(store, Options{}, parent) {}

SubtitlePreferences::SubtitlePreferences(SubtitleSettingsStore& store, Options options,
                                         QObject* parent)
    : QObject(parent), store_(store), options_(std::move(options)) {
    // A base URL or name change in the store alters statusText, stillUsingText and
    // showsAddonInUse, so both re-emit statusChanged.
    connect(&store_, &SubtitleSettingsStore::autoSelectChanged, this,
            &SubtitlePreferences::autoSelectChanged);
    connect(&store_, &SubtitleSettingsStore::addonBaseURLChanged, this,
            &SubtitlePreferences::statusChanged);
    connect(&store_, &SubtitleSettingsStore::addonNameChanged, this,
            &SubtitlePreferences::statusChanged);
}

SubtitlePreferences::~SubtitlePreferences() {
    // Stops a check that is still waiting or validating; the coroutine also tests its QPointer
    // before touching the model.
    check_.cancel();
}

bool SubtitlePreferences::autoSelect() const {
    return store_.autoSelect();
}

void SubtitlePreferences::setAutoSelect(bool value) {
    store_.setAutoSelect(value);
}

QString SubtitlePreferences::addressInUse() const {
    if (!store_.hasAddon()) return {};
    return store_.addonBaseURLText() + QStringLiteral("/manifest.json");
}

void SubtitlePreferences::shown() {
    if (store_.hasAddon()) setDraft(addressInUse());
}

void SubtitlePreferences::setDraft(const QString& value) {
    // An unchanged draft neither emits nor restarts, so a check already waiting keeps its delay.
    if (value == draft_) return;
    draft_ = value;
    Q_EMIT draftChanged();
    restartCheck();
}

void SubtitlePreferences::restartCheck() {
    check_.cancel();
    // A new draft ends what was shown for the previous one.
    setState(CheckState::idle);
    const QString text = draft_.trimmed();
    // Nothing to check: an empty draft, or the address already stored, as after shown() or a
    // successful check, clears the pending flag and stays idle.
    if (text.isEmpty() || text == addressInUse()) {
        setCheckPending(false);
        return;
    }
    setCheckPending(true);
    QPointer<SubtitlePreferences> self(this);
    check_ = startTask(this, [self, text, options = options_](CancelToken token) -> QCoro::Task<> {
        // A false result from the delay, or a destroyed model, ends the task without changing any
        // state.
        if (!co_await sleepFor(options.checkDelay, token) || !self) co_return;
        self->setState(CheckState::checking);
        const SubtitleAddonClient client(std::make_shared<HttpSession>(options.http));
        const SubtitleAddonValidation answer = co_await client.validate(text, token);
        // An answer for text the user has since changed is dropped, so only the draft that was
        // sent can store an addon or show a failure.
        if (!self || token.isCancelled() || self->draft_.trimmed() != text) co_return;
        if (const auto* info = std::get_if<SubtitleAddonInfo>(&answer)) {
            self->store_.setAddon(info->baseURL, info->name);
            self->setState(CheckState::idle);
        } else {
            self->setState(CheckState::failed, std::get<SubtitleAddonError>(answer).message());
        }
        self->setCheckPending(false);
    });
}

void SubtitlePreferences::setState(CheckState state, QString message) {
    // Emits only on a real change; both signals go out together because the status texts depend on
    // the state.
    if (state == state_ && message == failureMessage_) return;
    state_ = state;
    failureMessage_ = std::move(message);
    Q_EMIT stateChanged();
    Q_EMIT statusChanged();
}

void SubtitlePreferences::setCheckPending(bool value) {
    if (value == checkPending_) return;
    checkPending_ = value;
    Q_EMIT checkPendingChanged();
}

QString SubtitlePreferences::statusText() const {
    switch (state_) {
        case CheckState::checking: return QStringLiteral("Checking…");
        case CheckState::failed: return failureMessage_;
        case CheckState::idle:
            return store_.hasAddon() ? QStringLiteral("Using ") + store_.addonNameText()
                                     : QString();
    }
    return {};
}

QString SubtitlePreferences::stillUsingText() const {
    if (state_ != CheckState::failed || !store_.hasAddon()) return {};
    return QStringLiteral("Still using ") + store_.addonNameText() + u'.';
}

bool SubtitlePreferences::showsAddonInUse() const {
    return state_ == CheckState::idle && store_.hasAddon();
}

void SubtitlePreferences::removeAddon() {
    store_.clearAddon();
    setDraft({});
    // The draft may already have been empty: nothing of an older check may stay.
    check_.cancel();
    setCheckPending(false);
    setState(CheckState::idle);
}

}  // namespace rillow
