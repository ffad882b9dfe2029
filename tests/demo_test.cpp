// The demo as a person meets it: the real binary, run in a directory of its own, with its
// start-up failures on the terminal, and its window on the test's X server.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using support::child;
using support::exit_info;
using support::temp_cwd;

const char demo_title[] = "test render";
constexpr int window_size = 500;
// The text box of the demo's one line, in pixels from the window's top-left corner.
constexpr int box_x = 100, box_y = 100, box_w = 100, box_h = 100;

// In the sanitizer build the demo is checked for leaks when it exits; SDL and the GL stack
// keep blocks of their own until then.
const std::string leak_options =
    "LSAN_OPTIONS=suppressions=" TEXTREN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";

std::vector<std::string> with_leak_options(std::vector<std::string> env)
{
    env.push_back(leak_options);
    return env;
}

struct start_failure {
    const char *what;
    std::function<void(const temp_cwd &)> prepare;  // changes to the run-time files
    std::vector<std::string> env;                    // as for support::changed_environment
    std::string out;                                 // standard output, exactly
    std::string err_head;                            // how standard error starts
    bool err_exact;                                  // standard error is exactly err_head
};

void remove(const temp_cwd &dir, const char *name)
{
    std::filesystem::remove(dir.path / name);
}

std::string cannot_open(const char *name)
{
    return std::string("demo: Cannot open file ./") + name + ": No such file or directory\n";
}

TEST(Demo, StartUpFailuresReportAndExitWithStatusOne)
{
    const auto keep = [](const temp_cwd &) {};
    const start_failure cases[] = {
        // The dummy driver has no OpenGL, so no window is made.
        {"no window", keep, {"SDL_VIDEODRIVER=dummy"}, "renderer init error: Invalid or NULL arguments\n", "", true},
        // SDL falls back to its off-screen driver, whose context the GL loader cannot use.
        {"no display", keep, {"DISPLAY", "WAYLAND_DISPLAY"}, "renderer init error: GLEW Error\n", "", false},
        {"no vertex shader", [](const temp_cwd &d) { remove(d, "font_vertshader.glsl"); }, {}, "",
         cannot_open("font_vertshader.glsl"), true},
        {"no fragment shader", [](const temp_cwd &d) { remove(d, "font_fragshader.glsl"); }, {}, "",
         cannot_open("font_fragshader.glsl"), true},
        {"no font", [](const temp_cwd &d) { remove(d, "monospace.ttf"); }, {}, "", cannot_open("monospace.ttf"), true},
        {"vertex shader does not compile",
         [](const temp_cwd &d) { support::write_file((d.path / "font_vertshader.glsl").string(), "#version 330\nvoid main() {"); },
         {}, "renderer init error: Failed to compile shaders\n", "Compile failure in vertex shader:\n", false},
        {"font file that is no font",
         [](const temp_cwd &d) { support::write_file((d.path / "monospace.ttf").string(), "not a font\n"); }, {},
         "renderer init error: Font Error\n", "", true},
    };
    for (const start_failure &c : cases) {
        SCOPED_TRACE(c.what);
        temp_cwd dir;
        dir.copy_runtime_files();
        c.prepare(dir);
        exit_info r = support::run_program({TEXTREN_DEMO}, with_leak_options(c.env), 120);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        if (c.err_exact)
            EXPECT_EQ(r.err, c.err_head);
        else
            EXPECT_EQ(r.err.substr(0, c.err_head.size()), c.err_head) << r.err;
    }
}

bool inside_text_box(int x, int y)
{
    return x >= box_x && x < box_x + box_w && y >= box_y && y < box_y + box_h;
}

// Started with everything in place, the demo shows its window cleared to grey (0.3 is byte
// 76 or 77) outside the text box, keeps running, and ends at once on the signal, which SDL
// would otherwise have turned into a quit event nobody reads. Its X server is its own, so no
// other test's window can cover (and so erase) what it drew once.
TEST(Demo, RunsUntilSignalledShowingTheClearColour)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        support::private_display display;
        temp_cwd dir;
        dir.copy_runtime_files();
        child demo({TEXTREN_DEMO}, with_leak_options({}));
        support::rgb_image shot =
            support::screenshot_window(demo_title, (dir.path / "demo.png").string(), 120, demo);
        ASSERT_EQ(shot.width, window_size);
        ASSERT_EQ(shot.height, window_size);
        int off_colour = 0;
        for (int y = 0; y < window_size; y++)
            for (int x = 0; x < window_size; x++) {
                if (inside_text_box(x, y)) continue;
                const uint8_t *p = shot.at(x, y);
                off_colour += !(p[0] == p[1] && p[1] == p[2] && (p[0] == 76 || p[0] == 77));
            }
        EXPECT_EQ(off_colour, 0);
        EXPECT_TRUE(demo.running());

        exit_info r = demo.stop(sig, 10);
        EXPECT_FALSE(r.timed_out);
        EXPECT_FALSE(r.exited);
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// --- the demo with a bad font ---

TEST(FontDemo, BadFontFileStopsTheDemoWithFontError)
{
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs an X server: run under scripts/with-xvfb.sh";
    std::string font = support::read_file(support::font_source);
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"not a font", "This is not a font file.\n"},
        {"truncated font", font.substr(0, font.size() / 2)},
    };
    for (const auto &c : cases) {
        support::temp_cwd dir;
        dir.copy_runtime_files();
        support::write_file("monospace.ttf", c.bytes);
        support::exit_info r = support::run_program({TEXTREN_DEMO});
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "renderer init error: Font Error\n") << c.name;
        EXPECT_FALSE(std::filesystem::exists("atlas.png")) << c.name;
    }
}

}  // namespace
