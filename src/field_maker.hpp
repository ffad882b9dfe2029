// field_maker: glyph fields made in the background. When a call meets more new glyphs than it
// can make without a visible pause, the typeset path draws stand-ins for them (their coverage at
// the call's size) and hands their fields to the maker; a thread of the maker's own makes them,
// with the worker threads of the TEXTREN_THREADS rule, while the renderer's thread goes on, and
// the renderer takes the finished cells at the start of a later queue, in the order it handed
// the glyphs over, and files them in place of the stand-ins.
//
// The cells are made by font_face_make_cell, so they are the same, bit for bit, as cells made
// during the call. Calling order: any number of adds, takes, drops and waits from the renderer's
// thread (the record is not to be shared by two renderers' threads), then field_maker_stop, after
// which the record is as new. Nothing here throws out of a call but std::bad_alloc from adding.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>    // jobs move between lists without allocating (splice)
#include <mutex>
#include <thread>
#include <unordered_set>

#include "font_face.hpp"

namespace textren {

// A glyph whose field is wanted, and the field's cell once made.
struct made_field {
    const font_face *face;
    uint32_t glyph;
    uint64_t key;     // the glyph store's key
    font_cell cell;
};

struct field_maker {
    std::mutex lock;
    std::condition_variable changed;   // a batch or the run ended
    std::list<made_field> todo;        // handed over, not yet taken by the thread (under lock)
    std::list<made_field> done;        // made, not yet taken by the renderer (under lock)
    bool running = false;              // the thread is taking batches (under lock)
    bool busy = false;                 // a batch is out of the lists, being made (under lock)
    std::thread thread;                // of the latest run; the renderer's thread joins it
    std::atomic<const font_face *> dropped{nullptr};  // a face being closed: its jobs are skipped
    std::atomic<bool> stopping{false};                // every job is skipped
    std::atomic<uint32_t> threads{1};  // the TEXTREN_THREADS rule, as the latest add read it
    std::atomic<bool> finished{false};  // `done` is not empty: a call asks without the lock
    std::unordered_set<uint64_t> pending;  // the renderer's thread only: keys handed over and not
                                           // yet filed, so that a glyph is handed over once
    ~field_maker();                    // stops: no thread outlives the record
};

// Whether the glyph of `key` was handed over and its field is not filed yet.
bool field_maker_pending(const field_maker *maker, uint64_t key);

// Hands the jobs over (the list is emptied; their keys are pending) and starts the maker's thread
// when it is not running; when no thread can be started, the jobs are made before the call
// returns. On std::bad_alloc nothing is handed over.
void field_maker_add(field_maker *maker, std::list<made_field> &jobs);

// The glyph of `key` has its field in the store: it may be handed over again if it is evicted.
void field_maker_filed(field_maker *maker, uint64_t key);

// Whether finished cells wait to be taken.
bool field_maker_has_done(field_maker *maker);

// The finished cells, in the order their glyphs were handed over.
std::list<made_field> field_maker_take(field_maker *maker);

// Puts finished cells the renderer could not file yet back before the others, to be taken again.
void field_maker_give_back(field_maker *maker, std::list<made_field> &made);

// Forgets the face's jobs, finished or not, and its pending keys, and returns once no job reads the face any more.
void field_maker_drop_face(field_maker *maker, const font_face *face);

// Returns once every job handed over is finished (for tests and benchmarks).
void field_maker_wait(field_maker *maker);

// Forgets every job and pending key, and joins the thread.
void field_maker_stop(field_maker *maker);

}  // namespace textren
using textren::made_field;
using textren::field_maker;
using textren::field_maker_pending;
using textren::field_maker_add;
using textren::field_maker_filed;
using textren::field_maker_has_done;
using textren::field_maker_take;
using textren::field_maker_give_back;
using textren::field_maker_drop_face;
using textren::field_maker_wait;
using textren::field_maker_stop;
