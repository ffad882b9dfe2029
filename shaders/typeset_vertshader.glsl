#version 330

// Typeset text quads: positions in drawable pixels with the origin at the top-left corner and
// y growing downward, positions in the pages of the glyph store, a colour per vertex.

uniform vec2 viewport;                 // drawable width and height in pixels

layout(location = 0) in vec2 pos;     // vertex position, pixels
layout(location = 1) in vec2 texel;   // position in the page, 0 to 1 across it
layout(location = 2) in uvec2 cell;   // the page (a layer) and the class (0 base, 1 fine)
layout(location = 3) in vec4 tint;    // colour, alpha included

out vec3 uv;                          // the position in the page and the layer
flat out uint fine;
out vec4 colour;

void main()
{
    vec2 ndc = pos / viewport * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    uv = vec3(texel, float(cell.x));
    fine = cell.y;
    colour = tint;
}
