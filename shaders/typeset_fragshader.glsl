#version 330

// Coverage from the wide-ramp image: a byte b stands for the signed distance (b - 0.5) * 8 atlas
// pixels, inside positive. The median of the three channels is the glyph's distance; scaled to
// screen pixels (`pixels_per_texel` = size / 32) it gives an edge one screen pixel wide.

uniform sampler2D coverage_image;  // texture unit 0
uniform float pixels_per_texel;
uniform bool srgb_target;  // the framebuffer encodes to sRGB: the sRGB colour goes in as linear

in vec2 uv;
in vec4 colour;
out vec4 fragment;

const float ramp_width = 8.0;  // atlas pixels from byte 0 to byte 255

// The sRGB transfer function's inverse, per channel.
vec3 srgb_to_linear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}

float median(vec3 c)
{
    return max(min(c.r, c.g), min(max(c.r, c.g), c.b));
}

void main()
{
    float d = (median(texture(coverage_image, uv).rgb) - 0.5) * ramp_width;
    float coverage = clamp(d * pixels_per_texel + 0.5, 0.0, 1.0);
    vec3 rgb = srgb_target ? srgb_to_linear(colour.rgb) : colour.rgb;
    fragment = vec4(rgb, colour.a * coverage);
}
