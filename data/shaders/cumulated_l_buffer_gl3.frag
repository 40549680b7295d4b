#version 150
precision highp float;

// Copies the red channel of an L-buffer.

uniform sampler2D g_l_buffer_texture;

smooth in vec3 g_texture_coordinates;

out vec3 fragColor;

void main(void)
{
    vec3 result = vec3(texture(g_l_buffer_texture, g_texture_coordinates.st).r, 0.0, 0.0);
    fragColor = result;
}
