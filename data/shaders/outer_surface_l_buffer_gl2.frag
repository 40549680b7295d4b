#version 110

// Negated cumulated inner L-buffer, added onto the outer surface's L-buffer.

uniform sampler2D g_cumulated_l_buffer_texture;

varying vec3 g_texture_coordinates;

void main(void)
{
    vec3 result = vec3(-texture2D(g_cumulated_l_buffer_texture, g_texture_coordinates.st).r, 0.0, 0.0);
    gl_FragColor = vec4(result, 1.0);
}
