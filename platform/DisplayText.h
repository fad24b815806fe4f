#pragma once
// Names from outside (a magnet's "dn", torrent and file names, titles from servers) made safe to
// show in a window or print on a terminal. Any thread; pure.
//
// Control characters could forge terminal output (escape sequences, fake lines) and bidi
// controls could reorder what the user reads (a name that shows "mp4.exe" backwards), so:
// - every control character (C0, DEL, C1) and line or paragraph separator is dropped, and a run
//   of those that are white space (tab, line breaks) becomes one space between the
//   characters around it (none at either end);
// - every bidi formatting character (embeddings, overrides, isolates, the marks) is dropped;
// - an unpaired surrogate becomes U+FFFD.
// Everything else, letters of any script included, is kept as it is.

#include <QString>
#include <cstdio>

namespace rillow {

QString displayText(const QString& text);

// `line` as display text and a line break on `stream`, flushed (a terminal reads it at once).
// Main thread of a command-line run.
void printDisplayLine(std::FILE* stream, const QString& line);

}  // namespace rillow
