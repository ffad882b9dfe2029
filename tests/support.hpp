// Test support shared by the test programs: a temporary working directory, child processes
// with captured output, captured standard streams, a private X server, an SDL window with a
// GL context under the test's X server, PNG images and window screenshots.
//
// Everything here reports trouble by throwing std::runtime_error, which GoogleTest turns
// into a failure of the running test.
#pragma once

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unicode/utf8.h>  // U8_APPEND_UNSAFE: the UTF-8 of a codepoint

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <stb/stb_image.h>

namespace support {

// The UTF-8 of one codepoint (ICU's encoder).
inline std::string utf8(uint32_t cp)
{
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, cp);
    return std::string(bytes, static_cast<size_t>(n));
}

[[noreturn]] inline void fail(const std::string &what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + strerror(errno) : std::string()));
}

// --- files ---

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) fail("cannot write " + path);
}

// Where the demo's run-time files come from.
inline const std::string font_source = std::string(TEXTREN_DEJAVU_DIR) + "/DejaVuSansMono.ttf";
inline const std::string shader_dir = std::string(TEXTREN_BINARY_DIR) + "/shaders";  // with the build's constants

// A fresh directory under the system's temporary directory that is the working directory
// for the object's life; the previous working directory is restored and the directory
// removed with everything in it on destruction. Parallel tests never share files this way.
struct temp_cwd {
    std::filesystem::path path;
    std::filesystem::path previous;

    temp_cwd()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "textren-XXXXXX").string();
        if (!mkdtemp(templ.data())) fail("mkdtemp");
        path = templ;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~temp_cwd()
    {
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        std::filesystem::remove_all(path, ec);
    }
    temp_cwd(const temp_cwd &) = delete;
    temp_cwd &operator=(const temp_cwd &) = delete;

    // Copies the file at `from` into the directory as `name`.
    void copy_in(const std::string &from, const std::string &name) const
    {
        std::filesystem::copy_file(from, path / name, std::filesystem::copy_options::overwrite_existing);
    }
    // The files the renderer reads from its working directory: "monospace.ttf" and the
    // two shaders.
    void copy_runtime_files() const
    {
        copy_in(font_source, "monospace.ttf");
        copy_in(shader_dir + "/font_vertshader.glsl", "font_vertshader.glsl");
        copy_in(shader_dir + "/font_fragshader.glsl", "font_fragshader.glsl");
    }
};

// --- captured output ---

// An anonymous temporary file that collects what a descriptor receives.
struct capture_file {
    FILE *f = tmpfile();

    capture_file()
    {
        if (!f) fail("tmpfile");
    }
    ~capture_file() { fclose(f); }
    capture_file(const capture_file &) = delete;
    capture_file &operator=(const capture_file &) = delete;

    int fd() const { return fileno(f); }
    std::string text() const
    {
        std::string s;
        char chunk[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd(), chunk, sizeof chunk, at)) > 0; at += n) s.append(chunk, (size_t)n);
        return s;
    }
};

// Sends what this process writes to `fd` (STDOUT_FILENO or STDERR_FILENO) into a file for
// the object's life; text() returns everything written so far. The stream is restored on
// destruction.
struct capture_fd {
    int target;
    int saved;
    capture_file file;

    explicit capture_fd(int fd) : target(fd), saved(dup(fd))
    {
        if (saved < 0) fail("dup");
        flush();
        dup2(file.fd(), target);
    }
    ~capture_fd()
    {
        flush();
        dup2(saved, target);
        close(saved);
    }
    capture_fd(const capture_fd &) = delete;
    capture_fd &operator=(const capture_fd &) = delete;

    std::string text() const
    {
        flush();
        return file.text();
    }
    static void flush()
    {
        fflush(stdout);
        fflush(stderr);
    }
};

// How a child process ended and what it wrote.
struct exit_info {
    bool exited = false;     // ended through exit or a return from main
    int status = -1;         // exit status when `exited`
    int signal = 0;          // the signal that ended it when not `exited`
    bool timed_out = false;  // still running at the deadline (then killed)
    std::string out, err;    // standard output and standard error
};

inline exit_info decode_wait_status(int ws)
{
    exit_info r;
    if (WIFEXITED(ws)) {
        r.exited = true;
        r.status = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        r.signal = WTERMSIG(ws);
    }
    return r;
}

// Waits for `pid` until the deadline; SIGKILLs it at the deadline. Returns the wait status.
inline int wait_with_deadline(pid_t pid, double timeout_s, bool *timed_out)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(timeout_s);
    int ws = 0;
    for (;;) {
        pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid) return ws;
        if (r < 0) fail("waitpid");
        if (clock::now() >= deadline) {
            *timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return ws;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs fn in a forked child with its standard output and error captured; the child ends
// with status 0 when fn returns. Meant for code that ends the process (err, exit). Fork
// only from a process without other threads, that is before any GL context exists.
inline exit_info run_forked(const std::function<void()> &fn, double timeout_s = 60)
{
    capture_file out, err;
    capture_fd::flush();
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        dup2(out.fd(), STDOUT_FILENO);
        dup2(err.fd(), STDERR_FILENO);
        fn();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    bool timed_out = false;
    exit_info r = decode_wait_status(wait_with_deadline(pid, timeout_s, &timed_out));
    r.timed_out = timed_out;
    r.out = out.text();
    r.err = err.text();
    return r;
}

// The environment of this process with `changes` applied: "NAME=value" sets NAME, a bare
// "NAME" removes it.
inline std::vector<std::string> changed_environment(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) env.emplace_back(*e);
    for (const std::string &c : changes) {
        std::string name = c.substr(0, c.find('='));
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

// A program running in the background with its standard output and error captured; killed
// (SIGKILL) and reaped on destruction if it is still running.
struct child {
    capture_file out, err;
    pid_t pid = -1;
    bool reaped = false;
    int wait_status = 0;

    // argv[0] is the program's path; `env_changes` as for changed_environment.
    child(const std::vector<std::string> &argv, const std::vector<std::string> &env_changes = {})
    {
        std::vector<std::string> env = changed_environment(env_changes);
        std::vector<char *> args, envp;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        for (std::string &e : env) envp.push_back(e.data());
        args.push_back(nullptr);
        envp.push_back(nullptr);
        capture_fd::flush();
        pid = fork();
        if (pid < 0) fail("fork");
        if (pid == 0) {
            dup2(out.fd(), STDOUT_FILENO);
            dup2(err.fd(), STDERR_FILENO);
            execve(args[0], args.data(), envp.data());
            fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
            _exit(127);
        }
    }
    ~child()
    {
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;

    // True while the process has not ended.
    bool running()
    {
        if (reaped) return false;
        if (waitpid(pid, &wait_status, WNOHANG) == pid) reaped = true;
        return !reaped;
    }
    // Waits until it ends, or SIGKILLs it at the deadline (then timed_out is set).
    exit_info wait(double timeout_s)
    {
        bool timed_out = false;
        if (!reaped) {
            wait_status = wait_with_deadline(pid, timeout_s, &timed_out);
            reaped = true;
        }
        exit_info r = decode_wait_status(wait_status);
        r.timed_out = timed_out;
        r.out = out.text();
        r.err = err.text();
        return r;
    }
    // Sends `sig` and waits as wait() does.
    exit_info stop(int sig, double timeout_s)
    {
        if (running()) kill(pid, sig);
        return wait(timeout_s);
    }
};

// Runs a program to its end (SIGKILLed at the deadline) and returns how it ended.
inline exit_info run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env_changes = {},
                             double timeout_s = 60)
{
    child c(argv, env_changes);
    return c.wait(timeout_s);
}

// Polls pred every 20 ms until it holds or the time is up; returns its last value.
inline bool wait_until(const std::function<bool()> &pred, double timeout_s)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// --- X servers ---

// An X server of this test's own (Xvfb), made $DISPLAY of this process and its children for
// the object's life. A program that draws once and never redraws (the demo) loses whatever
// another window covers; windows of tests running in parallel on a shared server would.
struct private_display {
    std::string name;      // ":N"
    std::string previous;  // $DISPLAY before, restored on destruction
    bool had_previous = false;
    std::unique_ptr<child> server;

    // The display number is chosen here, not by Xvfb: servers left to pick their own number and
    // starting at the same moment (tests run in parallel) can pick the same one, while a server
    // given a number in use refuses to start, and another number is tried. The server does not
    // reset when its last client leaves: while it resets it refuses connections, and a program
    // started beside a screenshot's probes would meet that.
    explicit private_display(double timeout_s = 30)
    {
        constexpr int attempts = 20;
        std::random_device seed;
        for (int i = 0; i < attempts && name.empty(); i++) {
            const std::string number = std::to_string(100 + seed() % 32000);
            if (start_server(number, timeout_s))
                name = ":" + number;
        }
        if (name.empty())
            throw std::runtime_error("Xvfb did not start: " + server->err.text());
        if (const char *d = getenv("DISPLAY")) {
            had_previous = true;
            previous = d;
        }
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~private_display()
    {
        if (had_previous)
            setenv("DISPLAY", previous.c_str(), 1);
        else
            unsetenv("DISPLAY");
        server->stop(SIGTERM, 10);
    }
    private_display(const private_display &) = delete;
    private_display &operator=(const private_display &) = delete;

private:
    // Starts a server on display `number`; true once it serves it, false when it ended first.
    bool start_server(const std::string &number, double timeout_s)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
        fcntl(fds[1], F_SETFD, 0);  // Xvfb writes the display number into this end once it serves it
        server = std::make_unique<child>(std::vector<std::string>{"/usr/bin/Xvfb", ":" + number, "-displayfd",
                                                                  std::to_string(fds[1]), "-noreset", "-screen", "0",
                                                                  "1280x1024x24", "-nolisten", "tcp"});
        close(fds[1]);
        const bool serving = wait_for_line(fds[0], timeout_s);
        close(fds[0]);
        return serving;
    }

    // True when a whole line arrives on fd before the deadline; false when the writer closes it
    // (the server ended) first. A server that neither writes nor ends is a failure of its own.
    bool wait_for_line(int fd, double timeout_s)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, (int)left.count()) <= 0)
                throw std::runtime_error("Xvfb did not start: " + server->err.text());
            char c;
            if (read(fd, &c, 1) != 1)
                return false;
            if (c == '\n')
                return true;
        }
    }
};

// --- images ---

// An 8-bit RGB image, rows top first.
struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // width * height * 3 bytes

    const uint8_t *at(int x, int y) const { return &px[((size_t)y * (size_t)width + (size_t)x) * 3]; }
    bool empty() const { return width == 0; }
};

// The PNG at `path` as RGB; empty when it cannot be read.
inline rgb_image read_png(const std::string &path)
{
    rgb_image img;
    int channels = 0;
    unsigned char *data = stbi_load(path.c_str(), &img.width, &img.height, &channels, 3);
    if (!data) return rgb_image{};
    img.px.assign(data, data + (size_t)img.width * (size_t)img.height * 3);
    stbi_image_free(data);
    return img;
}

// The pixels of the current GL framebuffer's lower-left w by h rectangle, rows top first.
inline rgb_image read_framebuffer(int w, int h)
{
    rgb_image img{w, h, std::vector<uint8_t>((size_t)w * (size_t)h * 3)};
    std::vector<uint8_t> rows(img.px.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    size_t row = (size_t)w * 3;
    for (int y = 0; y < h; y++) memcpy(&img.px[(size_t)y * row], &rows[(size_t)(h - 1 - y) * row], row);
    return img;
}

// Takes a screenshot of the window titled `title` on $DISPLAY into the PNG file at
// `png_path`, once the window exists and has drawn (scripts/screenshot.sh), and reads it.
// Gives up as soon as `program`, whose window it is, has ended, and then says how it ended.
inline rgb_image screenshot_window(const std::string &title, const std::string &png_path, double timeout_s,
                                   child &program)
{
    const std::vector<std::string> argv = {"/bin/sh", std::string(TEXTREN_SOURCE_DIR) + "/scripts/screenshot.sh", title,
                                           png_path, std::to_string((int)timeout_s), std::to_string(program.pid)};
    exit_info r = run_program(argv, {}, timeout_s + 10);
    if (!r.exited || r.status != 0) {
        const exit_info end = program.stop(SIGTERM, 10);  // how the program ended, for the message
        throw std::runtime_error("screenshot failed: " + r.err + "the program " +
                                 (end.exited ? "exited with status " + std::to_string(end.status)
                                             : "ended by signal " + std::to_string(end.signal)) +
                                 ", standard output \"" + end.out + "\", standard error \"" + end.err + "\"");
    }
    return read_png(png_path);
}

// --- windows and GL contexts ---

// An SDL window (for OpenGL unless other flags are given) on the test's X server; SDL is
// shut down with it.
struct sdl_window {
    SDL_Window *win = nullptr;

    explicit sdl_window(int w = 500, int h = 500, const char *title = "textren test", Uint32 flags = SDL_WINDOW_OPENGL)
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
        win = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
        if (!win) {
            SDL_Quit();
            throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
        }
    }
    ~sdl_window()
    {
        SDL_DestroyWindow(win);
        SDL_Quit();
    }
    sdl_window(const sdl_window &) = delete;
    sdl_window &operator=(const sdl_window &) = delete;
};

// A window with a GL context of its own, current on this thread, entry points loaded: for
// the GL helpers that run without ren_init.
struct gl_context {
    sdl_window window;
    SDL_GLContext ctx = nullptr;

    explicit gl_context(int w = 500, int h = 500) : window(w, h)
    {
        ctx = SDL_GL_CreateContext(window.win);
        if (!ctx) throw std::runtime_error(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
        GLenum e = glewInit();
        if (e != GLEW_OK) {
            SDL_GL_DeleteContext(ctx);
            throw std::runtime_error(std::string("glewInit: ") + (const char *)glewGetErrorString(e));
        }
    }
    ~gl_context() { SDL_GL_DeleteContext(ctx); }
    gl_context(const gl_context &) = delete;
    gl_context &operator=(const gl_context &) = delete;
};

// A hidden window with a 3.3 core-profile context of its own, current on this thread, made as
// a host program makes it; GLEW's entry points are loaded for the test's own GL calls.
struct core_context {
    SDL_Window *win = nullptr;
    SDL_GLContext ctx = nullptr;

    explicit core_context(int w = 500, int h = 500, const char *title = "textren core")
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        win = SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (win) ctx = SDL_GL_CreateContext(win);
        if (!ctx) {
            std::string why = SDL_GetError();
            if (win) SDL_DestroyWindow(win);
            SDL_Quit();
            throw std::runtime_error("core-profile context: " + why);
        }
        glewExperimental = GL_TRUE;  // a core profile lists its extensions only through glGetStringi
        GLenum e = glewInit();
        while (glGetError() != GL_NO_ERROR) {}  // GLEW's glGetString(GL_EXTENSIONS) is refused
        if (e != GLEW_OK) {
            SDL_GL_DeleteContext(ctx);
            SDL_DestroyWindow(win);
            SDL_Quit();
            throw std::runtime_error(std::string("glewInit: ") + (const char *)glewGetErrorString(e));
        }
    }
    ~core_context()
    {
        SDL_GL_DeleteContext(ctx);
        SDL_DestroyWindow(win);
        SDL_Quit();
    }
    core_context(const core_context &) = delete;
    core_context &operator=(const core_context &) = delete;
};

}  // namespace support
