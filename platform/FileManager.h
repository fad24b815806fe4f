#pragma once
// Showing a file or folder in the desktop's file manager ("Show in Files").
//
// Main thread only; never blocks. The item is shown selected through the freedesktop
// file-manager interface (org.freedesktop.FileManager1.ShowItems on the session bus, which may
// start the file manager); when no file manager answers, the folder (the item's own folder when
// it is a file) is opened with the desktop's default handler instead.

#include <QDBusConnection>
#include <QString>
#include <functional>

namespace rillow {

enum class ShowInFilesOutcome {
    shownInFileManager,  // the file manager accepted the request
    openedFolder,        // no file manager answered; the folder was handed to the opener
    failed,              // the item does not exist, or the opener could not run
};

// Opens a folder with the desktop's default handler; false when that could not start. The
// default runs "xdg-open" detached; tests install a recording one.
using FolderOpener = std::function<bool(const QString& folder)>;
void setFolderOpener(FolderOpener opener);

// `done` (may be empty) runs on the main thread once the outcome is known.
void showInFiles(const QString& path, std::function<void(ShowInFilesOutcome)> done = {});
void showInFiles(const QString& path, QDBusConnection bus,
                 std::function<void(ShowInFilesOutcome)> done);

}  // namespace rillow
