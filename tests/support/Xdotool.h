#pragma once
// xdotool on the test's display: real key and pointer events through the X server (XTEST), and
// its window queries. Main thread; blocks until the tool ends.

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace rillow::test {

// The tool's answer, trimmed; nothing when it failed.
inline std::optional<QString> xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30'000) || tool.exitCode() != 0) {
        std::fprintf(stderr, "xdotool: %s\n", tool.readAllStandardError().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// A click of `button` (1 left, 3 right) at a point of the screen, the pointer moved there first.
inline bool xdotoolClick(QPoint global, int button = 1) {
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QString::number(button)})
        .has_value();
}

}  // namespace rillow::test
