#version 110

// Viewer: one directional light (ambient, diffuse, specular), or the flat
// ambient colour when lighting is off.

uniform int g_use_lighting;

uniform vec4 light_global_ambient;
uniform vec4 light_ambient;
uniform vec4 light_diffuse;
uniform vec4 light_specular;
uniform vec4 light_position;

uniform vec4 material_ambient;
uniform vec4 material_diffuse;
uniform vec4 material_specular;
uniform float material_shininess;

varying vec4 g_eye_position;
varying vec3 g_normal;
varying vec3 g_texture_coordinates;

void main(void)
{
    if (g_use_lighting == 1)
    {
        vec3 V = g_eye_position.xyz / g_eye_position.w;
        vec3 N = normalize(g_normal);
        vec3 L = normalize(light_position.xyz);
        vec3 H = normalize(V + L);

        vec3 colour = light_global_ambient.rgb * material_ambient.rgb +
                      material_ambient.rgb * light_ambient.rgb +
                      material_diffuse.rgb * light_diffuse.rgb * max(0.0, dot(L, N)) +
                      material_specular.rgb * light_specular.rgb *
                          pow(max(dot(N, H), 0.0), material_shininess);
        gl_FragColor = vec4(colour, 1.0);
    }
    else
    {
        gl_FragColor = material_ambient;
    }
}
