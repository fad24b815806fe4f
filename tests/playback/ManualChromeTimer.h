#pragma once
// A chrome timer driven by the test: `advance` moves its clock and fires the armed hide when its
// time has come. Main thread.
#include "playback/ChromeVisibility.h"

#include <chrono>
#include <functional>
#include <optional>

namespace rillow::test {

class ManualChromeTimer : public ChromeTimer {
public:
    using ms = std::chrono::milliseconds;

    // The clock and the armed deadline, shared with the test after the timer is handed over.
    struct Clock {
        ms now{0};
        std::optional<ms> deadline;
        std::function<void()> fire;

        void advance(ms by) {
            now += by;
            if (deadline && *deadline <= now) {
                deadline.reset();
                auto f = std::move(fire);
                f();
            }
        }
    };

    explicit ManualChromeTimer(Clock& clock) : clock_(clock) {}

    void start(ms delay, std::function<void()> fire) override {
        clock_.deadline = clock_.now + delay;
        clock_.fire = std::move(fire);
    }
    void cancel() override {
        clock_.deadline.reset();
        clock_.fire = nullptr;
    }

private:
    Clock& clock_;
};

}  // namespace rillow::test
