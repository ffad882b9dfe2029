// font_workers: a pool of threads for one batch of independent jobs, made and joined in one call.
#include "font_workers.hpp"

#include <algorithm>     // std::min, std::clamp
#include <atomic>        // the next job's index, shared by the threads
#include <cstdlib>       // getenv
#include <new>           // std::bad_alloc: a thread's state that cannot be allocated
#include <system_error>  // std::system_error: a thread the system cannot start
#include <vector>

// --- constants ---

constexpr const char *threads_variable = "TEXTREN_THREADS";

// --- module state ---

namespace {

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

std::thread (*font_start_worker)(std::function<void()> body) = start_thread;

// --- private helpers ---

namespace {

// The value of `text` when it is a positive decimal integer (digits only), capped at `cap`;
// 0 otherwise.
uint32_t positive_integer(const char *text, uint32_t cap)
{
    if (!text || !*text)
        return 0;
    uint64_t value = 0;
    for (const char *c = text; *c; c++) {
        if (*c < '0' || *c > '9')
            return 0;
        value = std::min<uint64_t>(value * 10 + (uint64_t)(*c - '0'), uint64_t{cap} + 1);
    }
    return (uint32_t)std::min<uint64_t>(value, cap);
}

}  // namespace

// --- public interface ---

uint32_t font_worker_count(uint32_t jobs)
{
    if (jobs == 0)
        return 1;
    uint32_t wanted = positive_integer(getenv(threads_variable), jobs);
    if (wanted == 0)
        wanted = std::thread::hardware_concurrency();  // 0 when the machine does not tell
    return std::clamp<uint32_t>(wanted, 1, jobs);
}

void font_run_workers(uint32_t jobs, uint32_t threads, const std::function<void(uint32_t)> &job)
{
    std::atomic<uint32_t> next{0};
    auto take_jobs = [&next, jobs, &job] {
        for (uint32_t i = next.fetch_add(1); i < jobs; i = next.fetch_add(1))
            job(i);
    };
    std::vector<std::thread> started;
    try {
        started.reserve(threads - 1);  // so that keeping a started thread cannot throw
    } catch (const std::bad_alloc &) {
        threads = 1;
    }
    for (uint32_t t = 1; t < threads; t++) {
        try {
            started.push_back(font_start_worker(take_jobs));
        } catch (const std::system_error &) {
            break;  // no more are tried: the threads already running take the rest
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    take_jobs();
    for (std::thread &worker : started)
        worker.join();
}
