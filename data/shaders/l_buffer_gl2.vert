#version 110

// Projects each vertex along its ray from the source onto the detector plane;
// the detector's right and up axes become the clip-space x and y axes.

uniform vec4 g_detector_plane;
uniform vec3 g_detector_center;
uniform vec3 g_detector_up_vector;
uniform vec3 g_detector_right_vector;
uniform float g_detector_width_in_units_of_length;
uniform float g_detector_height_in_units_of_length;
uniform mat4 g_modelling_matrix;
uniform bool g_projection_type;
uniform vec3 g_ray_direction;
uniform vec3 g_source_position;

const bool PERSPECTIVE_PROJECTION = false;
const bool PARALLEL_PROJECTION = true;

varying vec3 g_in_vertex;
varying vec3 g_normal;

void main(void)
{
    g_in_vertex = gl_Vertex.xyz;
    g_normal = gl_Normal;

    vec4 v = g_modelling_matrix * vec4(gl_Vertex.xyz, 1.0);
    v.xyz /= v.w;

    vec3 d;
    if (g_projection_type == PARALLEL_PROJECTION)
        d = g_ray_direction;
    else
        d = normalize(v.xyz - g_source_position);

    float t = (dot(v.xyz, g_detector_plane.xyz) + g_detector_plane.w) /
              dot(-d, g_detector_plane.xyz);
    vec3 q = v.xyz + t * d - g_detector_center;

    gl_Position = vec4(dot(g_detector_right_vector, q) / (g_detector_width_in_units_of_length / 2.0),
                       -dot(g_detector_up_vector, q) / (g_detector_height_in_units_of_length / 2.0),
                       0.0, 1.0);
}
