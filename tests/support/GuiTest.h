#pragma once
// The test kit for windows: the private X display of the test process (started by the GUI test
// main before the QGuiApplication, with Qt Quick on EGL/OpenGL as the application runs it), and
// helpers to find items and to read pixels. Main thread.

#include "tests/support/XvfbDisplay.h"

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <ostream>

// Readable texts in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace rillow::test {

// The display this process's windows open on.
XvfbDisplay& display();

// The first item of `window` (depth first, popups included) with that object name.
QQuickItem* findItem(QQuickWindow* window, const QString& objectName);

// The centre of `item` in its window's coordinates.
QPoint centreOf(const QQuickItem* item);

// Whether two colours differ by at most `tolerance` in each of red, green and blue.
bool near(QColor a, QColor b, int tolerance = 40);

}  // namespace rillow::test
