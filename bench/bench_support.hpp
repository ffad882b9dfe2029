// Support shared by the benchmark programs: timing our code against a peer in the same run,
// samples taken in a child process of their own, and the renderer's run-time files.
//
// Ratios are measured by running both sides alternately inside every iteration, so that the
// shared, noisy machine slows both alike; quote the median of several repetitions
// (--benchmark_repetitions=N), as scripts/run-bench.sh does.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <ctime>      // clock_gettime: a thread's CPU time

#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include "ren.hpp"
#include "support.hpp"  // temp_cwd, font_source, shader_dir (tests/support.hpp)

namespace bench {

// Seconds one call of fn takes on the steady clock.
template <class F> double seconds(F &&fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds of this thread's CPU time one call of fn takes: the call's own work, without the
// waits for Mesa's rasteriser threads (the GPU of a software renderer).
template <class F> double cpu_seconds(F &&fn)
{
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    fn();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// Times `ours` and `peer` alternately in every iteration with `clock` (seconds or
// cpu_seconds). The benchmark's (manual) time is ours; the counters give the peer's time per
// iteration in microseconds and ours over the peer's. `items` is what one call handles
// (glyphs), for the per-item rate.
template <class Clock, class Ours, class Peer>
void versus_by(benchmark::State &state, double items, Clock &&clock, Ours &&ours, Peer &&peer)
{
    double ours_total = 0, peer_total = 0;
    for (auto _ : state) {
        const double t = clock(ours);
        peer_total += clock(peer);
        ours_total += t;
        state.SetIterationTime(t);
    }
    const double n = (double)state.iterations();
    state.counters["peer_us"] = peer_total / n * 1e6;
    state.counters["ratio"] = ours_total / peer_total;
    state.counters["items/s"] = n * items / ours_total;
}

// versus_by on the steady clock.
template <class Ours, class Peer>
void versus(benchmark::State &state, double items, Ours &&ours, Peer &&peer)
{
    versus_by(state, items, [](auto &&fn) { return seconds(fn); }, ours, peer);
}

// Runs `sample` in a forked child, which returns the seconds it measured; the parent gets
// them through a pipe. For code that starts once per process (renderer, glyph cache). Fork
// only from a process without threads and without a GL context of its own.
template <class F> double child_sample(F &&sample)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The child never returns into the benchmark loop: it reports one number or fails.
        close(fds[0]);
        try {
            double s = sample();
            ssize_t n = write(fds[1], &s, sizeof s);
            _exit(n == (ssize_t)sizeof s ? 0 : 1);
        } catch (const std::exception &e) {
            fprintf(stderr, "benchmark child: %s\n", e.what());
            _exit(1);
        }
    }
    close(fds[1]);
    double s = -1;
    ssize_t n = read(fds[0], &s, sizeof s);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != (ssize_t)sizeof s || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || s < 0)
        throw std::runtime_error("benchmark child failed");
    return s;
}

// A benchmark whose every iteration is one child_sample. A failed sample is taken again
// (up to three tries), since a child can meet a passing failure of the X server.
template <class F> void per_process(benchmark::State &state, F &&sample)
{
    constexpr int tries = 3;
    for (auto _ : state) {
        for (int t = 1;; t++) {
            try {
                state.SetIterationTime(child_sample(sample));
                break;
            } catch (const std::exception &e) {
                if (t < tries) continue;
                state.SkipWithError(e.what());
                return;
            }
        }
    }
}

// A temporary working directory holding "monospace.ttf" and the two shaders (the renderer
// reads them from its working directory); it is the working directory from the first call to
// the end of the program.
struct runtime_files : support::temp_cwd {
    runtime_files() { copy_runtime_files(); }
};

inline void enter_runtime_dir()
{
    static runtime_files dir;
}

// The renderer started in a hidden window of its own (under the X server of
// scripts/with-xvfb.sh), working in the runtime directory; one per process, since the renderer
// and the glyph cache are program-wide. Released at exit.
struct started_renderer {
    SDL_Window *win = nullptr;

    started_renderer()
    {
        enter_runtime_dir();
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
        win = SDL_CreateWindow("textren bench", 0, 0, 800, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!win || ren_init(win) != 0) throw std::runtime_error(std::string("ren_init: ") + ren_strerror());
    }
    ~started_renderer()
    {
        ren_free();
        SDL_DestroyWindow(win);
        SDL_Quit();
    }
    started_renderer(const started_renderer &) = delete;
    started_renderer &operator=(const started_renderer &) = delete;
};

inline started_renderer &the_renderer()
{
    static started_renderer r;
    return r;
}

}  // namespace bench
