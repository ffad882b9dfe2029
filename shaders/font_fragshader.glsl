#version 330

// Coverage from the atlas's three-channel distance field: the median of the channels is the
// distance, whose edge is stored as byte TEXTREN_EDGE_BYTE (133; the build defines it after
// the #version line from the library's ramp). The edge is smoothed over about one screen
// pixel, measured with fwidth, so glyphs stay crisp at any scale.

uniform sampler2D atlas;  // texture unit 0

in vec2 uv;
out vec4 colour;

const float edge = float(TEXTREN_EDGE_BYTE) / 255.0;

float median(vec3 c)
{
    return max(min(c.r, c.g), min(max(c.r, c.g), c.b));
}

void main()
{
    float d = median(texture(atlas, uv).rgb) - edge;
    float per_pixel = max(fwidth(d), 1e-6);
    float coverage = clamp(d / per_pixel + 0.5, 0.0, 1.0);
    colour = vec4(1.0, 1.0, 1.0, coverage);
}
