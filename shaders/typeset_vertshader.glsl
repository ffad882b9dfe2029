#version 330

// Typeset text quads: positions in drawable pixels with the origin at the top-left corner and
// y growing downward, texel positions in atlas pixels, a colour per vertex.

uniform vec2 viewport;              // drawable width and height in pixels
uniform sampler2D coverage_image;   // texture unit 0; its size normalises texel positions

layout(location = 0) in vec2 pos;     // vertex position, pixels
layout(location = 1) in vec2 texel;   // coverage image position, pixels
layout(location = 2) in vec4 tint;    // colour, alpha included

out vec2 uv;
out vec4 colour;

void main()
{
    vec2 ndc = pos / viewport * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    uv = texel / vec2(textureSize(coverage_image, 0));
    colour = tint;
}
