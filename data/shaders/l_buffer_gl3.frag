#version 150
precision highp float;

// Signed distance from the surface to the detector plane along the ray, in cm:
// front faces add it, back faces subtract it, so a closed mesh sums to its path
// length. Green counts the face balance (0 for paired faces).

uniform vec4 g_detector_plane;
uniform float g_to_cm_scale;
uniform mat4 g_modelling_matrix;
uniform bool g_projection_type;
uniform vec3 g_ray_direction;
uniform vec3 g_source_position;

const bool PERSPECTIVE_PROJECTION = false;
const bool PARALLEL_PROJECTION = true;
const float EPSILON = 0.00001;

smooth in vec3 g_in_vertex;

out vec4 fragColor;

void main(void)
{
    vec4 v = g_modelling_matrix * vec4(g_in_vertex, 1.0);
    v.xyz /= v.w;

    vec3 e;
    if (g_projection_type == PARALLEL_PROJECTION)
        e = -g_ray_direction;
    else
        e = -normalize(v.xyz - g_source_position);

    float face_sign = -sign(float(gl_FrontFacing) - 0.5);
    float d = (dot(v.xyz, g_detector_plane.xyz) + g_detector_plane.w) / dot(-e, g_detector_plane.xyz);
    // Only the ray from the source to the pixel counts: a surface point beyond
    // the detector plane counts as lying on it (d is minus the distance to it).
    d = min(d, 0.0);

    float value = face_sign * d * g_to_cm_scale;
    if (abs(d) < EPSILON)
        value = 0.0;

    fragColor = vec4(value, face_sign, d * g_to_cm_scale, 1.0);
}
