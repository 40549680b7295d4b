#version 110

// Viewer: eye-space position and normal for the lighting of the fragment stage.

uniform mat4 g_projection_matrix;
uniform mat4 g_modelview_matrix;
uniform mat3 g_normal_matrix;

varying vec4 g_eye_position;
varying vec3 g_normal;
varying vec3 g_texture_coordinates;

void main(void)
{
    g_eye_position = g_modelview_matrix * vec4(gl_Vertex.xyz, 1.0);
    g_normal = normalize(g_normal_matrix * gl_Normal);
    g_texture_coordinates = gl_MultiTexCoord0.xyz;
    gl_Position = g_projection_matrix * g_eye_position;
}
