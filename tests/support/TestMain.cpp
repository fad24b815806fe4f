// Test main: loopback mode for every test, a Qt application for event loops and tasks, and the
// check that no main-thread path calls a blocking query (platform/BlockingCallCheck.h): every
// event the application delivers is an event scope, and a violation fails the running test.
#include "platform/BlockingCallCheck.h"
#include "platform/CancelledTasks.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <cstdlib>

namespace {

class TestApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const rillow::BlockingCallCheck::EventScope scope;
        return QCoreApplication::notify(receiver, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("RILLOW_NETWORK", "loopback", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("RILLOW_TEST_MEDIA_CACHE", RILLOW_TEST_MEDIA_CACHE_DEFAULT, 0);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rillow::BlockingCallCheck::enable([](const char* query) {
        ADD_FAILURE() << query << " was called on the main thread while it handled an event";
    });
    const int result = RUN_ALL_TESTS();
    rillow::finishCancelledTasks();
    return result;
}
