#pragma once
// The order of the torrent library, oldest first: the info-hash keys the engine keeps, persisted
// in the user defaults under "libraryOrder" and written after every change.
//
// Main thread (the user defaults themselves may be used from any thread). The engine reads it
// once at start and writes it on every change of its order; nothing else writes it.

#include "platform/UserDefaults.h"

#include <QString>
#include <QStringList>

namespace rillow {

class LibraryOrderStore {
public:
    static inline const QString defaultsKey = QStringLiteral("libraryOrder");

    // Over the process-wide user defaults unless another store is given (tests, tools).
    explicit LibraryOrderStore(UserDefaults& defaults = UserDefaults::standard());

    // The stored keys; empty when none are stored.
    QStringList load() const;
    void store(const QStringList& order);

private:
    UserDefaults& defaults_;
};

}  // namespace rillow
