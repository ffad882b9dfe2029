#version 330

// Typeset text quads: positions in drawable pixels with the origin at the top-left corner and
// y growing downward, texel positions in the pages of the glyph store, a colour per vertex.

uniform vec2 viewport;                 // drawable width and height in pixels
uniform sampler2DArray coverage_image; // texture unit 0: pages of base cells
uniform sampler2DArray fine_image;     // texture unit 1: pages of fine cells

layout(location = 0) in vec2 pos;     // vertex position, pixels
layout(location = 1) in vec2 texel;   // position in the page, texels
layout(location = 2) in uvec2 cell;   // the page (a layer) and the class (0 base, 1 fine)
layout(location = 3) in vec4 tint;    // colour, alpha included

out vec3 uv;                          // normalised by the page's own size; the layer
flat out uint fine;
out vec4 colour;

void main()
{
    vec2 ndc = pos / viewport * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    vec2 page = cell.y == 0u ? vec2(textureSize(coverage_image, 0).xy) : vec2(textureSize(fine_image, 0).xy);
    uv = vec3(texel / page, float(cell.x));
    fine = cell.y;
    colour = tint;
}
