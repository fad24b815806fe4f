/*
 * Builds the shared session once, on the first call, through a static initialised by a lambda. It
 * creates the download and state folders under the scratch folder and pauses the session before
 * anyone can add to it.
 */
#include "fuzz/BridgeSession.h"

#include "fuzz/FuzzTarget.h"

#include <QDir>

namespace rillow::fuzz {

BridgeSession& bridgeSession() {
    static BridgeSession bridge = [] {
        ensureApplication();
        BridgeSession b;
        b.downloads = (scratchFolder() + QStringLiteral("/downloads")).toStdString();
        b.state = (scratchFolder() + QStringLiteral("/state")).toStdString();
        QDir().mkpath(QString::fromStdString(b.downloads));
        QDir().mkpath(QString::fromStdString(b.state));
        b.session = std::make_shared<RTSession>(b.downloads, b.state);
        b.session->pause();
        FUZZ_CHECK(b.session->isPaused());
        return b;
    }();
    return bridge;
}

}  // namespace rillow::fuzz
