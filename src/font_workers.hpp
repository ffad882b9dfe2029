// font_workers: the threads that make the start-up glyphs' fields during a font load. Each
// job is independent and writes only its own result; the calling thread takes jobs too and
// returns when every job is done and every thread it started has been joined, so no thread
// outlives the call and nothing else in the font module is thread-aware.
#pragma once

#include <cstdint>
#include <functional>  // the job: any callable taking the job's index
#include <thread>      // the seam's thread

// Threads for `jobs` jobs, the calling thread included: the environment variable
// TEXTREN_THREADS when it is a positive integer, otherwise the machine's hardware threads;
// never more than `jobs`, never fewer than 1.
uint32_t font_worker_count(uint32_t jobs);

// Runs job(i) for every i below `jobs`, on `threads` threads counting the caller (1 starts
// none). A thread that cannot be started is no error: no more are tried, and the threads
// already running (the caller at least) take its share.
void font_run_workers(uint32_t jobs, uint32_t threads, const std::function<void(uint32_t)> &job);

// Starts one worker thread; a test may swap it to count the starts or to make one throw
// std::system_error as a system out of threads does.
extern std::thread (*font_start_worker)(std::function<void()> body);
