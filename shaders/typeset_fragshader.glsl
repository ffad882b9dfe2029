#version 330

// Coverage from the wide-ramp image: a byte b stands for the signed distance (b - 0.5) * 8 atlas
// pixels, inside positive (8 is TEXTREN_WIDE_RAMP, which the build defines after the #version
// line from the library). The median of the three channels is the glyph's distance, scaled to
// screen pixels by `pixels_per_texel` (size / 32).
//
// A pixel's coverage is the share of its square inside the edge. Where the edge passes near the
// pixel's centre the square is cut into a grid of sub-squares, each covered by a ramp as wide as
// it is from the distance at its own centre; the grid is laid on the pixel's footprint in the
// field (the screen-space derivatives of the texel position), so strokes thinner than a pixel
// and corners keep their area at every scale. The grid samples the field about twice per texel
// the footprint spans, up to 4 x 4 (small text, where a pixel spans several texels); where a
// texel spans two pixels or more (64 px and up) the field is so nearly linear across a pixel
// that the centre's distance through a ramp one pixel wide gives the area. Farther from the
// edge one sample decides.
//
// Each quad is drawn once per layer (the vertex shader says which): the shadow, the outline (the
// field grown by the outline's width) and the fill, each in its own colour.

uniform sampler2D coverage_image;  // texture unit 0
uniform float pixels_per_texel;
uniform vec4 outline_colour;       // straight alpha
uniform float outline_width;       // pixels outside the edge, within the field's range
uniform vec4 shadow_colour;        // straight alpha
uniform float shadow_softness;     // pixels over which the shadow fades, within the field's range
uniform bool srgb_target;          // the framebuffer encodes to sRGB: sRGB colours go in as linear

in vec2 uv;
in vec4 colour;
flat in int layer;
out vec4 fragment;

const float ramp_width = float(TEXTREN_WIDE_RAMP);  // atlas pixels from byte 0 to byte 255
const int max_grid = 4;        // sub-squares along each side of a pixel near the edge, at most
const float near_edge = 1.0;   // screen pixels from the edge within which the grid is used
const int shadow_layer = 0, outline_layer = 1;

// The sRGB transfer function's inverse, per channel.
vec3 srgb_to_linear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

float median(vec3 c)
{
    return max(min(c.r, c.g), min(max(c.r, c.g), c.b));
}

// The signed distance to the edge at texture position p, screen pixels.
float edge_distance(vec2 p)
{
    return (median(textureLod(coverage_image, p, 0.0).rgb) - 0.5) * ramp_width * pixels_per_texel;
}

// Sub-squares along each side of the pixel whose texture steps are `across` and `down`.
int grid_of(vec2 across, vec2 down)
{
    vec2 texels = vec2(textureSize(coverage_image, 0));
    float span = max(length(across * texels), length(down * texels));
    return clamp(int(ceil(2.0 * span)), 1, max_grid);
}

// The share of the pixel inside the edge moved `grow` pixels outward; `centre` is the distance
// at the pixel's centre, `across` and `down` the texture step of one screen pixel.
float area_coverage(float centre, float grow, vec2 across, vec2 down)
{
    int grid = grid_of(across, down);
    if (grid == 1 || abs(centre + grow) >= near_edge)
        return clamp(centre + grow + 0.5, 0.0, 1.0);
    float sum = 0.0;
    for (int j = 0; j < grid; j++)
        for (int i = 0; i < grid; i++) {
            vec2 o = (vec2(i, j) + 0.5) / float(grid) - 0.5;
            float d = edge_distance(uv + o.x * across + o.y * down) + grow;
            sum += clamp(d * float(grid) + 0.5, 0.0, 1.0);
        }
    return sum / float(grid * grid);
}

// A shadow softer than a pixel has the fill's edge; a softer one falls smoothly from full,
// softness / 2 inside the edge, to none, softness / 2 outside.
float shadow_coverage(float centre, vec2 across, vec2 down)
{
    if (shadow_softness <= 1.0)
        return area_coverage(centre, 0.0, across, down);
    return smoothstep(-0.5 * shadow_softness, 0.5 * shadow_softness, centre);
}

void main()
{
    vec2 across = dFdx(uv), down = dFdy(uv);  // taken where every pixel of the quad runs
    float centre = edge_distance(uv);
    vec4 paint = colour;
    float coverage;
    if (layer == shadow_layer) {
        paint = shadow_colour;
        coverage = shadow_coverage(centre, across, down);
    } else if (layer == outline_layer) {
        paint = outline_colour;
        coverage = area_coverage(centre, outline_width, across, down);
    } else {
        coverage = area_coverage(centre, 0.0, across, down);
    }
    vec3 rgb = srgb_target ? srgb_to_linear(paint.rgb) : paint.rgb;
    fragment = vec4(rgb, paint.a * coverage);
}
