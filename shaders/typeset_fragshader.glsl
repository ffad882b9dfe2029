#version 330

// Coverage from the wide-ramp texels: a byte b stands for the signed distance (b - 0.5) * 8
// texels, inside positive. The median of the three channels is the glyph's distance; scaled to
// screen pixels (`pixels_per_texel` = size / 32 for base cells, half that for the fine cells of
// twice the resolution) it gives an edge one screen pixel wide. A fine cell drawn below its own
// resolution is averaged over samples of each pixel's area, with edges as sharp as the samples
// are apart.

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

// Coverage of one sample of a fine cell, its edge one pixel wide at `scale` (pixels per texel).
float fine_coverage(vec3 at, float scale)
{
    return clamp((median(texture(fine_image, at).rgb) - 0.5) * ramp_width * scale + 0.5, 0.0, 1.0);
}

void main()
{
    vec2 dx = dFdx(uv.xy), dy = dFdy(uv.xy);  // the pixel's footprint, outside any branch
    float coverage;
    if (fine == 0u) {
        float d = (median(texture(coverage_image, uv).rgb) - 0.5) * ramp_width;
        coverage = clamp(d * pixels_per_texel + 0.5, 0.0, 1.0);
    } else if (pixels_per_texel * 0.5 >= 1.0) {
        coverage = fine_coverage(uv, pixels_per_texel * 0.5);
    } else {
        // A fine cell drawn smaller than its texels: strokes closer than a pixel are averaged
        // over 4 by 4 samples of the pixel's area instead of read at its centre.
        coverage = 0.0;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                vec2 o = (vec2(i, j) + 0.5) / 4.0 - 0.5;
                coverage += fine_coverage(vec3(uv.xy + o.x * dx + o.y * dy, uv.z), pixels_per_texel * 0.5 * 4.0);
            }
        coverage /= 16.0;
    }
    fragment = vec4(colour.rgb, colour.a * coverage);
}
