// ren_text_effect: the effect record of ren_set_text_effect and its uniforms. The typeset
// shaders draw each quad once per layer in use (shadow, outline, fill) in one instanced draw;
// a layer is in use when its colour's alpha is not 0, and the outline also needs a width.
#include "ren_text_effect.hpp"

#include <algorithm>  // min
#include <cmath>      // isfinite
#include <cstring>    // memcmp: an effect that changes

#include "font_internal.hpp"  // the wide ramp: the distances the field holds
#include "ren_font_internal.hpp"  // the batch drawn first
#include "ren_internal.hpp"

namespace {

constexpr float atlas_size = (float)glyph_h;  // the size at which the fields are drawn 1:1
constexpr float edge_half_width = 0.5f;       // pixels: half the edge ramp the outline ends in

struct effect_uniforms {
    GLint outline_colour, outline_width, shadow_colour, shadow_offset, shadow_softness;
};

struct effect_state {
    ren_text_effect effect;  // as the host set it; all zero: none
    effect_uniforms at;
    bool uploaded;           // the program holds the uniforms for `uploaded_size`
    float uploaded_size;
    int layers;              // of the uploaded uniforms
};

effect_state fx;

// The farthest distance from the edge the field holds at `size`, screen pixels.
float field_reach(float size)
{
    return font_wide_ramp / 2 * size / atlas_size;
}

bool valid_extent(float v)
{
    return std::isfinite(v) && v >= 0;
}

// The outline's width drawn at `size`: as set, within what the field holds past the edge.
float outline_width_at(const ren_text_effect &e, float size)
{
    return std::min(e.outline_width, std::max(0.0f, field_reach(size) - edge_half_width));
}

bool outlined(const ren_text_effect &e, float size)
{
    return e.outline.a != 0 && outline_width_at(e, size) > 0;
}

void set_colour(GLint at, ren_color c, bool on)
{
    glUniform4f(at, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, on ? c.a / 255.0f : 0.0f);
}

}  // namespace

namespace textren {

void text_effect_init(GLuint prog)
{
    fx = effect_state{};
    fx.at = effect_uniforms{glGetUniformLocation(prog, "outline_colour"), glGetUniformLocation(prog, "outline_width"),
                            glGetUniformLocation(prog, "shadow_colour"), glGetUniformLocation(prog, "shadow_offset"),
                            glGetUniformLocation(prog, "shadow_softness")};
}

int text_effect_apply(float size)
{
    if (fx.uploaded && fx.uploaded_size == size)
        return fx.layers;
    const ren_text_effect &e = fx.effect;
    const bool outline = outlined(e, size), shadow = e.shadow.a != 0;
    set_colour(fx.at.outline_colour, e.outline, outline);
    glUniform1f(fx.at.outline_width, outline_width_at(e, size));
    set_colour(fx.at.shadow_colour, e.shadow, shadow);
    glUniform2f(fx.at.shadow_offset, e.shadow_dx, e.shadow_dy);
    glUniform1f(fx.at.shadow_softness, std::min(e.shadow_softness, 2 * field_reach(size)));
    fx.uploaded = true;
    fx.uploaded_size = size;
    fx.layers = 1 + outline + shadow;
    return fx.layers;
}

bool text_effect_outlined(float size)
{
    return outlined(fx.effect, size);
}

}  // namespace textren

int ren_set_text_effect(const ren_text_effect *effect)
{
    if (ren_require_context() != 0)
        return -1;
    const ren_text_effect none{};
    const ren_text_effect &e = effect ? *effect : none;
    if (!valid_extent(e.outline_width) || !valid_extent(e.shadow_softness) || !std::isfinite(e.shadow_dx) ||
        !std::isfinite(e.shadow_dy)) {
        ren_errno = REN_RANGE;
        return -1;
    }
    // Labels a batch has queued keep the effect they were queued under: they are drawn first.
    if (memcmp(&e, &fx.effect, sizeof e) != 0 && ren_typeset_draw_batch() != 0)
        return -1;
    fx.effect = e;
    fx.uploaded = false;
    return 0;
}
