// The showcase: one page of typeset text with DejaVu Sans (sizes from 12 to 160 pixels,
// kerning, combining marks, Greek, Cyrillic, Hebrew and Arabic mixed with Latin and digits,
// colours, an outline and a soft shadow over a picture), drawn once and kept on screen until
// the process is stopped.
#include <cstdio>

#include <GL/glew.h>  // the page's clear
#include <SDL2/SDL.h>

#include <textren/ren.hpp>

namespace {

constexpr int page_w = 1200, page_h = 730;
constexpr float margin = 32;

constexpr ren_color ink = {30, 32, 40, 255};
constexpr ren_color white = {255, 255, 255, 255};
constexpr ren_color grey = {110, 114, 125, 255};

// Draws `text` at the pen and moves the pen down by its lines, plus `gap` pixels.
void line(float *y, const char *text, float size, ren_color color, float gap = 6)
{
    ren_text_box box;
    ren_measure_text(text, size, &box);
    *y += box.ascent;
    ren_draw_text(text, margin, *y, size, color);
    *y += (float)(box.lines - 1) * box.line_height - box.descent + gap;
}

// A picture to set text over: bands from a dusk blue to an orange, in the box from (x, y) to
// (x + w, y + h), top-left origin.
void draw_picture(int x, int y, int w, int h)
{
    constexpr int bands = 16;
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < bands; i++) {
        const float t = (float)i / (bands - 1);
        const int y0 = y + h * i / bands, y1 = y + h * (i + 1) / bands;
        glScissor(x, page_h - y1, w, y1 - y0);  // GL's window origin is the bottom-left corner
        glClearColor(0.20f + 0.75f * t, 0.30f + 0.25f * t, 0.65f - 0.45f * t, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
}

// White text with a dark outline and white text with a soft shadow, over the picture.
void draw_effects(void)
{
    constexpr int x = 800, y = 330, w = 368, h = 150;
    draw_picture(x, y, w, h);
    const ren_text_effect outline = {{20, 24, 40, 255}, 2.5f, {0, 0, 0, 0}, 0, 0, 0};
    ren_set_text_effect(&outline);
    ren_draw_text("Outlined", x + 20, y + 62, 48, white);
    const ren_text_effect shadow = {{0, 0, 0, 0}, 0, {10, 10, 30, 200}, 3, 4, 6};
    ren_set_text_effect(&shadow);
    ren_draw_text("soft shadow, 36 px", x + 20, y + 124, 36, white);
    ren_set_text_effect(nullptr);
}

void draw_page(void)
{
    glClearColor(0.97f, 0.96f, 0.93f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    float y = margin;
    line(&y,
         "Typeset text from one small atlas of distance fields: each line is laid out by the Unicode\n"
         "Bidirectional Algorithm and shaped by HarfBuzz, so kerning, ligatures and marks apply, and\n"
         "glyph positions keep their sub-pixel places. Every size below comes from the same 32-pixel\n"
         "cells, each pixel covered by its area inside the edge. (This paragraph is set at 14 px.)",
         14, ink, 14);
    line(&y, "12 px  The quick brown fox jumps over the lazy dog. 0123456789", 12, grey);
    line(&y, "16 px  The quick brown fox jumps over the lazy dog. 0123456789", 16, grey);
    line(&y, "24 px  The quick brown fox jumps over the lazy dog.", 24, ink);
    line(&y, "48 px  Sphinx of black quartz", 48, ink, 0);
    line(&y, "96 px Glyph", 96, {40, 90, 170, 255}, 0);
    line(&y, "160 Ag&", 160, ink, 0);
    line(&y, "AVATAR Wave To  (kerning)", 48, {170, 50, 40, 255});
    line(&y, "Combining marks: e\xcc\x81 a\xcc\x88 n\xcc\x83 o\xcc\x82\xcc\xa3 u\xcc\x8a c\xcc\xa7  Z\xcc\x87 q\xcc\x83", 32, ink);
    line(&y, "Greek: \xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5  "
             "Cyrillic: \xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91 "
             "\xd1\x8d\xd1\x82\xd0\xb8\xd1\x85 \xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba",
         24, ink);
    line(&y, "Hebrew: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d, version 2.0 "
             "\xd7\x91\xd7\xa9\xd7\xa0\xd7\xaa 2026",
         28, {30, 110, 60, 255});
    line(&y, "Arabic: \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 "
             "123 \xd9\x85\xd8\xb9 Latin",
         28, {120, 60, 150, 255});
    float x = margin;
    const struct { const char *word; ren_color color; } words[] = {
        {"Colours: ", ink}, {"red ", {200, 40, 40, 255}}, {"green ", {30, 150, 60, 255}},
        {"blue ", {40, 80, 210, 255}}, {"half alpha ", {30, 32, 40, 128}}, {"quarter", {30, 32, 40, 64}},
    };
    ren_text_box box;
    ren_measure_text("C", 32, &box);
    y += box.ascent;
    for (const auto &w : words) {
        ren_draw_text(w.word, x, y, 32, w.color);
        ren_measure_text(w.word, 32, &box);
        x += box.width;
    }
    draw_effects();
}

}  // namespace

int main(void)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // SIGTERM and SIGINT end it
    SDL_Window *win = SDL_CreateWindow("textren showcase", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, page_w,
                                       page_h, SDL_WINDOW_OPENGL);
    if (!win || ren_init_font(win, TEXTREN_DEJAVU_SANS) != 0) {
        printf("showcase: cannot start the renderer: %s\n", ren_strerror());
        return 1;
    }
    draw_page();
    SDL_GL_SwapWindow(win);
    for (;;) SDL_Delay(100);
}
