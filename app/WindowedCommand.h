#pragma once
// The command line of the application with windows:
//
//   rillow [--audio-device NAME] <magnet | .torrent file | media file or folder> ...
//   rillow --demo [--audio-device NAME]
//
// Main thread, from `main` before any Qt application exists: it prepares Qt Quick's OpenGL, makes
// the QGuiApplication and runs it. Without --demo it is the application, one per user session:
// the first launch opens its inputs in player windows through the application model; a later
// launch hands them to the first over the session bus and returns 0 at once. The application
// ends with its last window, on Ctrl+Q in any of its windows, or on SIGINT/SIGTERM, in order
// (players silenced, stores written, the engine stopped); a second signal meanwhile ends it at
// once. The demo plays its clip in one window as before.
// Exit status: 0 after an orderly end; 1 when nothing could be opened or the demo failed to
// play; 2 for a command line it does not understand or without a display.

namespace rillow {

int runWindowedCommand(int argc, char** argv);

}  // namespace rillow
