#pragma once
// A debug check that the main thread never waits on a blocking query (a libtorrent query that
// waits for libtorrent's network thread, for example) while it handles an event.
//
// Every blocking query calls `mayBlock` first. The check is off unless something turns it on:
// the test kit does, for the whole suite, and wraps every event its application delivers in an
// `EventScope`. A blocking query made on the main thread inside such a scope (a timer, a queued
// call, a signal, a coroutine resumed by either: every main-thread path of a running application)
// is reported to the installed handler. Calls made by a test's own body, outside any event, and
// calls on other threads are not reported.
//
// Threads: `enable` and `disable` from the main thread, before and after the events they cover;
// `mayBlock` and `EventScope` from any thread (only the main thread's scopes count).

#include <functional>

namespace rillow {

class BlockingCallCheck {
public:
    using Handler = std::function<void(const char* query)>;

    BlockingCallCheck() = delete;

    // Reports violations to `handler` from now on; an empty handler turns the check off.
    // Returns the handler it replaces.
    static Handler enable(Handler handler);
    static Handler disable() { return enable({}); }
    static bool isEnabled();

    // Called first by every blocking query, with a name for the report.
    static void mayBlock(const char* query);

    // Marks the calling thread as handling an event for the scope's life.
    class EventScope {
    public:
        EventScope();
        ~EventScope();
        EventScope(const EventScope&) = delete;
        EventScope& operator=(const EventScope&) = delete;
    };
};

}  // namespace rillow
