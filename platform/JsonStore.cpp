/*
 * Implements the store's debounced write: scheduleFlush arms a single-shot timer whose timeout
 * calls flushNow, which creates the folders and writes encode()'s bytes atomically; loadDocument
 * and jsonInt serve subclass loading.
 */
#include "platform/JsonStore.h"

#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace rillow {

JsonStore::JsonStore(QString path) : path_(std::move(path)) {
    pendingFlush_.setSingleShot(true);
    // PreciseTimer keeps the delay from being coarsened.
    pendingFlush_.setTimerType(Qt::PreciseTimer);
    pendingFlush_.setInterval(kFlushDelayMs);
    QObject::connect(&pendingFlush_, &QTimer::timeout, [this] { flushNow(); });
}

JsonStore::~JsonStore() = default;

void JsonStore::scheduleFlush() {
    // The first change of a burst starts the clock; later ones ride along.
    if (!pendingFlush_.isActive()) pendingFlush_.start();
}

void JsonStore::flushNow() {
    pendingFlush_.stop();
    makeFolders(QFileInfo(path_).absolutePath());
    writeFileAtomically(path_, encode());  // errors ignored: the next change tries again
}

void JsonStore::flushIfPending() {
    if (pendingFlush_.isActive()) flushNow();
}

std::optional<QJsonDocument> JsonStore::loadDocument() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return document;
}

std::optional<int> jsonInt(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // The negated range test also rejects NaN, since comparisons with it are false. 3.0 gives 3;
    // 3.5 and 3e10 give nothing.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) ||
        number != std::trunc(number))
        return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace rillow
