/*
 * Shared helpers for the fuzz targets: a Qt application made once, a temporary scratch folder with
 * HOME and the XDG folders pointed into it, and the abort path that FUZZ_CHECK takes. The scratch
 * folder and the home setup sit behind function-local statics, so targets can call them on every
 * input and the work is done only once per process.
 */
#include "fuzz/FuzzTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

namespace rillow::fuzz {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    ::setenv("RILLOW_NETWORK", "loopback", 1);
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "rillow-fuzz";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends: libFuzzer never returns from its loop.
    new QCoreApplication(argc, argv);
}

QString scratchFolder() {
    // Created on the first call; the static QTemporaryDir removes the folder when it is destroyed
    // at exit.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/rillow-fuzz-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "rillow-fuzz: no scratch folder under %s\n",
                     qPrintable(QDir::tempPath()));
        // Aborts rather than returning a path that doesn't exist, which every later write would
        // trip over.
        std::abort();
    }
    return folder.path();
}

void useScratchHome() {
    // An immediately invoked lambda in a static initializer, so the folders are made and the
    // variables set once per process.
    static const bool done = [] {
        const QString root = scratchFolder();
        const auto set = [&root](const char* variable, const char* sub) {
            const QString path = root + QLatin1Char('/') + QLatin1String(sub);
            QDir().mkpath(path);
            ::setenv(variable, path.toUtf8().constData(), 1);
        };
        set("HOME", "home");
        set("XDG_CONFIG_HOME", "home/.config");
        set("XDG_DATA_HOME", "home/.local/share");
        set("XDG_CACHE_HOME", "home/.cache");
        return true;
    }();
    (void)done;
}

void checkFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "rillow-fuzz: check failed: %s (%s:%d)\n", condition, file, line);
    // Flushed before the abort so the message reaches the log.
    std::fflush(stderr);
    std::abort();
}

}  // namespace rillow::fuzz
