#pragma once
// Checking for a newer Rillow through a release feed.
//
// The feed is a small JSON document at an address from the user defaults ("updateFeedURL"; when
// the key is absent, the address built in with RILLOW_UPDATE_FEED_URL, empty by default, so
// distributions that update Rillow themselves simply never offer the check):
//   {"version": "0.2.0", "address": "https://…/releases/0.2.0", "notes": "What changed."}
// "version" and "address" (http or https) are required, "notes" is optional.
//
// Main thread only; never blocks: a check is a task over the platform HTTP session. Failures
// (unreachable, malformed, oversize) are values in `UpdateCheckResult`, shown by `message`.
// `NetworkReachability` and `SoftwareUpdater` are models that notify only on change.

#include "platform/HttpSession.h"
#include "platform/Tasks.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace rillow {

// A dotted version: numeric components ("1.2" equals "1.2.0"), an optional leading "v", an
// optional pre-release after "-" or "~" (which orders before the release it precedes, its
// dot-separated identifiers compared as semantic versioning does), and build metadata after "+"
// that is ignored. Components of any length compare by value.
class DottedVersion {
public:
    // Nothing for text that is not such a version (empty parts, letters in the numbers, ...).
    static std::optional<DottedVersion> parse(const QString& text);

    // Negative, zero or positive as this version orders before, with or after `other`.
    int compare(const DottedVersion& other) const;
    bool operator==(const DottedVersion& other) const { return compare(other) == 0; }
    bool operator<(const DottedVersion& other) const { return compare(other) < 0; }

private:
    QList<QString> numbers_;     // without leading zeros ("0" for zero), trailing zeros dropped
    QList<QString> preRelease_;  // empty for a release
};

// Whether the network can be used: false only when the system reports no connection. Loopback
// mode needs no network and always counts as online; so does a system that cannot tell.
class NetworkReachability : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)

public:
    explicit NetworkReachability(QObject* parent = nullptr);

    bool online() const { return online_; }
    // What the system's network monitor reports; also how tests stand in for it.
    void setOnline(bool value);

Q_SIGNALS:
    void onlineChanged();

private:
    bool online_ = true;
};

struct AvailableRelease {
    QString version;
    QUrl address;
    QString notes;
    bool operator==(const AvailableRelease&) const = default;
};

struct UpdateCheckResult {
    enum class Outcome { updateAvailable, upToDate, unreachable, malformed, tooLarge, cancelled };
    Outcome outcome = Outcome::cancelled;
    std::optional<AvailableRelease> release;  // the feed's release, when it could be read

    // One sentence for the user ("Rillow 0.2.0 is available.", ...).
    QString message(const QString& currentVersion) const;
};

// Reads the feed at `feed` over `session` and compares its version with `currentVersion`.
QCoro::Task<UpdateCheckResult> checkReleaseFeed(HttpSession& session, QUrl feed,
                                                QString currentVersion, CancelToken token = {});

// What the feed may be: anything longer is not a release notice.
inline constexpr qint64 kMaxReleaseFeedBytes = 64 * 1024;

class SoftwareUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString feedAddress READ feedAddress WRITE setFeedAddress NOTIFY feedAddressChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY resultChanged)
    Q_PROPERTY(QString resultMessage READ resultMessage NOTIFY resultChanged)
    Q_PROPERTY(QUrl releaseAddress READ releaseAddress NOTIFY resultChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY resultChanged)

public:
    static inline const QString feedAddressKey = QStringLiteral("updateFeedURL");

    // `reachability` may be null (then the network counts as online); it must outlive this.
    explicit SoftwareUpdater(NetworkReachability* reachability = nullptr,
                             QString currentVersion = QStringLiteral(RILLOW_VERSION),
                             HttpOptions httpOptions = defaultHttpOptions(),
                             QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    static HttpOptions defaultHttpOptions();

    QString feedAddress() const { return feedAddress_; }
    // Writes the key (removes it for an empty text).
    void setFeedAddress(const QString& address);

    // False without a usable feed address, while a check runs and without network.
    bool canCheckForUpdates() const { return canCheck_; }
    bool checking() const { return checking_; }
    QString currentVersion() const { return currentVersion_; }

    // Starts a check when one is possible; the outcome lands in `result` and `checkFinished`.
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void cancel();

    const std::optional<UpdateCheckResult>& result() const { return result_; }
    bool hasResult() const { return result_.has_value(); }
    bool updateAvailable() const;
    QString resultMessage() const;
    QUrl releaseAddress() const;
    QString releaseNotes() const;

Q_SIGNALS:
    void feedAddressChanged();
    void canCheckForUpdatesChanged();
    void checkingChanged();
    void resultChanged();
    void checkFinished();

private:
    void updateCanCheck();
    QUrl feedUrl() const;

    NetworkReachability* reachability_;
    QString currentVersion_;
    std::shared_ptr<HttpSession> session_;
    QString feedAddress_;
    bool canCheck_ = false;
    bool checking_ = false;
    TaskHandle task_;
    std::optional<UpdateCheckResult> result_;
};

}  // namespace rillow
