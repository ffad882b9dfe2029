// ren_vstack: the vertex stacks, the one implementation behind vtstack_* and vcstack_*
// (ren_stack.cpp) and the typeset path's vertex queue, in a header so that text drawing pushes
// its quads inline. A push that finds the stack full doubles its capacity (8 elements the first
// time), so n pushes copy O(n) elements in O(log n) growths; vstack_grow itself adds exactly the
// step it is given. Capacity never shrinks, so a stack that is cleared and refilled with the
// same amount allocates nothing. Results: 0 on success, -1 on failure; a push of four reports
// nothing (a vertex that finds no room is dropped, and the draw shows one quad fewer).
#pragma once

#include <climits>           // INT_MAX: a stack's capacity is an int
#include <cstddef>
#include <cstdlib>           // free: a stack's storage
#include <cstring>           // memset: new stack elements start as all-zero bytes
#include <initializer_list>  // the elements of a push of four, one by one
#include <type_traits>       // is_trivially_copyable: stack elements are copied and zeroed as bytes

#include "ren.hpp"  // the vstack record

constexpr int vstack_push_growth = 8;  // elements a push adds at least when the stack is full

// The stacks take their memory through this; a test may swap it to make a growth fail.
namespace textren {
extern void *(*vstack_realloc)(void *ptr, size_t size);
}
using textren::vstack_realloc;

namespace textren {

template <class T> vstack<T> vstack_init()
{
    return vstack<T>{nullptr, 0, 0};
}

// Adds `step` zeroed elements of capacity. On failure (no stack, a step that is not positive
// or would overflow the int capacity, no memory) the stack is left exactly as it was.
template <class T> int vstack_grow(vstack<T> *stack, int step)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!stack || step <= 0 || step > INT_MAX - stack->size)
        return -1;
    const size_t old_size = static_cast<size_t>(stack->size);
    const size_t new_size = old_size + static_cast<size_t>(step);
    void *grown = vstack_realloc(stack->items, new_size * sizeof(T));
    if (!grown)
        return -1;
    stack->items = static_cast<T *>(grown);
    memset(stack->items + old_size, 0, static_cast<size_t>(step) * sizeof(T));
    stack->size += step;
    return 0;
}

// The growth of a push onto a full stack of `size` elements: as many again, at least
// vstack_push_growth, and no more than the int capacity can take (a refused growth then).
constexpr int vstack_push_step(int size)
{
    const int step = size > vstack_push_growth ? size : vstack_push_growth;
    return step <= INT_MAX - size ? step : INT_MAX - size;
}
static_assert(vstack_push_step(0) == 8 && vstack_push_step(8) == 8 && vstack_push_step(16) == 16);

template <class T> int vstack_push(vstack<T> *stack, const T *e)
{
    if (!stack || !e)
        return -1;
    if (stack->idx >= stack->size && vstack_grow(stack, vstack_push_step(stack->size)) != 0)
        return -1;
    stack->items[stack->idx++] = *e;
    return 0;
}

// vstack_push4 when fewer than four slots are free: one push each, so that a failed growth
// drops only the element that needed it. Out of line, so that the fast path keeps its
// elements in registers.
template <class T> [[gnu::noinline]] void vstack_push_each(vstack<T> *stack, T a, T b, T c, T d)
{
    for (const T *one : {&a, &b, &c, &d})
        vstack_push(stack, one);
}

// Pushes a, b, c and d in order onto a stack (not null), as four vstack_push calls would. When
// four slots are free they are stored at once, `idx` read and written once: the stores of the
// elements' ints could otherwise alias it and make it be read again from memory. Both drawing
// paths queue their quads through it.
template <class T> void vstack_push4(vstack<T> *stack, T a, T b, T c, T d)
{
    const int idx = stack->idx;
    if (stack->size - idx < 4) {
        vstack_push_each(stack, a, b, c, d);
        return;
    }
    T *slots = stack->items + idx;
    slots[0] = a;
    slots[1] = b;
    slots[2] = c;
    slots[3] = d;
    stack->idx = idx + 4;
}

// The element pushed last, or an all-zero element when there is none. The storage keeps
// the popped element's bytes.
template <class T> T vstack_pop(vstack<T> *stack)
{
    if (!stack || stack->idx == 0 || stack->size == 0)
        return T{};
    return stack->items[--stack->idx];
}

template <class T> int vstack_clear(vstack<T> *stack)
{
    if (!stack)
        return -1;
    stack->idx = 0;
    return 0;
}

// Releases the storage; the record keeps its stale `items` and `size` until it is set anew
// from the init function.
template <class T> int vstack_free(vstack<T> *stack)
{
    if (stack) {
        vstack_clear(stack);
        free(stack->items);
    }
    return 0;
}

}  // namespace textren
using textren::vstack_init;
using textren::vstack_grow;
using textren::vstack_push_step;
using textren::vstack_push;
using textren::vstack_push_each;
using textren::vstack_push4;
using textren::vstack_pop;
using textren::vstack_clear;
using textren::vstack_free;
