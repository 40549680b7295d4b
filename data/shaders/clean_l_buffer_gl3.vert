#version 150

// Full-screen quad; texture coordinates pass through.

uniform mat4 g_projection_matrix;
uniform mat4 g_modelview_matrix;

in vec3 in_Vertex;
in vec3 in_TexCoord;

smooth out vec3 g_texture_coordinates;

void main(void)
{
    g_texture_coordinates = in_TexCoord;
    gl_Position = g_projection_matrix * g_modelview_matrix * vec4(in_Vertex, 1.0);
}
