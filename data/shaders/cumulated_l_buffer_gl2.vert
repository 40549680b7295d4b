#version 110

// Full-screen quad; texture coordinates pass through.

uniform mat4 g_projection_matrix;
uniform mat4 g_modelview_matrix;

varying vec3 g_texture_coordinates;

void main(void)
{
    g_texture_coordinates = gl_MultiTexCoord0.xyz;
    gl_Position = g_projection_matrix * g_modelview_matrix * vec4(gl_Vertex.xyz, 1.0);
}
