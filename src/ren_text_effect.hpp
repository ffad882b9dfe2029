// ren_text_effect: the outline and shadow of typeset text (ren_set_text_effect), kept as the
// host set them and handed to the typeset program as uniforms, clamped for each draw's size.
#pragma once

#include <GL/glew.h>

// Finds the effect's uniforms in the typeset program just linked and sets no effect (a new
// start-up draws plain text).
namespace textren {
void text_effect_init(GLuint prog);
}  // namespace textren
using textren::text_effect_init;

// Sets the effect's uniforms of the program in use for a draw at `size` pixels; returns the
// layers each quad is drawn in (1 to 3: the instances of the draw).
namespace textren {
int text_effect_apply(float size);
}  // namespace textren
using textren::text_effect_apply;

// Whether text drawn at `size` now has an outline layer.
namespace textren {
bool text_effect_outlined(float size);
}  // namespace textren
using textren::text_effect_outlined;
