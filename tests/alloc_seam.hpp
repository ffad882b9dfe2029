// Routes the vertex stacks' allocations through a counter that can refuse them, for the
// life of the object: stack growth and text drawing are tested against a failing allocator
// without depending on how much memory the machine has.
#pragma once

#include <cstdlib>

#include "ren_internal.hpp"

class alloc_seam {
public:
    alloc_seam()
    {
        active = this;
        vstack_realloc = counting_realloc;
    }
    ~alloc_seam()
    {
        vstack_realloc = realloc;
        active = nullptr;
    }
    alloc_seam(const alloc_seam &) = delete;
    alloc_seam &operator=(const alloc_seam &) = delete;

    // Refuses the n-th allocation (counting from 1 since construction) and every later one.
    void fail_from_call(int n) { fail_from = n; }

    int calls = 0;  // allocations asked for so far, refused ones included

private:
    static void *counting_realloc(void *ptr, size_t size)
    {
        active->calls++;
        if (active->fail_from > 0 && active->calls >= active->fail_from)
            return nullptr;
        return realloc(ptr, size);
    }
    static inline alloc_seam *active = nullptr;
    int fail_from = 0;
};
