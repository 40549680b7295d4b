#version 110

// Display filters of the energy fluence: log scale or power law, shift and
// scale, negative image.

uniform sampler2D g_attenuation;
uniform bool g_display_negative_image;
uniform bool g_use_log_scale;
uniform bool g_use_power_law;
uniform float g_shift_filter;
uniform float g_scale_filter;
uniform float g_log_epsilon;
uniform float g_gamma;
uniform float g_incident_energy;

varying vec3 g_texture_coordinates;

void main(void)
{
    float x = texture2D(g_attenuation, g_texture_coordinates.st).r;
    if (g_use_log_scale)
        x = log(x + g_log_epsilon) / log(10.0);
    if (g_use_power_law)
        x = pow(x, g_gamma);
    x = (x + g_shift_filter) * g_scale_filter;
    if (g_display_negative_image)
        x = 1.0 - x;
    vec4 result = vec4(x, x, x, 1.0);
    gl_FragColor = result;
}
