#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>

namespace rillow {

namespace {

bool writeAll(int fd, const char* data, qsizetype length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(length));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= n;
    }
    return true;
}

// "<name>.tmp-XXXXXX", as mkostemp fills the pattern below.
const QRegularExpression& temporaryName() {
    static const QRegularExpression pattern(QStringLiteral("^.+\\.tmp-[A-Za-z0-9]{6}$"));
    return pattern;
}

void syncFolder(const QByteArray& folder) {
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicWriteError writeFileAtomically(const QString& path, const QByteArray& data) {
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // mkstemp gives a unique name in the same folder, so the rename never crosses file systems.
    QByteArray pattern = QFile::encodeName(info.absoluteFilePath()) + ".tmp-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return AtomicWriteError::openFailed;
    // Held until the rename: a start-up sweep removes only temporaries nobody holds.
    ::flock(fd, LOCK_EX);
    ::fchmod(fd, 0644);
    auto fail = [&](AtomicWriteError error) {
        ::unlink(pattern.constData());
        ::close(fd);
        return error;
    };
    if (!writeAll(fd, data.constData(), data.size())) return fail(AtomicWriteError::writeFailed);
    // A failed fsync means the bytes may not be on disk: keep the old file rather than risk it.
    if (::fsync(fd) != 0) return fail(AtomicWriteError::syncFailed);
    if (::rename(pattern.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0)
        return fail(AtomicWriteError::renameFailed);
    ::close(fd);  // the bytes are on disk (fsync above); closing cannot lose them now
    syncFolder(folder);
    return AtomicWriteError::none;
}

int removeStrayTemporaries(const QString& folder, int depth) {
    const QDir dir(folder);
    int removed = 0;
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!temporaryName().match(name).hasMatch()) continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {};
        // A writer still at work holds the lock; its temporary is not stray. (One caught between
        // creating its temporary and locking it loses that write: its rename fails and it says
        // so, and the next write goes through.)
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    if (depth > 0) {
        const QStringList folders =
            dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& name : folders)
            removed += removeStrayTemporaries(dir.filePath(name), depth - 1);
    }
    return removed;
}

bool makeFolders(const QString& folder) {
    QDir().mkpath(folder);
    return QFileInfo(folder).isDir();
}

}  // namespace rillow
