// The demo as a person sees it: its window under the test's X server shows "ciao mamma" as
// upright white glyphs hanging from (100, 100), clipped to the 100 by 100 box whose top-left
// corner is there, and the clear colour everywhere else.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font.hpp"
#include "support.hpp"
#include "text_ink.hpp"

namespace {

TEST(DemoWindow, ShowsItsLineUprightInsideItsBox)
{
    support::temp_cwd dir;
    dir.copy_runtime_files();
    support::child demo({TEXTREN_DEMO});
    const support::rgb_image shot = support::screenshot_window("test render", (dir.path / "shot.png").string());
    ASSERT_EQ(shot.width, 500);
    ASSERT_EQ(shot.height, 500);
    EXPECT_TRUE(demo.running()) << demo.wait(0).err;

    // The atlas the demo drew from, made again here from the same font (no GL needed).
    font_atlas *atlas = font_init();
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(font_load(atlas, "monospace.ttf"), 0);
    const std::vector<ink::placed> line = ink::place_line(atlas, "ciao mamma", 100, 100);
    const ink::box clip{100, 100, 100, 100};

    const ink::comparison r = ink::compare(shot, atlas, line, clip);
    EXPECT_GT(r.sure_ink, 200);
    EXPECT_GT(r.sure_clear, 200);
    EXPECT_EQ(r.missing_ink, 0);
    EXPECT_EQ(r.unexpected_ink, 0);
    EXPECT_EQ(r.stray, 0);

    // The comparison sees upside-down glyphs.
    const ink::comparison flipped = ink::compare(ink::flipped_glyphs(shot, line), atlas, line, clip);
    EXPECT_GT(flipped.missing_ink + flipped.unexpected_ink, r.sure_ink / 10);

    font_free(atlas);
    const support::exit_info end = demo.stop(SIGTERM, 10);
    EXPECT_FALSE(end.timed_out);
}

}  // namespace
