// A host program of the renderer: opens a window (hidden, so that it covers no other test's
// window), starts the renderer, draws lines that add glyphs to the atlas, then releases the
// renderer and the window and returns 0. Run from a directory with the font and the shaders;
// in the sanitizer build LeakSanitizer then checks at exit that nothing the project allocated
// is left.

#include <cstdio>

#include <SDL2/SDL.h>

#include "ren.hpp"

int main()
{
    SDL_Window *win = SDL_CreateWindow("teardown host", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       300, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (ren_init(win) != 0) {
        fprintf(stderr, "renderer init error: %s\n", ren_strerror());
        return 1;
    }
    const char *const lines[] = {"ciao mamma", "caf\xC3\xA9 \xE2\x82\xAC 5", "\xCE\xB1\xCE\xB2\n\xC3\xB1\x80"};
    int y = 10;
    for (const char *line : lines) {
        if (ren_render_text(line, 10, y, 280, 40, 12) != 0) {
            fprintf(stderr, "drawing failed: %s\n", ren_strerror());
            return 1;
        }
        y += 50;
    }
    SDL_GL_SwapWindow(win);
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
