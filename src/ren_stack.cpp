// ren_stack: the renderer's growable vertex arrays.
//
// One generic implementation over the element type; vtstack_* and vcstack_* are its two
// instances. Capacity grows 8 elements at a time on push and never shrinks, so a stack that
// is cleared and refilled with the same amount allocates nothing.

#include <climits>      // INT_MAX: the capacity is an int
#include <cstdlib>      // realloc, free
#include <cstring>      // memset: new elements start as all-zero bytes
#include <type_traits>  // is_trivially_copyable: elements are copied and zeroed as bytes

#include "ren_internal.hpp"

// --- constants ---

constexpr int push_growth = 8;  // elements added when a push finds the stack full

// --- module state ---

void *(*vstack_realloc)(void *ptr, size_t size) = realloc;

// --- generic implementation ---

namespace {

template <class T> vstack<T> stack_init()
{
    return vstack<T>{nullptr, 0, 0};
}

// Adds `step` zeroed elements of capacity. On failure (no stack, a step that is not positive
// or would overflow the int capacity, no memory) the stack is left exactly as it was.
template <class T> int stack_grow(vstack<T> *stack, int step)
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

template <class T> int stack_push(vstack<T> *stack, const T *e)
{
    if (!stack || !e)
        return -1;
    if (stack->idx >= stack->size && stack_grow(stack, push_growth) != 0)
        return -1;
    stack->items[stack->idx++] = *e;
    return 0;
}

// The element pushed last, or an all-zero element when there is none. The storage keeps
// the popped element's bytes.
template <class T> T stack_pop(vstack<T> *stack)
{
    if (!stack || stack->idx == 0 || stack->size == 0)
        return T{};
    return stack->items[--stack->idx];
}

template <class T> int stack_clear(vstack<T> *stack)
{
    if (!stack)
        return -1;
    stack->idx = 0;
    return 0;
}

// Releases the storage; the record keeps its stale `items` and `size` until it is set anew
// from the init function.
template <class T> int stack_free(vstack<T> *stack)
{
    if (stack) {
        stack_clear(stack);
        free(stack->items);
    }
    return 0;
}

}  // namespace

// --- text vertices ---

vtstack vtstack_init(void) { return stack_init<v_text>(); }
int vtstack_grow(vtstack *stack, int step) { return stack_grow(stack, step); }
int vtstack_push(vtstack *stack, const v_text *e) { return stack_push(stack, e); }
v_text vtstack_pop(vtstack *stack) { return stack_pop(stack); }
int vtstack_clear(vtstack *stack) { return stack_clear(stack); }
int vtstack_free(vtstack *stack) { return stack_free(stack); }

// --- coloured vertices ---

vcstack vcstack_init(void) { return stack_init<v_col>(); }
int vcstack_grow(vcstack *stack, int step) { return stack_grow(stack, step); }
int vcstack_push(vcstack *stack, const v_col *e) { return stack_push(stack, e); }
v_col vcstack_pop(vcstack *stack) { return stack_pop(stack); }
int vcstack_clear(vcstack *stack) { return stack_clear(stack); }
int vcstack_free(vcstack *stack) { return stack_free(stack); }
