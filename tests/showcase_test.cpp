// The showcase as a person meets it: `make showcase`'s runner on a machine without a display
// starts the real binary under an X server of its own and saves its window as a PNG, which
// must show the page: the page colour, ink in every band of lines, the coloured lines in their
// colours, the picture on the right with white text outlined and shadowed in dark ink over it,
// the column of other fonts above it (a bold line heavier than the same line in the regular
// face, the fallback's Chinese and the system fallback's line in their colours), and nothing
// else past the text on the right; at the foot, a paragraph wrapped in three boxes, left,
// centred and right, a blue line cut with an ellipsis within its width and red carets on a
// line of dark ink.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

constexpr int page_w = 1200, page_h = 960;
constexpr int panel_y0 = 740;  // the panel of paragraphs, across the page's foot
constexpr int picture_x0 = 800, picture_y0 = 330, picture_x1 = 1168, picture_y1 = 480;

struct band {
    const char *what;
    int y0, y1;  // rows, top-left origin
};

bool is_page(const uint8_t *p)
{
    return p[0] >= 244 && p[0] <= 250 && p[1] >= 241 && p[1] <= 247 && p[2] >= 234 && p[2] <= 240;
}

TEST(Showcase, HeadlessRunSavesThePage)
{
    const std::string png = std::string(TEXTREN_BINARY_DIR) + "/showcase.png";
    std::remove(png.c_str());
    const support::exit_info r = support::run_program(
        {"/bin/sh", std::string(TEXTREN_SOURCE_DIR) + "/scripts/run-demo.sh", TEXTREN_BINARY_DIR, "showcase",
         "textren showcase"},
        {"DISPLAY", "WAYLAND_DISPLAY"}, 120);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, png + "\n");
    const support::rgb_image shot = support::read_png(png);
    ASSERT_EQ(shot.width, page_w);
    ASSERT_EQ(shot.height, page_h);

    int page = 0, right_ink = 0;
    for (int y = 0; y < page_h; y++)
        for (int x = 0; x < page_w; x++) {
            page += is_page(shot.at(x, y));
            const bool in_picture = x >= picture_x0 && x < picture_x1 && y >= picture_y0 && y < picture_y1;
            const bool in_column = x >= 820 && x < 1190 && y < 300;  // the other fonts
            right_ink += x >= 800 && y < panel_y0 && !in_picture && !in_column && !is_page(shot.at(x, y));
        }
    EXPECT_GT(page, page_w * page_h * 3 / 4);
    EXPECT_EQ(right_ink, 0);

    const band bands[] = {
        {"the 14 px paragraph", 30, 90}, {"12 and 16 px", 100, 135}, {"24 and 48 px", 140, 215},
        {"96 px", 225, 310}, {"160 px", 330, 470}, {"kerning", 480, 520}, {"marks, Greek, Cyrillic", 530, 590},
        {"Hebrew and Arabic", 595, 660}, {"colours", 665, 700},
    };
    for (const band &b : bands) {
        int ink = 0;
        for (int y = b.y0; y < b.y1; y++)
            for (int x = 0; x < page_w; x++)
                ink += !is_page(shot.at(x, y));
        EXPECT_GT(ink, 200) << b.what;
    }
    // Pixels of a line's colour, counted over its band.
    auto coloured = [&](int y0, int y1, auto is) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < page_w; x++)
                n += is(shot.at(x, y));
        return n;
    };
    EXPECT_GT(coloured(225, 310, [](const uint8_t *p) { return p[2] > 140 && p[0] < 90; }), 2000) << "blue 96 px";
    EXPECT_GT(coloured(480, 520, [](const uint8_t *p) { return p[0] > 140 && p[1] < 90 && p[2] < 90; }), 1000)
        << "red kerning line";
    EXPECT_GT(coloured(595, 625, [](const uint8_t *p) { return p[1] > 90 && p[0] < 80 && p[2] < 100; }), 500)
        << "green Hebrew line";

    // The column of other fonts, from x = 820.
    auto column_ink = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 820; x < page_w; x++)
                n += shot.at(x, y)[0] < 128;
        return n;
    };
    const int regular = column_ink(60, 86), bold = column_ink(88, 114);
    EXPECT_GT(regular, 300) << "the regular line";
    EXPECT_GT(bold, regular * 5 / 4) << "the bold line, heavier than the regular one";
    auto column_coloured = [&](int y0, int y1, auto is) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 820; x < page_w; x++)
                n += is(shot.at(x, y));
        return n;
    };
    EXPECT_GT(column_coloured(155, 210, [](const uint8_t *p) { return p[0] > 110 && p[1] < 90 && p[2] < 90; }), 900)
        << "the fallback's two lines of hanzi in red";
    EXPECT_GT(column_coloured(248, 275, [](const uint8_t *p) { return p[2] > 130 && p[0] < 100; }), 600)
        << "the system fallback's line in blue";

    // The picture's bands are neither white nor as dark as the outline and the shadow.
    int white = 0, dark = 0;
    for (int y = picture_y0; y < picture_y1; y++)
        for (int x = picture_x0; x < picture_x1; x++) {
            const uint8_t *p = shot.at(x, y);
            white += p[0] > 235 && p[1] > 235 && p[2] > 235;
            dark += p[0] < 60 && p[1] < 60 && p[2] < 80;
        }
    EXPECT_GT(white, 1500) << "the white text over the picture";
    EXPECT_GT(dark, 1000) << "its outline and shadow";

    // The paragraph in three boxes 340 px wide from x = 32, 412 and 792, its lines 8 px inside:
    // the dark ink's margins in each box show the alignment.
    for (int i = 0; i < 3; i++) {
        const int bx0 = 32 + i * 380, bx1 = bx0 + 340;
        int lo = page_w, hi = 0;
        for (int y = panel_y0 + 24; y < panel_y0 + 120; y++)
            for (int x = bx0; x < bx1; x++)
                if (shot.at(x, y)[0] < 128) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x + 1);
                }
        ASSERT_LT(lo, hi) << "box " << i;
        const int left = lo - bx0, right = bx1 - hi;
        if (i == 0) {
            EXPECT_NEAR(left, 8, 3) << "left aligned";
        } else if (i == 1) {
            EXPECT_NEAR(left, right, 4) << "centred";
        } else {
            EXPECT_NEAR(right, 8, 3) << "right aligned";
        }
    }
    int cut_hi = 0, cut_ink = 0, carets = 0;
    for (int y = panel_y0 + 136; y < page_h; y++)
        for (int x = 0; x < page_w; x++) {
            const uint8_t *p = shot.at(x, y);
            if (y < panel_y0 + 164 && p[2] > 130 && p[0] < 110) {
                cut_ink++;
                cut_hi = std::max(cut_hi, x + 1);
            }
            carets += p[0] > 180 && p[1] < 60 && p[2] < 60;
        }
    EXPECT_GT(cut_ink, 500) << "the cut line";
    EXPECT_LE(cut_hi, 32 + 560 + 2) << "the cut line and its ellipsis within 560 px";
    EXPECT_GT(carets, 150) << "the red carets";
}

}  // namespace
