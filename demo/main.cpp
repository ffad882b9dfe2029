// The demo: one window, one line of text, drawn once and kept on screen until the process is
// killed. It reads no events; SDL's signal handlers are off, so SIGTERM and SIGINT end it.
#include <cstdio>

#include <SDL2/SDL.h>

#include "ren.hpp"

int main(void)
{
    // SDL would otherwise turn SIGTERM and SIGINT into quit events that nothing reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_Window *win = SDL_CreateWindow("test render", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                       500, 500, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (ren_init(win)) {
        printf("renderer init error: %s\n", ren_strerror());
        return 1;
    }
    ren_render_text("ciao mamma", 100, 100, 100, 100, 12);
    SDL_GL_SwapWindow(win);
    for (;;) SDL_Delay(100);  // sleeps instead of spinning; never leaves
}
