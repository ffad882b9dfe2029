#version 330

// Coverage from the wide-ramp texels of the glyph store's pages: a byte b stands for the signed
// distance (b - 0.5) * 8 texels, inside positive (8 is TEXTREN_WIDE_RAMP, which the build defines
// after the #version line from the library). The median of the three channels is the glyph's
// distance, scaled to screen pixels by `pixels_per_texel` (size / 32) for base cells and by half
// that for the fine cells of twice the resolution.
//
// A pixel's coverage is the share of its square inside the edge. Where the edge passes near the
// pixel's centre the square is cut into a grid of sub-squares, each covered by the exact share of
// a square that a straight edge at its centre's distance cuts off, the edge's direction that of
// the distance's screen gradient (box_coverage); the grid is laid on the pixel's footprint in
// the field (the screen-space derivatives of the texel position), so strokes thinner than a
// pixel and corners keep their area at every scale. The grid samples the field about twice per
// texel the footprint spans, up to 3 x 3 (small text, where a pixel spans several texels: the
// exact share of each sub-square lets nine samples do what sixteen ramps did); where a texel
// spans two pixels or more (64 px and up) the field is so nearly linear across a pixel that the
// centre's distance gives the area. Farther from the edge one sample decides.
//
// Each quad is drawn once per layer (the vertex shader says which): the shadow, the outline (the
// field grown by the outline's width) and the fill, each in its own colour.
//
// A stand-in, drawn while a glyph's field is being made, holds the glyph's coverage at the size
// it was made for in every channel: that is the fill's and, shifted, the shadow's coverage; it
// has no outline.

uniform sampler2DArray coverage_image;  // texture unit 0: pages of base cells
uniform sampler2DArray fine_image;      // texture unit 1: pages of fine cells
uniform float pixels_per_texel;         // of a base cell
uniform vec4 outline_colour;       // straight alpha
uniform float outline_width;       // pixels outside the edge, within the field's range
uniform vec4 shadow_colour;        // straight alpha
uniform float shadow_softness;     // pixels over which the shadow fades, within the field's range
uniform bool srgb_target;          // the framebuffer encodes to sRGB: sRGB colours go in as linear

in vec3 uv;                             // position in the page, and the page
flat in uint kind;                      // bit 0: a fine cell, bit 1: a stand-in
in vec4 colour;
flat in int layer;
out vec4 fragment;

const float ramp_width = float(TEXTREN_WIDE_RAMP);  // texels from byte 0 to byte 255
const int max_grid = 3;        // sub-squares along each side of a pixel near the edge, at most
const float near_edge = 0.75;  // screen pixels from the edge within which the grid is used: a
                               // straight edge farther than half the diagonal misses the square
const int shadow_layer = 0, outline_layer = 1;
const uint fine_cell = 1u, stand_in = 2u;  // the bits of `kind`

bool in_fine_cell()
{
    return (kind & fine_cell) != 0u;
}

// The sRGB transfer function's inverse, per channel.
vec3 srgb_to_linear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

float median(vec3 c)
{
    return max(min(c.r, c.g), min(max(c.r, c.g), c.b));
}

// The signed distance to the edge at texture position p of the glyph's page, screen pixels.
float edge_distance(vec2 p)
{
    vec3 at = vec3(p, uv.z);
    vec3 texel = in_fine_cell() ? textureLod(fine_image, at, 0.0).rgb : textureLod(coverage_image, at, 0.0).rgb;
    float scale = in_fine_cell() ? 0.5 * pixels_per_texel : pixels_per_texel;
    return (median(texel) - 0.5) * ramp_width * scale;
}

// Sub-squares along each side of the pixel whose texture steps are `across` and `down`.
int grid_of(vec2 across, vec2 down)
{
    vec2 texels = in_fine_cell() ? vec2(textureSize(fine_image, 0).xy) : vec2(textureSize(coverage_image, 0).xy);
    float span = max(length(across * texels), length(down * texels));
    return clamp(int(ceil(2.0 * span)), 1, max_grid);
}

// The share of a square `side` pixels wide inside a straight edge at distance d from its centre
// (positive inside) with unit normal n: n.p over the square is the sum of two uniform spreads of
// half-widths a >= b, whose distribution is linear in the middle with quadratic ends.
float box_coverage(float d, vec2 n, float side)
{
    vec2 h = abs(n) * (0.5 * side);
    float a = max(h.x, h.y), b = min(h.x, h.y);
    if (d >= a + b)
        return 1.0;
    if (d <= -(a + b))
        return 0.0;
    if (b < 1e-4)
        return clamp(0.5 + d / (2.0 * a), 0.0, 1.0);
    if (d < b - a) {
        float x = d + a + b;
        return x * x / (8.0 * a * b);
    }
    if (d > a - b) {
        float x = a + b - d;
        return 1.0 - x * x / (8.0 * a * b);
    }
    return 0.5 + d / (2.0 * a);
}

// The share of the pixel inside the edge moved `grow` pixels outward; `centre` is the distance
// at the pixel's centre, `across` and `down` the texture step of one screen pixel.
float area_coverage(float centre, float grow, vec2 across, vec2 down, vec2 n)
{
    int grid = grid_of(across, down);
    if (grid == 1 || abs(centre + grow) >= near_edge)
        return box_coverage(centre + grow, n, 1.0);
    float sum = 0.0;
    for (int j = 0; j < grid; j++)
        for (int i = 0; i < grid; i++) {
            vec2 o = (vec2(i, j) + 0.5) / float(grid) - 0.5;
            float d = edge_distance(uv.xy + o.x * across + o.y * down) + grow;
            sum += box_coverage(d, n, 1.0 / float(grid));
        }
    return sum / float(grid * grid);
}

// A shadow softer than a pixel has the fill's edge; a softer one falls smoothly from full,
// softness / 2 inside the edge, to none, softness / 2 outside.
float shadow_coverage(float centre, vec2 across, vec2 down, vec2 n)
{
    if (shadow_softness <= 1.0)
        return area_coverage(centre, 0.0, across, down, n);
    return smoothstep(-0.5 * shadow_softness, 0.5 * shadow_softness, centre);
}

// The coverage of the layer from the glyph's field.
float field_coverage()
{
    vec2 across = dFdx(uv.xy), down = dFdy(uv.xy);  // taken where every pixel of the quad runs
    float centre = edge_distance(uv.xy);
    vec2 g = vec2(dFdx(centre), dFdy(centre));
    vec2 n = dot(g, g) > 1e-8 ? normalize(g) : vec2(1.0, 0.0);
    if (layer == shadow_layer)
        return shadow_coverage(centre, across, down, n);
    if (layer == outline_layer)
        return area_coverage(centre, outline_width, across, down, n);
    return area_coverage(centre, 0.0, across, down, n);
}

// The coverage of the layer from a stand-in (always a base cell).
float stand_in_coverage()
{
    return layer == outline_layer ? 0.0 : textureLod(coverage_image, uv, 0.0).r;
}

void main()
{
    vec4 paint = layer == shadow_layer ? shadow_colour : layer == outline_layer ? outline_colour : colour;
    // `kind` is the same across a quad, so the field's derivatives are taken in uniform flow.
    float coverage = (kind & stand_in) != 0u ? stand_in_coverage() : field_coverage();
    vec3 rgb = srgb_target ? srgb_to_linear(paint.rgb) : paint.rgb;
    fragment = vec4(rgb, paint.a * coverage);
}
