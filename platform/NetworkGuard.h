#pragma once
// Keeps a loopback-mode process (tests, the demo) from reaching any host but this machine.
// Any thread. The HTTP session asks it for the first address and for every redirect hop.

#include <QUrl>

namespace rillow {

// False in loopback mode for an address whose host is not "localhost" or a loopback address.
bool mayContact(const QUrl& url);

}  // namespace rillow
