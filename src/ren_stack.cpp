// ren_stack: the renderer's growable vertex arrays.
//
// The public entry points of the two instances of the one stack template (ren_internal.hpp):
// vtstack_* over text vertices and vcstack_* over coloured vertices.

#include <cstdlib>  // realloc: the stacks' default allocator

#include "ren_internal.hpp"

namespace textren {

// --- module state ---

void *(*vstack_realloc)(void *ptr, size_t size) = realloc;

// --- text vertices ---

vtstack vtstack_init(void) { return vstack_init<v_text>(); }
int vtstack_grow(vtstack *stack, int step) { return vstack_grow(stack, step); }
int vtstack_push(vtstack *stack, const v_text *e) { return vstack_push(stack, e); }
v_text vtstack_pop(vtstack *stack) { return vstack_pop(stack); }
int vtstack_clear(vtstack *stack) { return vstack_clear(stack); }
int vtstack_free(vtstack *stack) { return vstack_free(stack); }

// --- coloured vertices ---

vcstack vcstack_init(void) { return vstack_init<v_col>(); }
int vcstack_grow(vcstack *stack, int step) { return vstack_grow(stack, step); }
int vcstack_push(vcstack *stack, const v_col *e) { return vstack_push(stack, e); }
v_col vcstack_pop(vcstack *stack) { return vstack_pop(stack); }
int vcstack_clear(vcstack *stack) { return vstack_clear(stack); }
int vcstack_free(vcstack *stack) { return vstack_free(stack); }

}  // namespace textren
