/*
 * Keeps the library order as a string list in the given user defaults; a missing value loads as
 * empty.
 */
#include "stores/LibraryOrderStore.h"

namespace rillow {

LibraryOrderStore::LibraryOrderStore(UserDefaults& defaults) : defaults_(defaults) {}

QStringList LibraryOrderStore::load() const {
    return defaults_.stringList(defaultsKey).value_or(QStringList());
}

void LibraryOrderStore::store(const QStringList& order) {
    defaults_.setStringList(defaultsKey, order);
}

}  // namespace rillow
