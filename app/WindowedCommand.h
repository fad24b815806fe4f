#pragma once
// The command line of the windowed player:
//
//   rillow [--audio-device NAME] <magnet | .torrent file | media file or folder>
//   rillow --demo [--audio-device NAME]
//
// Main thread, from `main` before any Qt application exists: it prepares Qt Quick's OpenGL, makes
// the QGuiApplication and runs it; returns the process's exit status (0 after the window closed
// or SIGINT/SIGTERM, 1 when the input cannot be opened or failed to play, 2 for a command line it
// does not understand or without a display). A second SIGINT/SIGTERM during the orderly shutdown
// ends the process at once with 128 + the signal's number.

namespace rillow {

int runWindowedCommand(int argc, char** argv);

}  // namespace rillow
