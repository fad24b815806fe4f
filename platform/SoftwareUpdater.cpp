/*
 * Decides whether a newer Rillow release is offered by a JSON feed and publishes the answer as Qt
 * properties. checkForUpdates starts a task that calls checkReleaseFeed. That function fetches the
 * feed over the shared HttpSession, maps transport failures to outcomes, validates the body in
 * parseFeed and orders the offered version against the current one with DottedVersion::compare.
 * canCheck_ is derived from checking_, the NetworkReachability state and feedUrl(), so
 * updateCanCheck runs after each of them changes.
 */
#include "platform/SoftwareUpdater.h"

#include "platform/Log.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInformation>
#include <QPointer>
#include <QRegularExpression>

namespace rillow {

// ---- DottedVersion ----

namespace {

bool isDigits(const QString& text) {
    // An empty part is rejected, so "1..2", ".1" and "1." never parse; only ASCII digits count.
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

QString withoutLeadingZeros(const QString& digits) {
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == u'0') ++i;
    return digits.mid(i);
}

// Digit strings without leading zeros order by length first, then as text.
int compareNumbers(const QString& a, const QString& b) {
    // Needs digits without leading zeros: "10" against "9" is decided by length, 2 against 1, and
    // equal lengths compare as text, which matches their numeric order; components of any length
    // work without overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

std::optional<DottedVersion> DottedVersion::parse(const QString& input) {
    // Example: " v1.02.0-rc.01+build" is trimmed, loses "v" and "+build", splits at the first "-"
    // into "1.02.0" and "rc.01", and ends as numbers ["1", "2"] and pre-release ["rc", "1"].
    QString text = input.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V')) text.remove(0, 1);
    if (const qsizetype plus = text.indexOf(u'+'); plus >= 0) text.truncate(plus);

    QString core = text;
    QString pre;
    qsizetype split = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'-' || text[i] == u'~') {
            split = i;
            break;
        }
    }
    if (split >= 0) {
        core = text.left(split);
        pre = text.mid(split + 1);
        // A trailing separator with nothing after it, as in "1.0-", is not a version.
        if (pre.isEmpty()) return std::nullopt;
    }

    DottedVersion version;
    for (const QString& part : core.split(u'.')) {
        // An empty core, from "" or "-rc", splits into one empty part and fails here.
        if (!isDigits(part)) return std::nullopt;
        version.numbers_.append(withoutLeadingZeros(part));
    }
    // Keeps one component, so "0.0.0" becomes ["0"] and compares equal to "0".
    while (version.numbers_.size() > 1 && version.numbers_.back() == u"0")
        version.numbers_.removeLast();

    if (!pre.isEmpty()) {
        static const QRegularExpression identifier(QStringLiteral("^[0-9A-Za-z-]+$"));
        // "1.0-rc.1" and "1.0~rc1" alike; "-" inside the pre-release stays part of it.
        for (const QString& part : pre.split(u'.')) {
            if (!identifier.match(part).hasMatch()) return std::nullopt;
            // Numeric identifiers drop leading zeros too, so "rc.01" equals "rc.1".
            version.preRelease_.append(isDigits(part) ? withoutLeadingZeros(part) : part);
        }
    }
    return version;
}

int DottedVersion::compare(const DottedVersion& other) const {
    // Missing components count as "0". Example: 1.2 against 1.10 compares "2" with "10", shorter
    // first, so the result is -1.
    const qsizetype count = std::max(numbers_.size(), other.numbers_.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString a = i < numbers_.size() ? numbers_[i] : QStringLiteral("0");
        const QString b = i < other.numbers_.size() ? other.numbers_[i] : QStringLiteral("0");
        if (const int c = compareNumbers(a, b)) return c;
    }
    // A release orders after every pre-release of itself.
    if (preRelease_.isEmpty() || other.preRelease_.isEmpty())
        return int(preRelease_.isEmpty()) - int(other.preRelease_.isEmpty());
    // Both are pre-releases of equal numbers: identifiers compare pairwise up to the shorter list.
    const qsizetype shared = std::min(preRelease_.size(), other.preRelease_.size());
    for (qsizetype i = 0; i < shared; ++i) {
        const QString& a = preRelease_[i];
        const QString& b = other.preRelease_[i];
        const bool numericA = isDigits(a);
        const bool numericB = isDigits(b);
        if (numericA && numericB) {
            if (const int c = compareNumbers(a, b)) return c;
        } else if (numericA != numericB) {
            return numericA ? -1 : 1;  // numbers order before words
        } else if (const int c = QString::compare(a, b, Qt::CaseInsensitive)) {
            return sign(c);
        }
    }
    // With an equal shared prefix the shorter list orders first: "rc" before "rc.1".
    if (preRelease_.size() == other.preRelease_.size()) return 0;
    return preRelease_.size() < other.preRelease_.size() ? -1 : 1;
}

// ---- NetworkReachability ----

NetworkReachability::NetworkReachability(QObject* parent) : QObject(parent) {
    // Every early return leaves online_ at its default true, so loopback mode, a missing backend
    // or a missing instance all count as online.
    if (isLoopbackMode()) return;
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (info == nullptr) return;
    const auto apply = [this](QNetworkInformation::Reachability reachability) {
        // Only Disconnected counts as offline; local or unknown reachability still allows a check.
        setOnline(reachability != QNetworkInformation::Reachability::Disconnected);
    };
    apply(info->reachability());
    // The initial state is applied before following changes; this as context ends the connection
    // when the object is destroyed.
    connect(info, &QNetworkInformation::reachabilityChanged, this, apply);
}

void NetworkReachability::setOnline(bool value) {
    if (online_ == value) return;
    online_ = value;
    Q_EMIT onlineChanged();
}

// ---- the feed ----

QString UpdateCheckResult::message(const QString& currentVersion) const {
    switch (outcome) {
        case Outcome::updateAvailable:
            // Without a release the version is left empty.
            return QStringLiteral("Rillow %1 is available.").arg(release ? release->version : "");
        case Outcome::upToDate:
            return QStringLiteral("You're up to date: Rillow %1 is the latest version.")
                .arg(currentVersion);
        case Outcome::unreachable:
            return QStringLiteral(
                "Couldn't reach the update server. Check your connection and try again.");
        case Outcome::malformed:
            return QStringLiteral("The update server's answer couldn't be read.");
        case Outcome::tooLarge:
            return QStringLiteral(
                "The update server's answer was too large to be a release "
                "notice.");
        case Outcome::cancelled: return QStringLiteral("The check was cancelled.");
    }
    return {};
}

namespace {

// Accepts only a JSON object whose "version" is a parsable DottedVersion string and whose
// "address" is a strict http or https URL with a host; absent or null "notes" give empty notes.
std::optional<AvailableRelease> parseFeed(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue address = object.value(QStringLiteral("address"));
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    if (!version.isString() || !address.isString()) return std::nullopt;
    if (!notes.isUndefined() && !notes.isNull() && !notes.isString()) return std::nullopt;
    if (!DottedVersion::parse(version.toString())) return std::nullopt;
    const QUrl url(address.toString().trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return std::nullopt;
    // The version is kept as trimmed text, not normalised, so the message shows it as the feed
    // wrote it.
    return AvailableRelease{version.toString().trimmed(), url, notes.toString().trimmed()};
}

}  // namespace

QCoro::Task<UpdateCheckResult> checkReleaseFeed(HttpSession& session, QUrl feed,
                                                QString currentVersion, CancelToken token) {
    using Outcome = UpdateCheckResult::Outcome;
    const HttpResult answer = co_await session.get(std::move(feed), token);
    // Cancellation wins even over a completed response, so a late answer is never reported after
    // cancel.
    if (token.isCancelled() || answer.error == HttpError::cancelled) co_return {Outcome::cancelled};
    if (answer.error == HttpError::tooLarge) co_return {Outcome::tooLarge};
    if (answer.error == HttpError::malformed) co_return {Outcome::malformed};
    // Any other transport error, and a response whose isSuccess is false, count as unreachable.
    if (!answer.ok() || !answer.response->isSuccess()) co_return {Outcome::unreachable};

    std::optional<AvailableRelease> release = parseFeed(answer.response->body);
    if (!release) co_return {Outcome::malformed};
    const auto current = DottedVersion::parse(currentVersion);
    const auto offered = DottedVersion::parse(release->version);
    // offered holds a value because parseFeed already rejected unparsable versions. A current
    // version that does not parse makes every feed an update. Example: current "0.2.0-rc.1"
    // against offered "0.2" is newer, since a release orders after its pre-releases.
    const bool newer = !current || *current < *offered;
    co_return {newer ? Outcome::updateAvailable : Outcome::upToDate, std::move(release)};
}

// ---- SoftwareUpdater ----

HttpOptions SoftwareUpdater::defaultHttpOptions() {
    HttpOptions options;
    options.requestTimeoutMs = 15'000;
    options.resourceTimeoutMs = 30'000;
    // The body cap is kMaxReleaseFeedBytes, 64 KiB.
    options.maxBodyBytes = kMaxReleaseFeedBytes;
    return options;
}

SoftwareUpdater::SoftwareUpdater(NetworkReachability* reachability, QString currentVersion,
                                 HttpOptions httpOptions, QObject* parent)
    : QObject(parent),
      reachability_(reachability),
      currentVersion_(std::move(currentVersion)),
      session_(std::make_shared<HttpSession>(httpOptions)) {
    // Only an absent key falls back to the built-in address; a stored empty text stays empty.
    feedAddress_ = UserDefaults::standard()
                       .string(feedAddressKey)
                       .value_or(QStringLiteral(RILLOW_UPDATE_FEED_URL))
                       .trimmed();
    if (reachability_ != nullptr)
        connect(reachability_, &NetworkReachability::onlineChanged, this,
                &SoftwareUpdater::updateCanCheck);
    // canCheck_ starts false, so this emits once when a check is already possible.
    updateCanCheck();
}

SoftwareUpdater::~SoftwareUpdater() {
    // Stops a running check; the task body also returns untouched once its QPointer is null.
    task_.cancel();
}

void SoftwareUpdater::setFeedAddress(const QString& address) {
    const QString trimmed = address.trimmed();
    // Defaults are written even when the text is unchanged. Removing the key leaves feedAddress_
    // empty until the next construction reads the built-in address, so checking stays off
    // meanwhile.
    if (trimmed.isEmpty())
        UserDefaults::standard().remove(feedAddressKey);
    else
        UserDefaults::standard().setString(feedAddressKey, trimmed);
    if (trimmed == feedAddress_) return;
    feedAddress_ = trimmed;
    Q_EMIT feedAddressChanged();
    updateCanCheck();
}

QUrl SoftwareUpdater::feedUrl() const {
    // Applies the same rule parseFeed applies to release addresses; an empty URL turns canCheck_
    // off.
    if (feedAddress_.isEmpty()) return {};
    const QUrl url(feedAddress_, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        return {};
    return url;
}

void SoftwareUpdater::updateCanCheck() {
    const bool online = reachability_ == nullptr || reachability_->online();
    const bool value = !checking_ && online && !feedUrl().isEmpty();
    if (value == canCheck_) return;
    canCheck_ = value;
    Q_EMIT canCheckForUpdatesChanged();
}

void SoftwareUpdater::checkForUpdates() {
    // Also ignores calls while a check runs, because canCheck_ is false then.
    if (!canCheck_) return;
    checking_ = true;
    Q_EMIT checkingChanged();
    updateCanCheck();
    QPointer<SoftwareUpdater> self(this);
    // The task keeps the session alive: a request may end after the updater is gone.
    task_ = startTask(
        this,
        [self, session = session_, url = feedUrl(),
         version = currentVersion_](CancelToken token) -> QCoro::Task<> {
            // url and version were copied into the capture, so editing the feed address during a
            // check does not change it.
            UpdateCheckResult outcome = co_await checkReleaseFeed(*session, url, version, token);
            // The updater was destroyed while waiting; nothing of it may be touched.
            if (!self) co_return;
            log(QStringLiteral("update check: %1").arg(outcome.message(self->currentVersion_)));
            // State is written before any signal, so handlers see checking false together with the
            // new result; updateCanCheck then re-enables checking.
            self->checking_ = false;
            self->result_ = std::move(outcome);
            Q_EMIT self->checkingChanged();
            Q_EMIT self->resultChanged();
            self->updateCanCheck();
            Q_EMIT self->checkFinished();
        });
}

void SoftwareUpdater::cancel() {
    // Only requests cancellation; checking_ stays true until the task finishes and stores the
    // cancelled outcome.
    task_.cancel();
}

bool SoftwareUpdater::updateAvailable() const {
    return result_ && result_->outcome == UpdateCheckResult::Outcome::updateAvailable;
}

QString SoftwareUpdater::resultMessage() const {
    return result_ ? result_->message(currentVersion_) : QString();
}

QUrl SoftwareUpdater::releaseAddress() const {
    // release is set whenever the outcome is updateAvailable, because checkReleaseFeed returns
    // that outcome only with a parsed release.
    return updateAvailable() ? result_->release->address : QUrl();
}

QString SoftwareUpdater::releaseNotes() const {
    return updateAvailable() ? result_->release->notes : QString();
}

}  // namespace rillow
