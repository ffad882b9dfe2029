// A host program with its own core-profile context that draws text into it through
// ren_init_context, then checks the pixels: white text in the text box, its own clear colour
// everywhere else. Built by CMake, against an installed package or the source tree.
// Usage: host_core FONT_PATH (run in a directory without any of the module's files).
#include <cstdio>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <textren/ren.hpp>

// Globals of the host that carry the module's internal names: the module's own live in its
// namespace, so these link beside it.
int ren = 1;
int ren_errno = 2;
int ren_drawable_height = 3;

constexpr int width = 320, height = 80;

// Pixels of the w x h box with its top-left corner at (x, y) whose red byte passes `level`.
static int bright_pixels(const unsigned char *rgb, int x, int y, int w, int h, int level)
{
    int n = 0;
    for (int row = y; row < y + h; row++)
        for (int col = x; col < x + w; col++) n += rgb[3 * ((height - 1 - row) * width + col)] > level;
    return n;
}

int main(int argc, char **argv)
{
    if (argc != 2 || SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window *win = SDL_CreateWindow("textren core host", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext gl = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!gl) {
        printf("no core-profile context: %s\n", SDL_GetError());
        return 1;
    }
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (ren_init_context(argv[1]) != 0 || ren_render_text("Hello, host", 10, 10, 200, 40, 12) != 0) {
        printf("textren: %s\n", ren_strerror());
        return 1;
    }
    static unsigned char rgb[width * height * 3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    const int text = bright_pixels(rgb, 10, 10, 200, 40, 200);
    const int outside = bright_pixels(rgb, 220, 0, 100, height, 10) + bright_pixels(rgb, 0, 50, 220, 30, 10);
    ren_free();
    const bool own_context_kept = SDL_GL_GetCurrentContext() == gl;
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    printf("text pixels %d, outside %d, context kept %d, host globals %d %d %d\n", text, outside,
           own_context_kept, ren, ren_errno, ren_drawable_height);
    return text > 200 && outside == 0 && own_context_kept ? 0 : 1;
}
