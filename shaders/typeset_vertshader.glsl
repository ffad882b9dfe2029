#version 330

// Typeset text quads: positions in drawable pixels with the origin at the top-left corner and
// y growing downward, positions in the pages of the glyph store, a colour per vertex.
//
// A draw runs once per layer of the text, one instance each, in the order they stack: the
// shadow (when its colour's alpha is not 0), the outline (likewise), the fill. Instances are
// drawn in order, so every glyph's shadow lies under every glyph's outline and fill.

uniform vec2 viewport;              // drawable width and height in pixels
uniform vec4 outline_colour;        // alpha 0: no outline layer
uniform vec4 shadow_colour;         // alpha 0: no shadow layer
uniform vec2 shadow_offset;         // the shadow's shift, pixels, y down

layout(location = 0) in vec2 pos;     // vertex position, pixels
layout(location = 1) in vec2 texel;   // position in the page, 0 to 1 across it
layout(location = 2) in uvec2 cell;   // the page (a layer) and the kind (bit 0: a fine cell,
                                      // bit 1: a stand-in)
layout(location = 3) in vec4 tint;    // colour, alpha included

out vec3 uv;                          // the position in the page and the layer
flat out uint kind;
out vec4 colour;
flat out int layer;                   // 0: shadow, 1: outline, 2: fill

const int shadow_layer = 0, outline_layer = 1, fill_layer = 2;

int layer_of(int instance)
{
    int l = instance;
    if (shadow_colour.a == 0.0)
        l++;
    if (outline_colour.a == 0.0 && l >= outline_layer)
        l++;
    return min(l, fill_layer);
}

void main()
{
    layer = layer_of(gl_InstanceID);
    vec2 at = layer == shadow_layer ? pos + shadow_offset : pos;
    vec2 ndc = at / viewport * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    uv = vec3(texel, float(cell.x));
    kind = cell.y;
    colour = tint;
}
