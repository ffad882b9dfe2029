// A count of the GL calls a benchmark's code makes, ours and Dear ImGui's OpenGL 3 backend's
// alike: each entry point is wrapped by a function that adds one and calls the real one.
//
// Ours go through GLEW's function pointers and, for the GL 1.1 functions, straight to libGL:
// gl_calls.cpp defines those 1.1 functions in the benchmark program, so that the library linked
// into it calls them there (the real ones found with dlsym), and swaps GLEW's pointers. ImGui's
// backend calls every function through its own loader's table, whose pointers
// gl_calls_imgui.cpp swaps. Count differences around the code measured: anything else the
// program calls in between counts too.
#pragma once

#include <cstdint>

namespace bench {

// Wraps GLEW's pointers; after glewInit (ren_init), again after any later glewInit.
void count_our_gl_calls();
// Wraps the pointers of ImGui's backend; after ImGui_ImplOpenGL3_Init.
void count_imgui_gl_calls();
// GL calls counted so far.
uint64_t gl_calls();

namespace detail {
extern uint64_t gl_call_count;

// The wrapper of the function pointer at `Slot`: one more call, then the pointer it replaced.
template <auto Slot> struct counted;
template <class R, class... A, R (**Slot)(A...)> struct counted<Slot> {
    static inline R (*real)(A...) = nullptr;
    static R call(A... a)
    {
        gl_call_count++;
        return real(a...);
    }
    static void install()
    {
        if (*Slot && *Slot != &call) {
            real = *Slot;
            *Slot = &call;
        }
    }
};
}  // namespace detail

}  // namespace bench
