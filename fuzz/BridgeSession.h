#pragma once
// The one torrent session the bridge targets add to, created once per process in the scratch
// folder. The whole session is paused before anything is added: nothing a fuzzed torrent or
// resume file names (trackers, web seeds, peers) is ever contacted, and no torrent starts.
#include "engine/RTSession.h"

#include <memory>
#include <string>

namespace rillow::fuzz {

struct BridgeSession {
    std::shared_ptr<RTSession> session;
    std::string downloads;  // the session's download folder
    std::string state;      // its state folder
};

BridgeSession& bridgeSession();

}  // namespace rillow::fuzz
