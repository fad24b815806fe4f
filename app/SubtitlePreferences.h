#pragma once
// The Subtitles pane of the preferences: the automatic-selection switch and the subtitle addon,
// with the automatic check of the address the user types.
//
// Main thread only; never blocks. Each change of `draft` cancels the running check and, unless
// the text is empty or the address already in use, starts a new one 0.7 s after the last change:
// the manifest is validated over a fresh ephemeral HTTP session (12 s without data or 30 s in all
// end it). An answer counts only while the draft still reads as the address that was sent; a
// valid addon is stored in the subtitle settings at once. The store must outlive this model.

#include "platform/HttpSession.h"
#include "platform/Tasks.h"

#include <QObject>
#include <QString>
#include <chrono>

namespace rillow {

class SubtitleSettingsStore;

class SubtitlePreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool autoSelect READ autoSelect WRITE setAutoSelect NOTIFY autoSelectChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(CheckState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool checkPending READ checkPending NOTIFY checkPendingChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString stillUsingText READ stillUsingText NOTIFY statusChanged)
    Q_PROPERTY(bool showsAddonInUse READ showsAddonInUse NOTIFY statusChanged)

public:
    enum class CheckState { idle, checking, failed };
    Q_ENUM(CheckState)

    static constexpr std::chrono::milliseconds kCheckDelay{700};

    struct Options {
        std::chrono::milliseconds checkDelay = kCheckDelay;
        HttpOptions http = checkSessionOptions();
    };
    // The check's session: the subtitle addon client's (12 s request, 30 s resource time-out).
    static HttpOptions checkSessionOptions();

    explicit SubtitlePreferences(SubtitleSettingsStore& store, QObject* parent = nullptr);
    SubtitlePreferences(SubtitleSettingsStore& store, Options options, QObject* parent = nullptr);
    ~SubtitlePreferences() override;

    bool autoSelect() const;
    void setAutoSelect(bool value);

    // The pane appeared: with an addon configured, the draft shows its manifest address.
    Q_INVOKABLE void shown();

    QString draft() const { return draft_; }
    void setDraft(const QString& value);

    CheckState state() const { return state_; }
    // True from a draft change that will be checked until its check ends or is cancelled.
    bool checkPending() const { return checkPending_; }
    QString failureMessage() const { return failureMessage_; }
    bool failed() const { return state_ == CheckState::failed; }

    // "Checking…", the failure message, "Using <name>", or empty.
    QString statusText() const;
    // "Still using <name>." under a failure while an addon stays configured, else empty.
    QString stillUsingText() const;
    // Idle with an addon configured: the check mark, "Using …" and "Remove".
    bool showsAddonInUse() const;

    // "Remove": clears the addon from the settings and empties the draft.
    Q_INVOKABLE void removeAddon();

    // The address of the addon in use ("<base>/manifest.json"), or empty.
    QString addressInUse() const;

Q_SIGNALS:
    void autoSelectChanged();
    void draftChanged();
    void stateChanged();
    void checkPendingChanged();
    void statusChanged();

private:
    void restartCheck();
    void setState(CheckState state, QString message = {});
    void setCheckPending(bool value);

    SubtitleSettingsStore& store_;
    Options options_;
    QString draft_;
    CheckState state_ = CheckState::idle;
    QString failureMessage_;
    bool checkPending_ = false;
    TaskHandle check_;
};

}  // namespace rillow
