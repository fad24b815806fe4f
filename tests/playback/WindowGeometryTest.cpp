// The arithmetic of the player's windows as tables: fitting the picture into a view (the Picture
// in Picture examples among them), fitting a window to its video against a short screen, the
// narrow-window rule, the aspect lock's correction of a resize, the Picture in Picture size.
#include "playback/WindowGeometry.h"

#include <gtest/gtest.h>

namespace rillow {
namespace {

namespace geometry = windowgeometry;

// The aspect most cases use; 1280 x 720 and 1920 x 1080 both have it exactly, so their expected
// sizes come out whole.
constexpr double k16by9 = 16.0 / 9.0;

// aspectFit centres the largest rectangle of the given aspect inside the bounds and rounds to
// whole pixels. Traced: 400 wide gives 400 / (16/9) = 225 high, and (300 − 225) / 2 = 37.5 becomes
// 38. In 400 x 100, 100 × 16/9 ≈ 177.8 gives 178 wide at (400 − 178) / 2 = 111. An aspect of zero,
// or bounds with no area, give back the bounds themselves.
TEST(WindowGeometry, AspectFit) {
    struct Case {
        const char* name;
        QSize bounds;
        double aspect;
        QRect expected;
    };
    const Case cases[] = {
        {"16:9 in 400 x 300: letterbox, 37.5 rounds away from zero",
         {400, 300},
         k16by9,
         {0, 38, 400, 225}},
        {"16:9 in 400 x 100: pillarbox", {400, 100}, k16by9, {111, 0, 178, 100}},
        {"4:3 in 1280 x 720", {1280, 720}, 4.0 / 3.0, {160, 0, 960, 720}},
        {"the same shape fills", {1280, 720}, k16by9, {0, 0, 1280, 720}},
        {"unknown aspect: the whole bounds", {640, 480}, 0, {0, 0, 640, 480}},
        {"empty bounds stay empty", {0, 300}, k16by9, {0, 0, 0, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geometry::aspectFit(c.bounds, c.aspect), c.expected);
    }
}

// fitToVideo keeps the content's top-left corner and width and takes the height from the video's
// shape, as 1280 × 480 / 640 = 960. When that exceeds the available height less the title bar, the
// height becomes that limit and the width follows from it: 700 − 30 = 670 and 670 × 16/9 ≈ 1191,
// or 1080 − 30 = 1050 and 1050 × 1080 / 1920 ≈ 591. A zero video size gives no rectangle.
TEST(WindowGeometry, FitToVideoKeepsTheTopLeftCornerAndTheScreen) {
    struct Case {
        const char* name;
        QRect content;
        QSize video;
        QRect available;
        std::optional<QRect> expected;
    };
    // Only a top margin: the 30-pixel title bar is what both capped cases take off the available
    // height.
    const QMargins titleBar(0, 30, 0, 0);
    const Case cases[] = {
        {"a 4:3 video makes the window taller",
         {100, 50, 1280, 720},
         {640, 480},
         {0, 0, 1920, 1080},
         QRect(100, 50, 1280, 960)},
        {"a 16:9 video on a short screen takes the visible height, less the title bar",
         {100, 50, 1280, 600},
         {1920, 1080},
         {0, 0, 1366, 700},
         QRect(100, 50, 1191, 670)},
        {"a portrait video",
         {0, 0, 600, 400},
         {1080, 1920},
         {0, 0, 1920, 1080},
         QRect(0, 0, 591, 1050)},
        {"no video size: nothing", {0, 0, 600, 400}, {0, 0}, {0, 0, 1920, 1080}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geometry::fitToVideo(c.content, titleBar, c.video, c.available), c.expected);
    }
}

// liveResize enforces at least 300 x 120. Below 500 wide, and only once the video size is known,
// the height is raised to the width over the video's aspect; 499 × 480 / 640 = 374.25 gives 374.
// In full screen the proposal passes through untouched.
TEST(WindowGeometry, LiveResizeWithoutTheLock) {
    struct Case {
        const char* name;
        QSize proposed;
        bool fullScreen;
        std::optional<QSize> video;
        QSize expected;
    };
    const Case cases[] = {
        {"never below 300 x 120", {200, 100}, false, std::nullopt, {300, 120}},
        {"narrow: at least the video's height at that width",
         {400, 100},
         false,
         QSize(1920, 1080),
         {400, 225}},
        {"narrow and taller than the video: kept",
         {400, 300},
         false,
         QSize(1920, 1080),
         {400, 300}},
        {"narrow, exactly the video's shape: kept",
         {400, 225},
         false,
         QSize(1920, 1080),
         {400, 225}},
        {"499 wide still counts as narrow", {499, 200}, false, QSize(640, 480), {499, 374}},
        {"500 wide and more: only the minimum", {600, 100}, false, QSize(1920, 1080), {600, 120}},
        {"narrow before the video size is known", {400, 100}, false, std::nullopt, {400, 120}},
        {"full screen: as proposed", {200, 100}, true, QSize(1920, 1080), {200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geometry::liveResize(c.proposed, c.fullScreen, c.video), c.expected);
    }
}

TEST(WindowGeometry, LockedResizeFollowsTheEdgeThatMoved) {
    struct Case {
        const char* name;
        QSize proposed;
        QSize previous;
        double aspect;
        QSize expected;
    };
    const Case cases[] = {
        {"width dragged", {1000, 720}, {1280, 720}, k16by9, {1000, 563}},
        {"height dragged", {1280, 500}, {1280, 720}, k16by9, {889, 500}},
        {"corner dragged, mostly wider", {1600, 800}, {1280, 720}, k16by9, {1600, 900}},
        {"too small: the minimum width in the video's shape",
         {200, 120},
         {1280, 720},
         k16by9,
         {300, 169}},
        {"a very wide video: the minimum height in its shape",
         {300, 75},
         {800, 200},
         4.0,
         {480, 120}},
        {"already in shape", {640, 360}, {640, 360}, k16by9, {640, 360}},
        // What Openbox makes of a new 16:9 hint on a 1000 x 750 window, and of a correction
        // to 999 x 562: each pixel taken back would be truncated off again.
        {"the window manager's rounding down stands",
         {1000, 562},
         {1000, 750},
         k16by9,
         {1000, 562}},
        {"and so does its rounding of the width", {999, 561}, {1000, 562}, k16by9, {999, 561}},
        {"two pixels off is corrected", {1000, 560}, {1000, 562}, k16by9, {996, 560}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(geometry::lockedResize(c.proposed, c.previous, c.aspect), c.expected);
    }
}

// pipSize keeps the width and derives the height from the aspect, so 480 / 2.39 ≈ 200.8 gives 201;
// an aspect of zero falls back to 16:9.
TEST(WindowGeometry, PictureInPictureSize) {
    EXPECT_EQ(geometry::pipSize(480, 0), QSize(480, 270)) << "16:9 before the size is known";
    EXPECT_EQ(geometry::pipSize(480, 4.0 / 3.0), QSize(480, 360));
    EXPECT_EQ(geometry::pipSize(480, 2.39), QSize(480, 201));
}

}  // namespace
}  // namespace rillow
