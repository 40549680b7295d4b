#version 150
precision highp float;

// Viewer: eye-space position and normal for the lighting of the fragment stage.

uniform mat4 g_projection_matrix;
uniform mat4 g_modelview_matrix;
uniform mat3 g_normal_matrix;

in vec3 in_Vertex;
in vec3 in_TexCoord;
in vec3 in_Normal;

smooth out vec4 g_eye_position;
smooth out vec3 g_normal;
smooth out vec3 g_texture_coordinates;

void main(void)
{
    g_eye_position = g_modelview_matrix * vec4(in_Vertex, 1.0);
    g_normal = normalize(g_normal_matrix * in_Normal);
    g_texture_coordinates = in_TexCoord;
    gl_Position = g_projection_matrix * g_eye_position;
}
