// Test main for tests with windows: a private Xvfb with a window manager, Qt on xcb with EGL,
// Qt Quick on OpenGL sharing contexts (as the application sets it up), loopback network.
#include "platform/CancelledTasks.h"
#include "playback/ui/QuickGL.h"
#include "tests/support/GuiTest.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

namespace rillow::test {

namespace {
XvfbDisplay* theDisplay = nullptr;

void collect(QQuickItem* item, const QString& name, QQuickItem*& found) {
    if (found || !item) return;
    if (item->objectName() == name) {
        found = item;
        return;
    }
    for (QQuickItem* child : item->childItems()) collect(child, name, found);
}
}  // namespace

XvfbDisplay& display() {
    return *theDisplay;
}

QQuickItem* findItem(QQuickWindow* window, const QString& objectName) {
    QQuickItem* found = nullptr;
    // Popups live in the window's overlay, a sibling of the content under the root item.
    QQuickItem* root = window->contentItem();
    while (root && root->parentItem()) root = root->parentItem();
    collect(root, objectName, found);
    return found;
}

QPoint centreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace rillow::test

int main(int argc, char** argv) {
    ::setenv("RILLOW_NETWORK", "loopback", 1);
    ::setenv("RILLOW_TEST_MEDIA_CACHE", RILLOW_TEST_MEDIA_CACHE_DEFAULT, 0);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    rillow::test::XvfbDisplay display;
    if (!display.start({})) {
        std::fprintf(stderr, "no test display: %s\n", qPrintable(display.error()));
        return 1;
    }
    rillow::test::theDisplay = &display;
    rillow::prepareQuickGL();
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        rillow::finishCancelledTasks();
    }
    rillow::test::theDisplay = nullptr;
    return result;
}
