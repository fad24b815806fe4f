/*
 * Runs a private Xvfb server and, optionally, Openbox as child processes for tests, then reads the
 * screen and window properties through the xwd and xprop tools. `start` runs `startServer` and
 * then `startWindowManager`. The server and the window manager each signal readiness through a
 * descriptor that this process blocks on in `readableBeforeExit`, which also wakes when the child
 * exits. `server_`, `windowManager_` and `name_` are shared by all methods. `terminate` resets a
 * pid to -1, so `stop` and the destructor can run in any order and more than once.
 */
#include "tests/support/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QByteArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QtEndian>
#include <cerrno>
#include <csignal>
#include <vector>

namespace rillow::test {

namespace {

// Starts `arguments` with this process's environment and its output on /dev/null; descriptors
// without close-on-exec are inherited. The child is terminated when this process ends, however
// it ends, so no server outlives its test.
pid_t spawn(const QStringList& arguments, QString* error) {
    // Each argument is converted and kept alive here, because the `char*` pointers passed to
    // `execvp` point into these arrays.
    std::vector<QByteArray> storage;
    for (const QString& argument : arguments) storage.push_back(argument.toLocal8Bit());
    // The pointer array is built only after `storage` is complete, so no later `push_back` can
    // move the data it points into.
    std::vector<char*> argv;
    for (QByteArray& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Covers the case where the parent died between `fork` and `prctl`, when the death signal
        // could no longer fire.
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
        // If /dev/null cannot be opened, the child keeps this process's standard streams.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // An `exec` failure in the child is not reported here; the child exits with 127, and the
    // caller sees it end before it becomes ready.
    if (pid < 0) {
        *error = QStringLiteral("%1 could not start: %2")
                     .arg(arguments.first(), QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    return pid;
}

// Sends SIGTERM and then blocks until the child is reaped, retrying `waitpid` on EINTR. A
// non-positive pid is a no-op, and the pid is reset to -1 so a second call does nothing.
void terminate(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// Waits until `fd` is readable or the process `pid` ends (whichever comes first); true when
// readable. Both are events: nothing is polled on a timer.
bool readableBeforeExit(int fd, pid_t pid) {
    // Without a pidfd (for example, on a kernel without the call), only `fd` is watched, and child
    // exit is then seen only through the descriptor itself.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd watched[2] = {{fd, POLLIN, 0}, {pidFd, POLLIN, 0}};
    const nfds_t count = pidFd >= 0 ? 2 : 1;
    int ready = 0;
    do {
        ready = ::poll(watched, count, -1);
    } while (ready < 0 && errno == EINTR);
    if (pidFd >= 0) ::close(pidFd);
    // True only when the first descriptor has data. A hang-up, an error or the child's exit gives
    // false.
    return ready > 0 && (watched[0].revents & POLLIN);
}

// Reads one byte at a time so that nothing past the newline is consumed. It also stops at end of
// file or on a read error and returns what it has so far.
QByteArray readLine(int fd) {
    QByteArray line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.append(c);
    return line;
}

// Succeeds only when the program starts, ends within 30 seconds, exits normally and returns code
// 0. `output` is written only on success.
bool runQuietly(const QString& program, const QStringList& arguments, QByteArray* output) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (output) *output = process.readAllStandardOutput();
    return true;
}

}  // namespace

XvfbDisplay::~XvfbDisplay() {
    stop();
}

// If the window manager fails, the server that has already started is stopped again, so a false
// result leaves no process running.
bool XvfbDisplay::start(const Options& options) {
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    if (!startServer(options)) return false;
    if (options.windowManager && !startWindowManager()) {
        stop();
        return false;
    }
    return true;
}

bool XvfbDisplay::startServer(const Options& options) {
    // Each 64-bit number yields 1 to 16 hex digits because `number` does not pad. Left-padding
    // with '0' makes the usual 32-digit result exactly 32 characters, for example 15 + 16 digits
    // become one leading '0' plus 31 digits.
    const QString cookie =
        QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                            QByteArray::number(QRandomGenerator::system()->generate64(), 16))
            .rightJustified(32, QLatin1Char('0'));
    // The server takes every cookie of its file whatever display it names; clients look theirs
    // up by display, which is known only once the server has chosen it.
    const QString serverAuth = folder_.filePath(QStringLiteral("server.xauth"));
    // The ":0" entry in the server's file is only a placeholder name; the client's file gets the
    // real display name below.
    const QString clientAuth = folder_.filePath(QStringLiteral("client.xauth"));
    if (!runQuietly(QStringLiteral("xauth"),
                    {QStringLiteral("-q"), QStringLiteral("-f"), serverAuth, QStringLiteral("add"),
                     QStringLiteral(":0"), QStringLiteral("."), cookie},
                    nullptr)) {
        error_ = QStringLiteral("xauth could not write the server's cookie");
        return false;
    }

    int fds[2];
    // Both ends are close-on-exec, so neither leaks into children by default; only the write end
    // is then made inheritable for Xvfb.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("pipe failed");
        return false;
    }
    ::fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
    server_ = spawn(
        {QStringLiteral("Xvfb"), QStringLiteral("-displayfd"), QString::number(fds[1]),
         QStringLiteral("-screen"), QStringLiteral("0"),
         QStringLiteral("%1x%2x24").arg(options.width).arg(options.height),
         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-auth"), serverAuth,
         QStringLiteral("-noreset"), QStringLiteral("+extension"), QStringLiteral("GLX")},
        &error_);
    ::close(fds[1]);
    // This process's copy of the write end is closed before it reads. The pipe can then report a
    // hang-up once Xvfb exits, instead of blocking forever.
    QByteArray number;
    if (server_ > 0 && readableBeforeExit(fds[0], server_)) number = readLine(fds[0]).trimmed();
    ::close(fds[0]);
    bool ok = false;
    // An empty or non-numeric reply fails here. That includes the case where Xvfb exited before
    // writing anything.
    number.toInt(&ok);
    if (!ok) {
        if (error_.isEmpty()) error_ = QStringLiteral("Xvfb did not start");
        terminate(server_);
        return false;
    }
    name_ = QStringLiteral(":") + QString::fromLatin1(number);
    if (!runQuietly(QStringLiteral("xauth"),
                    {QStringLiteral("-q"), QStringLiteral("-f"), clientAuth, QStringLiteral("add"),
                     name_, QStringLiteral("."), cookie},
                    nullptr)) {
        error_ = QStringLiteral("xauth could not write the client's cookie");
        terminate(server_);
        return false;
    }
    // Sets the variables only after both cookie files exist, so clients started later in this
    // process find the server and its cookie.
    qputenv("DISPLAY", name_.toLocal8Bit());
    qputenv("XAUTHORITY", clientAuth.toLocal8Bit());
    return true;
}

bool XvfbDisplay::startWindowManager() {
    // Openbox runs its start-up command once it manages the screen; the command writes into a
    // named pipe this process waits on.
    const QString ready = folder_.filePath(QStringLiteral("wm-ready"));
    if (::mkfifo(ready.toLocal8Bit().constData(), 0600) != 0) {
        error_ = QStringLiteral("mkfifo failed");
        return false;
    }
    // A non-blocking read-only open of a FIFO returns immediately without a writer. A blocking
    // open would wait until Openbox's shell opens it.
    const int fd = ::open(ready.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    windowManager_ =
        spawn({QStringLiteral("openbox"), QStringLiteral("--sm-disable"),
               QStringLiteral("--startup"), QStringLiteral("sh -c 'echo ready > %1'").arg(ready)},
              &error_);
    // If the FIFO could not be opened, Openbox is still spawned but then counts as not started and
    // is terminated.
    const bool started = windowManager_ > 0 && fd >= 0 && readableBeforeExit(fd, windowManager_);
    if (fd >= 0) ::close(fd);
    if (!started) {
        if (error_.isEmpty()) error_ = QStringLiteral("openbox did not start");
        terminate(windowManager_);
        return false;
    }
    return true;
}

// Stops the window manager first, then the server. Each call is a no-op for a process that is not
// running.
void XvfbDisplay::stop() {
    terminate(windowManager_);
    terminate(server_);
}

QImage XvfbDisplay::screenshot() const {
    QByteArray dump;
    if (!runQuietly(
            QStringLiteral("xwd"),
            {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-display"), name_},
            &dump))
        return {};
    return decodeXwd(dump);
}

// An empty `windowID` selects the root window; otherwise it is passed as xprop's `-id` value.
QString XvfbDisplay::property(const QString& windowID, const QString& name) const {
    QStringList arguments{QStringLiteral("-display"), name_};
    if (windowID.isEmpty())
        arguments << QStringLiteral("-root");
    else
        arguments << QStringLiteral("-id") << windowID;
    arguments << name;
    QByteArray output;
    if (!runQuietly(QStringLiteral("xprop"), arguments, &output)) return {};
    return QString::fromUtf8(output).trimmed();
}

// Reads the 25 big-endian 32-bit fields of the XWD file header. The header size field includes the
// window name that follows those 100 bytes.
QImage decodeXwd(const QByteArray& dump) {
    constexpr int kFields = 25;
    if (dump.size() < kFields * 4) return {};
    quint32 field[kFields];
    for (int i = 0; i < kFields; ++i) field[i] = qFromBigEndian<quint32>(dump.constData() + 4 * i);
    const quint32 headerSize = field[0], version = field[1], format = field[2];
    const quint32 width = field[4], height = field[5], byteOrder = field[7];
    const quint32 bitsPerPixel = field[11], bytesPerLine = field[12], visualClass = field[13];
    const quint32 redMask = field[14], greenMask = field[15], blueMask = field[16];
    const quint32 colours = field[19];
    // These match the X11 values for ZPixmap, TrueColor and DirectColor. Other formats and depths,
    // such as pseudo-colour visuals, give a null image.
    constexpr quint32 kZPixmap = 2, kTrueColor = 4, kDirectColor = 5;
    if (version != 7 || format != kZPixmap ||
        (visualClass != kTrueColor && visualClass != kDirectColor) ||
        (bitsPerPixel != 24 && bitsPerPixel != 32))
        return {};
    // Pixel data follows the header and its colour table, whose entries are 12 bytes each. It is
    // computed in 64 bits so that large header values cannot overflow the size check.
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    if (dump.size() < start + qint64(bytesPerLine) * height) return {};
    // Scales a masked channel to 0..255. For the 5-bit mask 0x1f, the value 31 gives 255 and 16
    // gives 16*255/31 = 131; an empty mask gives 0.
    const auto channel = [](quint32 pixel, quint32 mask) {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        return int(((pixel & mask) >> shift) * 255 / (mask >> shift));
    };
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const int bytes = int(bitsPerPixel / 8);
    for (quint32 y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const uchar*>(dump.constData() + start + qint64(y) * bytesPerLine);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            const uchar* p = row + x * bytes;
            quint32 pixel = 0;
            for (int b = 0; b < bytes; ++b)
                pixel |= quint32(p[byteOrder == 0 ? b : bytes - 1 - b]) << (8 * b);
            out[x] =
                qRgb(channel(pixel, redMask), channel(pixel, greenMask), channel(pixel, blueMask));
        }
    }
    return image;
}

}  // namespace rillow::test
