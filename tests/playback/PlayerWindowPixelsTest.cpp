// The picture of real windows on a private Xvfb: a generated colour-bar clip plays through mpv,
// the renderer and the scene graph; the bars are found where they belong, letterboxed on black,
// in the window's own rendering and on the X screen, in the player window and in the Picture in
// Picture window.
#include "tests/playback/WindowHarness.h"

namespace rillow {
namespace {

using test::near;
using test::waitUntil;

// ffmpeg's "smptebars": seven bars over the top two thirds; below them, from 2/3 to 3/4 of the
// height, a strip of blue, black, magenta, black, cyan, black and white.
const QColor kTopBars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                            {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
const QColor kStrip[7] = {{0, 0, 191},   {19, 19, 19}, {191, 0, 191},  {19, 19, 19},
                          {0, 191, 191}, {19, 19, 19}, {191, 191, 191}};
const QColor kBlack{0, 0, 0};

struct PictureCase {
    const char* name;
    QSize clip;     // the video's size
    QSize window;   // the window's content size
    QRect picture;  // where the picture must be, in the window's pixels
};

void PrintTo(const PictureCase& c, std::ostream* out) {
    *out << c.name;
}

// The bars of the clip inside `picture` of `image` (whose origin is the window's content
// origin `origin`), and black outside.
void expectBars(const QImage& image, QPoint origin, const PictureCase& c, const char* where) {
    SCOPED_TRACE(where);
    ASSERT_FALSE(image.isNull());
    const QRect& picture = c.picture;
    const int barWidth = ((c.clip.width() + 6) / 7 + 1) / 2 * 2;  // as ffmpeg rounds it
    const auto at = [&](double videoX, double videoY) {
        const QPoint point(picture.x() + int(videoX * picture.width() / c.clip.width()),
                           picture.y() + int(videoY * picture.height()));
        return QColor(image.pixel(origin + point));
    };
    for (int bar = 0; bar < 7; ++bar) {
        const double x = std::min(bar * barWidth + barWidth / 2, c.clip.width() - 4);
        EXPECT_TRUE(near(at(x, 0.30), kTopBars[bar])) << "bar " << bar << " top";
        EXPECT_TRUE(near(at(x, 0.71), kStrip[bar])) << "bar " << bar << " strip";
    }
    // The letterbox (or pillarbox) is black, on both sides of the picture.
    const QRect window(QPoint(0, 0), c.window);
    if (picture == window) return;
    const QPoint outside[] = {
        picture.top() > 4 ? QPoint(window.center().x(), picture.top() / 2)
                          : QPoint(picture.left() / 2, window.center().y()),
        picture.bottom() < window.bottom() - 4
            ? QPoint(window.center().x(), (picture.bottom() + window.bottom()) / 2)
            : QPoint((picture.right() + window.right()) / 2, window.center().y()),
    };
    for (const QPoint& point : outside)
        EXPECT_TRUE(near(QColor(image.pixel(origin + point)), kBlack, 8))
            << "letterbox at " << point.x() << "," << point.y();
}

class PlayerWindowPixels : public test::WindowHarness,
                           public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PlayerWindowPixels, BarsWhereTheyBelongInTheWindowAndOnTheScreen) {
    const PictureCase& c = GetParam();
    test::ClipSpec spec;
    spec.pattern = QStringLiteral("smptebars");
    spec.width = c.clip.width();
    spec.height = c.clip.height();
    spec.audio = false;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());

    Player& player = openWindow(clip);
    ASSERT_TRUE(resized(player.window(), c.window));
    ASSERT_TRUE(framesShown(player.surface(), 3)) << "no frame reached the scene graph";
    ASSERT_TRUE(playing(*player.model));
    // A still picture from here on.
    player.model->setPlaying(false);
    ASSERT_TRUE(waitUntil(
        [&] { return player.model->client().flagProperty(QStringLiteral("pause")) == true; }));
    ASSERT_TRUE(swapped(player.window()));

    const QImage grabbed = player.window()->grabWindow();
    EXPECT_EQ(grabbed.size(), c.window);
    expectBars(grabbed, QPoint(0, 0), c, "the window's rendering");

    const QImage screen = test::display().screenshot();
    const QPoint origin = player.window()->mapToGlobal(QPoint(0, 0));
    expectBars(screen, origin, c, "the X screen");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PlayerWindowPixels,
    ::testing::Values(
        PictureCase{"wide clip in a square window", {640, 360}, {800, 800}, {0, 175, 800, 450}},
        PictureCase{"4:3 clip in a wide window", {480, 360}, {1280, 720}, {160, 0, 960, 720}},
        PictureCase{"same shape fills the window", {640, 360}, {960, 540}, {0, 0, 960, 540}}),
    [](const ::testing::TestParamInfo<PictureCase>& param) {
        QString name = QString::fromLatin1(param.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(':'));
        return name.toStdString();
    });

class PiPWindowPixels : public test::WindowHarness,
                        public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PiPWindowPixels, TheMirrorShowsTheSameBarsFittedIntoTheFloatingWindow) {
    const PictureCase& c = GetParam();
    test::ClipSpec spec;
    spec.pattern = QStringLiteral("smptebars");
    spec.width = c.clip.width();
    spec.height = c.clip.height();
    spec.audio = false;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());

    Player& player = openWindow(clip);
    ASSERT_TRUE(framesShown(player.surface(), 3));
    PiPController& pip = *player.controller->pipController();
    player.model->togglePiP();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pip.window()));
    EXPECT_FALSE(player.window()->isVisible()) << "the player window hides";
    EXPECT_EQ(pip.window()->size(), QSize(480, 270)) << "the video's shape at the start";
    ASSERT_TRUE(resized(pip.window(), c.window));
    ASSERT_TRUE(framesShown(pip.view(), 3)) << "no mirrored frame reached the scene graph";
    player.model->setPlaying(false);
    ASSERT_TRUE(waitUntil(
        [&] { return player.model->client().flagProperty(QStringLiteral("pause")) == true; }));
    ASSERT_TRUE(swapped(pip.window()));

    const QImage grabbed = pip.window()->grabWindow();
    EXPECT_EQ(grabbed.size(), c.window);
    expectBars(grabbed, QPoint(0, 0), c, "the floating window's rendering");
    expectBars(test::display().screenshot(), pip.window()->mapToGlobal(QPoint(0, 0)), c,
               "the X screen");
}

// The fitting examples: a 16:9 video in 400 × 300 is 400 × 225 at y 38 (37.5 rounded away from
// zero); in 400 × 100 it is 178 × 100 at x 111.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PiPWindowPixels,
    ::testing::Values(PictureCase{"16:9 in 400 x 300", {640, 360}, {400, 300}, {0, 38, 400, 225}},
                      PictureCase{"16:9 in 400 x 100", {640, 360}, {400, 100}, {111, 0, 178, 100}}),
    [](const ::testing::TestParamInfo<PictureCase>& param) {
        QString name = QString::fromLatin1(param.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(':'));
        return name.toStdString();
    });

}  // namespace
}  // namespace rillow
