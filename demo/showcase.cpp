// The showcase: one page of typeset text with DejaVu Sans (sizes from 12 to 160 pixels,
// kerning, combining marks, Greek, Cyrillic, Hebrew and Arabic mixed with Latin and digits,
// colours, an outline and a soft shadow over a picture) and, in a column on the right, other
// fonts: the bold face fontconfig finds, a Chinese paragraph from a fallback font and a line of
// many scripts through the system fallback; below, a panel of paragraphs: one wrapped in three
// alignments, a line cut with an ellipsis and carets at a few offsets of a mixed-direction line,
// all drawn in one batch. Drawn once and kept on screen until the process is
// stopped.
#include <cstdio>
#include <initializer_list>  // the caret offsets

#include <GL/glew.h>  // the page's clear
#include <SDL2/SDL.h>

#include <textren/ren.hpp>

namespace {

constexpr int page_w = 1200, page_h = 960;
constexpr float margin = 32;
constexpr float column = 830;  // the left edge of the column of other fonts

constexpr ren_color ink = {30, 32, 40, 255};
constexpr ren_color white = {255, 255, 255, 255};
constexpr ren_color grey = {110, 114, 125, 255};

// Draws `text` in `font` at the pen and moves the pen down by its lines, plus `gap` pixels.
void font_line(ren_font *font, float x, float *y, const char *text, float size, ren_color color, float gap = 6)
{
    ren_text_box box;
    ren_font_measure(font, text, size, &box);
    *y += box.ascent;
    ren_font_draw(font, text, x, *y, size, color);
    *y += (float)(box.lines - 1) * box.line_height - box.descent + gap;
}

void line(float *y, const char *text, float size, ren_color color, float gap = 6)
{
    font_line(ren_default_font(), margin, y, text, size, color, gap);
}

// The column of other fonts; a font the system does not have leaves its lines out.
void draw_other_fonts(void)
{
    float y = margin;
    ren_font *regular = ren_default_font();
    font_line(regular, column, &y, "Other fonts, in one process:", 18, grey, 10);
    font_line(regular, column, &y, "Regular: Sphinx of quartz", 24, ink);
    if (ren_font *bold = ren_font_match("DejaVu Sans:bold"))
        font_line(bold, column, &y, "Bold: Sphinx of quartz", 24, ink, 16);
    // DejaVu Sans has no CJK: the paragraph's hanzi come from its fallback.
    ren_font *text = ren_font_load(TEXTREN_DEJAVU_SANS);
    if (ren_font *cjk = ren_font_match("Droid Sans Fallback"); text && cjk && ren_font_add_fallback(text, cjk) == 0)
        font_line(text, column, &y,
                  "Fallback (Droid Sans Fallback):\n"
                  "\xe6\x98\xa5\xe7\x9c\xa0\xe4\xb8\x8d\xe8\xa7\x89\xe6\x99\x93\xef\xbc\x8c"
                  "\xe5\xa4\x84\xe5\xa4\x84\xe9\x97\xbb\xe5\x95\xbc\xe9\xb8\x9f\xe3\x80\x82\n"
                  "\xe5\xa4\x9c\xe6\x9d\xa5\xe9\xa3\x8e\xe9\x9b\xa8\xe5\xa3\xb0\xef\xbc\x8c"
                  "\xe8\x8a\xb1\xe8\x90\xbd\xe7\x9f\xa5\xe5\xa4\x9a\xe5\xb0\x91\xe3\x80\x82",
                  26, {150, 40, 40, 255}, 16);
    // A font with no chain, asking fontconfig for each character it lacks.
    if (ren_font *any = ren_font_load(TEXTREN_DEJAVU_SANS); any && ren_font_system_fallback(any, 1) == 0)
        font_line(any, column, &y,
                  "System fallback:\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe3\x81\xb2\xe3\x82\x89\xe3\x81\x8c\xe3\x81\xaa "
                  "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac",
                  24, {40, 80, 170, 255});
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

// A filled box from (x, y), w by h pixels, top-left origin.
void fill_box(int x, int y, int w, int h, float r, float g, float b)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, page_h - y - h, w, h);  // GL's window origin is the bottom-left corner
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// The panel of paragraphs: boxes show the wrapping width; red bars are carets.
void draw_paragraphs(void)
{
    ren_font *font = ren_default_font();
    constexpr int top = 740, box_w = 340, box_h = 96, gap = 40;
    constexpr float pad = 8;
    const char *text = "Lines break where the Unicode rules allow, each taking as much as fits in the box; "
                       "a word too long for it breaks between characters.";
    const struct { int align; const char *name; } boxes[] = {
        {REN_ALIGN_LEFT, "LEFT"}, {REN_ALIGN_CENTER, "CENTER"}, {REN_ALIGN_RIGHT, "RIGHT"}};
    for (int i = 0; i < 3; i++)
        fill_box((int)margin + i * (box_w + gap), top + 24, box_w, box_h, 0.91f, 0.90f, 0.86f);
    const float x0 = margin;
    float y = top;
    ren_text_box box;
    ren_measure_text("P", 16, &box);
    ren_begin();  // the panel's text in one draw per size
    ren_draw_text("Paragraphs: wrapped in three alignments, cut with an ellipsis, carets in mixed text",
                  x0, y + box.ascent, 16, grey);
    for (int i = 0; i < 3; i++) {
        const ren_paragraph p{box_w - 2 * pad, boxes[i].align, 0, 0};
        const float bx = x0 + (float)(i * (box_w + gap)) + pad;
        ren_font_measure_paragraph(font, text, 15, &p, &box);
        ren_font_draw_paragraph(font, text, bx, (float)top + 24 + pad + box.ascent, 15, ink, &p);
    }
    y = top + 24 + box_h + 16;
    const ren_paragraph cut{560, REN_ALIGN_START, 1, 1};
    ren_font_measure_paragraph(font, "x", 20, &cut, &box);
    ren_font_draw_paragraph(font,
                            "This line is far too long for its 560 pixels, so it is cut where it no longer fits "
                            "and ends in an ellipsis",
                            x0, y + box.ascent, 20, {40, 80, 170, 255}, &cut);
    y += box.line_height + 12;
    const char *mixed = "Caret: abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d 123 def";
    const ren_paragraph line{0, REN_ALIGN_START, 0, 0};
    ren_font_measure_paragraph(font, mixed, 28, &line, &box);
    const float base = y + box.ascent;
    ren_font_draw_paragraph(font, mixed, x0, base, 28, ink, &line);
    ren_end();
    for (size_t offset : {7u, 11u, 15u, 20u, 24u, 27u}) {  // before "abc", in the Hebrew, "123", "def", the end
        ren_caret caret;
        if (ren_font_caret(font, mixed, 28, &line, offset, &caret) == 0)
            fill_box((int)(x0 + caret.x) - 1, (int)(base + caret.top), 2, (int)(caret.bottom - caret.top), 0.85f,
                     0.1f, 0.1f);
    }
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
    draw_other_fonts();
    draw_paragraphs();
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
