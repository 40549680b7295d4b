#version 110

// Path length (cm, clamped at 0) times the linear attenuation coefficient (cm-1).

uniform sampler2D g_l_buffer_texture;
uniform float g_attenuation_coefficient;

varying vec3 g_texture_coordinates;

void main(void)
{
    float l = texture2D(g_l_buffer_texture, g_texture_coordinates.st).r;
    vec3 result = vec3(max(0.0, l) * g_attenuation_coefficient, 0.0, 0.0);
    gl_FragColor = vec4(result, 1.0);
}
