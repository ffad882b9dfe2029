#version 330

// Coverage from the wide-ramp image: a byte b stands for the signed distance (b - 0.5) * 8 atlas
// pixels, inside positive (8 is TEXTREN_WIDE_RAMP, which the build defines after the #version
// line from the library). The median of the three channels is the glyph's distance; scaled to
// screen pixels (`pixels_per_texel` = size / 32) it gives an edge one screen pixel wide.

uniform sampler2D coverage_image;  // texture unit 0
uniform float pixels_per_texel;

in vec2 uv;
in vec4 colour;
out vec4 fragment;

const float ramp_width = float(TEXTREN_WIDE_RAMP);  // atlas pixels from byte 0 to byte 255

float median(vec3 c)
{
    return max(min(c.r, c.g), min(max(c.r, c.g), c.b));
}

void main()
{
    float d = (median(texture(coverage_image, uv).rgb) - 0.5) * ramp_width;
    float coverage = clamp(d * pixels_per_texel + 0.5, 0.0, 1.0);
    fragment = vec4(colour.rgb, colour.a * coverage);
}
