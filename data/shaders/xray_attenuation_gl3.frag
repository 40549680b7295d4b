#version 150
precision highp float;

// Energy left after attenuation: N E / P times exp(-sum of mu x) for one channel.

uniform sampler3D g_sum_mu_x_dx_texture;
uniform float g_n_input_energy;

smooth in vec3 g_texture_coordinates;

out vec3 fragColor;

void main(void)
{
    float x = texture(g_sum_mu_x_dx_texture, g_texture_coordinates.stp).r;
    if (x >= 0.0)
        x = g_n_input_energy * exp(-x);
    vec3 result = vec3(x, x, x);
    fragColor = result;
}
