#version 330
#extension GL_ARB_explicit_uniform_location : require

// Text quads: positions in window pixels with the origin at the top-left corner and y
// growing downward; texel positions in atlas pixels.

layout(location = 0) uniform ivec2 viewport;  // drawable width and height in pixels
uniform sampler2D atlas;                      // texture unit 0; its size normalises texel positions

layout(location = 0) in vec2 pos;    // vertex position, pixels
layout(location = 1) in vec2 texel;  // atlas position, pixels

out vec2 uv;  // atlas position normalised to the texture

void main()
{
    vec2 ndc = pos / vec2(viewport) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    uv = texel / vec2(textureSize(atlas, 0));
}
