#version 110

// Projects each vertex along its ray from the source onto the detector plane;
// the detector's right and up axes become the clip-space x and y axes.
// Under a point source the projection is a perspective one: w grows with the
// vertex's depth from the source (w = 1 on the detector plane, 0 at the source),
// so the rasteriser interpolates g_in_vertex perspective-correctly and every
// fragment receives the surface point on its own pixel's ray, whatever the size
// of the triangle. The parallel beam is affine and keeps w = 1.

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

void main(void)
{
    g_in_vertex = gl_Vertex.xyz;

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

    vec2 position = vec2(dot(g_detector_right_vector, q) / (g_detector_width_in_units_of_length / 2.0),
                         -dot(g_detector_up_vector, q) / (g_detector_height_in_units_of_length / 2.0));

    // Depth ratio (v - s).n / (c - s).n, from the signed distances to the plane.
    float w = 1.0;
    if (g_projection_type != PARALLEL_PROJECTION)
    {
        float source_side = dot(g_source_position, g_detector_plane.xyz) + g_detector_plane.w;
        float vertex_side = dot(v.xyz, g_detector_plane.xyz) + g_detector_plane.w;
        w = 1.0 - vertex_side / source_side;
    }
    gl_Position = vec4(position * w, 0.0, w);
}
