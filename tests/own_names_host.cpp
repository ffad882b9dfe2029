// A host program with functions of its own named as the module's helpers are (emalloc, efree,
// gl_take_errors): it links beside the library, whose helpers keep to their namespace, and
// draws. Returns 0 when the text left ink in the frame and the library called none of the
// host's functions; run on a display (ctest runs under Xvfb).
#include <cstdio>
#include <cstdlib>

#include <GL/gl.h>
#include <SDL2/SDL.h>

#include <textren/ren.hpp>

static int host_calls;  // calls of the host's own functions below

void *emalloc(size_t size)
{
    host_calls++;
    return malloc(size);
}

void efree(void *ptr)
{
    host_calls++;
    free(ptr);
}

bool gl_take_errors(void)
{
    host_calls++;
    return glGetError() != GL_NO_ERROR;
}

int main()
{
    constexpr int w = 300, h = 100;
    SDL_Window *win = SDL_CreateWindow("own names host", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!win || ren_init_font(win, TEXTREN_FONT) != 0) {
        fprintf(stderr, "start-up failed: %s\n", ren_strerror());
        return 1;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (ren_render_text("Hello, names", 10, 20, 280, 60, 12) != 0) {
        fprintf(stderr, "drawing failed: %s\n", ren_strerror());
        return 1;
    }
    static unsigned char pixels[w * h * 4];
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    int ink = 0;
    for (int i = 0; i < w * h; i++)
        ink += pixels[4 * i] > 128;
    ren_free();
    SDL_DestroyWindow(win);
    SDL_Quit();
    const int calls = host_calls;  // the host's own calls come after this point only
    gl_take_errors();
    printf("ink %d, library calls of the host's functions %d\n", ink, calls);
    return ink > 100 && calls == 0 ? 0 : 1;
}
