#pragma once
// A private X display for tests that open windows: Xvfb on a free display number it picks itself
// (-displayfd), reachable only through its own socket and authorisation cookie, with Mesa's
// software OpenGL, and optionally a small window manager (Openbox) so that keep-on-top, full
// screen and window moves behave as on a desktop. The user's display is never touched.
//
// Threads: main thread. `start` blocks until the server (and the window manager) are ready:
// each reports through a pipe, so nothing is polled. The destructor stops both and waits for
// them. Ownership: the caller owns the display; it owns the two processes and a temporary folder
// with the cookie files.

#include <sys/types.h>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

namespace rillow::test {

class XvfbDisplay {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        bool windowManager = true;
    };

    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server (and the window manager) and points this process's DISPLAY and
    // XAUTHORITY at it; false (see `error`) when something could not start.
    bool start(const Options& options);
    void stop();

    // ":N".
    QString name() const { return name_; }
    const QString& error() const { return error_; }

    // The whole screen as the X server holds it, read by `xwd` (independent of Qt);
    // null on failure.
    QImage screenshot() const;
    // The root window's or a window's property as `xprop` prints it (empty on failure).
    QString property(const QString& windowID, const QString& name) const;

private:
    bool startServer(const Options& options);
    bool startWindowManager();

    QTemporaryDir folder_;
    QString name_;
    QString error_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// Decodes an X window dump (xwd's format, 24 or 32 bits per pixel, TrueColor); null otherwise.
QImage decodeXwd(const QByteArray& dump);

}  // namespace rillow::test
