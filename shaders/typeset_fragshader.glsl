#version 330

// Coverage from the wide-ramp texels: a byte b stands for the signed distance (b - 0.5) * 8
// texels, inside positive. The median of the three channels is the glyph's distance; scaled to
// screen pixels (`pixels_per_texel` = size / 32 for base cells, half that for the fine cells of
// twice the resolution) it gives an edge one screen pixel wide.

uniform sampler2DArray coverage_image;  // texture unit 0: base cells
uniform sampler2DArray fine_image;      // texture unit 1: fine cells
uniform float pixels_per_texel;

in vec3 uv;
flat in uint fine;
in vec4 colour;
out vec4 fragment;

const float ramp_width = 8.0;  // texels from byte 0 to byte 255

float median(vec3 c)
{
    return max(min(c.r, c.g), min(max(c.r, c.g), c.b));
}

void main()
{
    vec3 texels = fine == 0u ? texture(coverage_image, uv).rgb : texture(fine_image, uv).rgb;
    float scale = fine == 0u ? pixels_per_texel : pixels_per_texel * 0.5;
    float d = (median(texels) - 0.5) * ramp_width;
    float coverage = clamp(d * scale + 0.5, 0.0, 1.0);
    fragment = vec4(colour.rgb, colour.a * coverage);
}
