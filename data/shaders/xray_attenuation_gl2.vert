#version 110

// Full-screen quad; the texture coordinate is mapped by g_text_coord_matrix to pick one layer.

uniform mat4 g_projection_matrix;
uniform mat4 g_modelview_matrix;
uniform mat4 g_text_coord_matrix;

varying vec3 g_texture_coordinates;

void main(void)
{
    vec4 temp = g_text_coord_matrix * vec4(gl_MultiTexCoord0.xyz, 1.0);
    g_texture_coordinates = temp.xyz / temp.w;
    gl_Position = g_projection_matrix * g_modelview_matrix * vec4(gl_Vertex.xyz, 1.0);
}
