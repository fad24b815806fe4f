/*
 * Tries to show the item selected through the file-manager bus service and, when the bus is not
 * connected or the call answers with an error, hands the item's folder to the opener instead: the
 * installed FolderOpener when one is set, else a detached xdg-open. The outcome reaches done
 * directly for a missing item or an unconnected bus, otherwise from the reply's watcher on the
 * event loop.
 */
#include "platform/FileManager.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <mutex>

namespace rillow {

namespace {

std::mutex openerMutex;
FolderOpener& installedOpener() {
    // A function-local static exists before first use whatever order globals are constructed in.
    static FolderOpener opener;  // guarded by openerMutex
    return opener;
}

bool openFolder(const QString& folder) {
    FolderOpener opener;
    {
        std::lock_guard lock(openerMutex);
        // Copied under the lock and called outside it, so an opener that installs another opener
        // does not deadlock.
        opener = installedOpener();
    }
    if (opener) return opener(folder);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

}  // namespace

void setFolderOpener(FolderOpener opener) {
    std::lock_guard lock(openerMutex);
    installedOpener() = std::move(opener);
}

void showInFiles(const QString& path, std::function<void(ShowInFilesOutcome)> done) {
    showInFiles(path, QDBusConnection::sessionBus(), std::move(done));
}

void showInFiles(const QString& path, QDBusConnection bus,
                 std::function<void(ShowInFilesOutcome)> done) {
    const auto finish = [done](ShowInFilesOutcome outcome) {
        if (done) done(outcome);
    };
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        finish(ShowInFilesOutcome::failed);
        return;
    }
    const QString item = info.absoluteFilePath();
    // A file shows its parent folder, a folder shows itself: Movies/a.mkv gives Movies, and Movies
    // gives Movies.
    const QString folder = info.isDir() ? item : info.absolutePath();
    const auto fallBack = [folder, finish] {
        finish(openFolder(folder) ? ShowInFilesOutcome::openedFolder : ShowInFilesOutcome::failed);
    };
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id; an empty startup id is passed.
    call << QStringList{QUrl::fromLocalFile(item).toString(QUrl::FullyEncoded)} << QString();
    // The watcher has no parent; the deleteLater in its handler is what frees it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [finish, fallBack](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         if (!w->isError()) {
                             finish(ShowInFilesOutcome::shownInFileManager);
                             return;
                         }
                         log(QStringLiteral("no file manager answered (%1); opening the folder")
                                 .arg(w->error().name()));
                         fallBack();
                     });
}

}  // namespace rillow
