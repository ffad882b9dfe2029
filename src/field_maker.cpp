// field_maker: the background thread that makes the fields of glyphs drawn as stand-ins.
#include "field_maker.hpp"

#include <algorithm>     // max, min
#include <new>           // std::bad_alloc
#include <system_error>  // std::system_error: a thread the system cannot start
#include <vector>

#include "font_workers.hpp"  // the worker threads and their rule
#include "glyph_store.hpp"   // the font of a key

#ifdef __linux__
#include <sys/resource.h>  // setpriority
#include <unistd.h>        // gettid
#endif

namespace textren {

namespace {

constexpr int lowest_priority = 19;  // the nice value of the maker's threads

// Makes one job's cell, unless its face is being closed (then the cell stays as it is: the job
// is forgotten once the batch is back).
void make_field(field_maker *maker, made_field *job)
{
    if (maker->stopping.load() || maker->dropped.load() == job->face)
        return;
    font_face_make_cell(job->face, job->glyph, &job->cell, font_system_hooks);
}

// Makes every job of the batch, on the worker threads when their index can be had.
void make_batch(field_maker *maker, std::list<made_field> &batch)
{
    try {
        std::vector<made_field *> jobs;
        jobs.reserve(batch.size());
        for (made_field &job : batch)
            jobs.push_back(&job);
        const uint32_t n = (uint32_t)jobs.size();
        // One thread fewer than the rule gives, the renderer's, which goes on drawing.
        const uint32_t threads = std::max<uint32_t>(std::min(maker->threads.load(), n), 2) - 1;
        font_run_workers(n, threads, [maker, &jobs](uint32_t i) { make_field(maker, jobs[i]); });
    } catch (const std::bad_alloc &) {  // before any job ran: this thread makes them all
        for (made_field &job : batch)
            make_field(maker, &job);
    }
}

// Background work yields to the host's threads (and to the GL's): the maker's thread, and with
// it every worker it starts, takes the lowest priority. Linux keeps a priority per thread.
void yield_to_the_host(void)
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, (id_t)gettid(), lowest_priority);  // may be refused: then it stays
#endif
}

// The thread's body: batches of whatever was handed over, until nothing is left.
void run(field_maker *maker)
{
    std::unique_lock<std::mutex> hold(maker->lock);
    while (!maker->todo.empty()) {
        std::list<made_field> batch;
        batch.splice(batch.end(), maker->todo);
        maker->busy = true;
        hold.unlock();
        make_batch(maker, batch);
        hold.lock();
        maker->done.splice(maker->done.end(), batch);
        maker->finished.store(!maker->done.empty());
        maker->busy = false;
        maker->changed.notify_all();
    }
    maker->running = false;
    maker->changed.notify_all();
}

void join(field_maker *maker)
{
    if (maker->thread.joinable())
        maker->thread.join();
}

// Removes the face's jobs from a list.
void remove_face(std::list<made_field> &jobs, const font_face *face)
{
    jobs.remove_if([face](const made_field &job) { return job.face == face; });
}

}  // namespace

bool field_maker_pending(const field_maker *maker, uint64_t key)
{
    return maker->pending.count(key) != 0;
}

void field_maker_add(field_maker *maker, std::list<made_field> &jobs)
{
    if (jobs.empty())
        return;
    try {  // no key may stay pending without its job
        for (const made_field &job : jobs)
            maker->pending.insert(job.key);
    } catch (const std::bad_alloc &) {
        for (const made_field &job : jobs)
            maker->pending.erase(job.key);
        throw;
    }
    maker->threads.store(font_worker_count(UINT32_MAX));  // the environment is read on this thread
    {
        std::lock_guard<std::mutex> hold(maker->lock);
        maker->todo.splice(maker->todo.end(), jobs);
        if (maker->running)
            return;  // the running thread takes them with its next batch
        maker->running = true;
    }
    join(maker);  // the previous run's thread, which has left its loop
    try {
        maker->thread = font_start_worker([maker] {
            yield_to_the_host();
            run(maker);
        });
    } catch (const std::system_error &) {
        run(maker);
    } catch (const std::bad_alloc &) {
        run(maker);
    }
}

void field_maker_filed(field_maker *maker, uint64_t key)
{
    maker->pending.erase(key);
}

bool field_maker_has_done(field_maker *maker)
{
    return maker->finished.load();
}

std::list<made_field> field_maker_take(field_maker *maker)
{
    std::list<made_field> made;
    std::lock_guard<std::mutex> hold(maker->lock);
    made.splice(made.end(), maker->done);
    maker->finished.store(false);
    return made;
}

void field_maker_give_back(field_maker *maker, std::list<made_field> &made)
{
    std::lock_guard<std::mutex> hold(maker->lock);
    maker->done.splice(maker->done.begin(), made);
    maker->finished.store(!maker->done.empty());
}

void field_maker_drop_face(field_maker *maker, const font_face *face)
{
    std::unique_lock<std::mutex> hold(maker->lock);
    remove_face(maker->todo, face);
    maker->dropped.store(face);
    maker->changed.wait(hold, [maker] { return !maker->busy; });  // the batch out may hold its jobs
    maker->dropped.store(nullptr);
    remove_face(maker->done, face);
    maker->finished.store(!maker->done.empty());
    hold.unlock();
    std::erase_if(maker->pending, [face](uint64_t key) { return glyph_store_key_font(key) == face->id; });
}

void field_maker_wait(field_maker *maker)
{
    {
        std::unique_lock<std::mutex> hold(maker->lock);
        maker->changed.wait(hold, [maker] { return !maker->running; });
    }
    join(maker);
}

void field_maker_stop(field_maker *maker)
{
    {
        std::lock_guard<std::mutex> hold(maker->lock);
        maker->todo.clear();
    }
    maker->stopping.store(true);
    field_maker_wait(maker);
    maker->stopping.store(false);
    std::lock_guard<std::mutex> hold(maker->lock);
    maker->done.clear();
    maker->finished.store(false);
    maker->pending = {};
}

field_maker::~field_maker() { field_maker_stop(this); }

}  // namespace textren
