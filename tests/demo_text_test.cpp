// The demo as a person sees it: its window under the test's X server shows "ciao mamma" as
// upright white glyphs hanging from (100, 100), clipped to the 100 by 100 box whose top-left
// corner is there, and the clear colour everywhere else.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "font.hpp"
#include "support.hpp"
#include "text_ink.hpp"

namespace {

// Runs the demo on an X server of its own, screenshots its window into `png`, and stops the
// demo with SIGTERM if it is still running. The demo draws once and never again, so on a
// shared server another test's window that covers it for a moment would wipe what it drew.
// Exit status 0 on success, 1 when no drawn window appeared, 3 when the demo ended by itself.
support::exit_info run_demo_and_screenshot(const std::string &png)
{
    const std::string script =
        "\"$1\" & demo=$!\n"
        "sh \"$2\" 'test render' \"$3\" 60 $demo; shot=$?\n"
        "kill -0 $demo 2>/dev/null || exit 3\n"
        "kill -TERM $demo; wait $demo\n"
        "exit $shot\n";
    const std::string scripts = std::string(TEXTREN_SOURCE_DIR) + "/scripts";
    return support::run_program({"/bin/sh", scripts + "/with-xvfb.sh", "/bin/sh", "-c", script, "demo-shot",
                                 TEXTREN_DEMO, scripts + "/screenshot.sh", png},
                                {}, 90);
}

TEST(DemoWindow, ShowsItsLineUprightInsideItsBox)
{
    support::temp_cwd dir;
    dir.copy_runtime_files();
    const std::string png = (dir.path / "shot.png").string();
    const support::exit_info run = run_demo_and_screenshot(png);
    ASSERT_TRUE(run.exited && run.status == 0) << "status " << run.status << "\n" << run.err;
    const support::rgb_image shot = support::read_png(png);
    ASSERT_EQ(shot.width, 500);
    ASSERT_EQ(shot.height, 500);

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
}

}  // namespace
