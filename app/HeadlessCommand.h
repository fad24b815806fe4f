#pragma once
// The command line of the headless player:
//
//   rillow --headless [--audio-device NAME] <magnet | .torrent file | media file or folder>
//   rillow --headless --demo [--audio-device NAME]
//
// Main thread, inside a running QCoreApplication's `main`; returns the process's exit status
// (0 at the end of the file or after SIGINT/SIGTERM, 1 when the input cannot be played, 2 for
// a command line it does not understand). A second SIGINT/SIGTERM during the orderly shutdown
// ends the process at once with 128 + the signal's number.

#include <QStringList>

namespace rillow {

int runHeadlessCommand(const QStringList& arguments);

}  // namespace rillow
