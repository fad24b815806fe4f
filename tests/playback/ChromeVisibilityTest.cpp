// When the controls and the pointer show, as tables of what the viewer does against a clock the
// test drives: the hide 2.5 s after the last movement, leaving the video, a control being
// worked, menus open however long, the pointer resting on the playlist, the view going away.
#include "playback/ChromeVisibility.h"
#include "tests/playback/ManualChromeTimer.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QStringList>

namespace rillow {
namespace {

using test::ManualChromeTimer;

// One step: what happens, then the state it leaves. Steps: "appear", "disappear", "move",
// "leave", "+<ms>" (the clock advances), "begin:<control>", "end:<control>", "open:<menu>",
// "close:<menu>", "enter:<area>", "exit:<area>". States: "shown", "hidden" (pointer shown),
// "gone" (controls and pointer hidden).
struct Step {
    const char* event;
    const char* state;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    // The visibility reports, in order ("+" shown, "-" hidden).
    const char* reports;
};

// Maps one step string onto the matching ChromeVisibility call or clock advance. Whole-word steps
// are matched exactly and the rest by prefix. FAIL() returns from this void helper and marks the
// test failed, so a misspelt step fails instead of being skipped.
void apply(ChromeVisibility& chrome, ManualChromeTimer::Clock& clock, const QString& event) {
    // Everything after the first colon, e.g. "volume" for "begin:volume". It is empty for steps
    // without a colon, which never read it.
    const QString arg = event.section(QLatin1Char(':'), 1);
    if (event == QLatin1String("appear"))
        chrome.appeared();
    else if (event == QLatin1String("disappear"))
        chrome.disappeared();
    else if (event == QLatin1String("move"))
        chrome.pointerMoved();
    else if (event == QLatin1String("leave"))
        chrome.pointerLeft();
    else if (event.startsWith(QLatin1Char('+')))
        clock.advance(std::chrono::milliseconds(event.mid(1).toInt()));
    else if (event.startsWith(QLatin1String("begin:")))
        chrome.setInteracting(arg, true);
    else if (event.startsWith(QLatin1String("end:")))
        chrome.setInteracting(arg, false);
    else if (event.startsWith(QLatin1String("open:")))
        chrome.setMenuOpen(arg, true);
    else if (event.startsWith(QLatin1String("close:")))
        chrome.setMenuOpen(arg, false);
    else if (event.startsWith(QLatin1String("enter:")))
        chrome.setPlaylistHovered(arg, true);
    else if (event.startsWith(QLatin1String("exit:")))
        chrome.setPlaylistHovered(arg, false);
    else
        FAIL() << "unknown step " << event.toStdString();
}

// Folds the two flags into the step vocabulary. "shown?" (controls visible but pointer hidden)
// appears in no table, so reaching that combination fails the comparison.
QString stateOf(const ChromeVisibility& chrome) {
    if (chrome.chromeVisible())
        return chrome.pointerHidden() ? QStringLiteral("shown?") : QStringLiteral("shown");
    return chrome.pointerHidden() ? QStringLiteral("gone") : QStringLiteral("hidden");
}

// Scenario one traces the delay: appear, 2499 ms, then a move restarts the count. Another 2499 ms
// keeps the controls up, and +1 reaches 2500 ms since the move and hides them. "appear" itself
// reports nothing, so the expected reports "-+-" are that hide, the show on the next move, and the
// hide 2500 ms later.
TEST(ChromeVisibility, Scenarios) {
    const Scenario scenarios[] = {
        {"controls and pointer go 2.5 s after the last movement and come back on movement",
         {{"appear", "shown"},
          {"+2499", "shown"},
          {"move", "shown"},
          {"+2499", "shown"},
          {"+1", "gone"},
          {"+60000", "gone"},
          {"move", "shown"},
          {"+2500", "gone"}},
         "-+-"},
        {"leaving the video hides at once and leaves the pointer alone",
         {{"appear", "shown"},
          {"move", "shown"},
          {"leave", "hidden"},
          {"+5000", "hidden"},
          {"move", "shown"}},
         "-+"},
        {"a volume drag holds the controls however still the pointer rests",
         {{"appear", "shown"},
          {"move", "shown"},
          {"begin:volume", "shown"},
          {"move", "shown"},
          {"+60000", "shown"},
          {"leave", "shown"},
          {"end:volume", "shown"},
          {"+2499", "shown"},
          {"+1", "gone"}},
         "-"},
        {"an open menu holds the controls however long; closing it starts the delay",
         {{"appear", "shown"},
          {"open:subtitles", "shown"},
          {"+600000", "shown"},
          {"move", "shown"},
          {"leave", "shown"},
          {"+5000", "shown"},
          {"close:subtitles", "shown"},
          {"+2499", "shown"},
          {"+1", "gone"}},
         "-"},
        {"a menu opening brings hidden controls back",
         {{"appear", "shown"},
          {"+2500", "gone"},
          {"open:surface", "shown"},
          {"+5000", "shown"},
          {"close:surface", "shown"},
          {"+2500", "gone"}},
         "-+-"},
        {"the pointer resting on the playlist holds the controls",
         {{"appear", "shown"},
          {"enter:panel", "shown"},
          {"+60000", "shown"},
          {"leave", "shown"},  // the video may report the leave after the panel's enter
          {"exit:panel", "shown"},
          {"+2500", "gone"}},
         "-"},
        {"overlapping holds: the last release starts the delay",
         {{"appear", "shown"},
          {"begin:seekHover", "shown"},
          {"begin:seekDrag", "shown"},
          {"end:seekHover", "shown"},
          {"+5000", "shown"},
          {"open:audio", "shown"},
          {"end:seekDrag", "shown"},
          {"+5000", "shown"},
          {"close:audio", "shown"},
          {"+2500", "gone"}},
         "-"},
        {"a release that was never begun changes nothing",
         {{"appear", "shown"},
          {"+2000", "shown"},
          {"end:volume", "shown"},
          {"close:audio", "shown"},
          {"exit:panel", "shown"},
          {"+500", "gone"}},
         "-"},
        {"the view going away cancels the hide and shows the pointer",
         {{"appear", "shown"},
          {"+2500", "gone"},
          {"disappear", "hidden"},
          {"move", "shown"},
          {"disappear", "shown"},
          {"+5000", "shown"}},
         "-+"},
    };
    // Each scenario gets a fresh clock and object, so no timer deadline or hold carries over.
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        ManualChromeTimer::Clock clock;
        ChromeVisibility chrome;
        // The manual timer arms against `clock`, so time passes only through "+<ms>" steps and the
        // test never sleeps.
        chrome.setTimer(std::make_unique<ManualChromeTimer>(clock));
        QString reports;
        // Records every visibilityChanged as one character, in emission order, for the final
        // comparison with `reports`.
        QObject::connect(&chrome, &ChromeVisibility::visibilityChanged,
                         [&](bool visible) { reports += visible ? u'+' : u'-'; });
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.event);
            apply(chrome, clock, QString::fromUtf8(step.event));
            EXPECT_EQ(stateOf(chrome), QString::fromUtf8(step.state));
            // Checked after every step: the object's own idea of a pending hide must agree with
            // whether the manual timer holds a deadline. A hold therefore has to disarm the timer,
            // not just ignore its firing.
            EXPECT_EQ(chrome.hidePending(), clock.deadline.has_value());
        }
        EXPECT_EQ(reports, QString::fromUtf8(scenario.reports));
    }
}

// Covers the configurable delay and the change-only signals. Setting the current 2500 emits
// nothing, and setting 1000 emits once. poke() then starts a 1000 ms count, so the controls are
// still visible at 999 ms and gone at 1000.
TEST(ChromeVisibility, TheDelayIsTheCreatorsAndNotifiesOnlyOnChange) {
    ManualChromeTimer::Clock clock;
    ChromeVisibility chrome;
    chrome.setTimer(std::make_unique<ManualChromeTimer>(clock));
    EXPECT_EQ(chrome.autoHideDelay(), 2500);
    QSignalSpy delay(&chrome, &ChromeVisibility::autoHideDelayChanged);
    QSignalSpy menu(&chrome, &ChromeVisibility::menuIsOpenChanged);
    chrome.setAutoHideDelay(2500);
    EXPECT_EQ(delay.size(), 0);
    chrome.setAutoHideDelay(1000);
    EXPECT_EQ(delay.size(), 1);
    chrome.poke();
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(chrome.chromeVisible());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(chrome.chromeVisible());
    // A submenu inside an open menu: one change each way.
    chrome.setMenuOpen(QStringLiteral("subtitles"), true);
    chrome.setMenuOpen(QStringLiteral("subtitles/English"), true);
    chrome.setMenuOpen(QStringLiteral("subtitles/English"), false);
    EXPECT_TRUE(chrome.menuIsOpen());
    chrome.setMenuOpen(QStringLiteral("subtitles"), false);
    EXPECT_FALSE(chrome.menuIsOpen());
    EXPECT_EQ(menu.size(), 2);
}

}  // namespace
}  // namespace rillow
