// A host program built against the installed library: pkg-config --cflags --libs textren.
// Run it where monospace.ttf and the two shader files lie.
#include <cstdio>
#include <SDL2/SDL.h>
#include <textren/ren.hpp>

int main(void)
{
    SDL_Window *win = SDL_CreateWindow("textren host", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 60,
                                       SDL_WINDOW_OPENGL);
    if (ren_init(win) != 0 || ren_render_text("Hello, world", 10, 10, 300, 40, 12) != 0) {
        printf("textren: %s\n", ren_strerror());
        return 1;
    }
    SDL_GL_SwapWindow(win);
    ren_free();
    SDL_DestroyWindow(win);
    return 0;
}
