#version 110

// Replaces L-buffer texels that met unpaired faces, or that stand out from
// their four direct neighbours, by the mean of the nearest ring of valid texels.

uniform sampler2D g_l_buffer_texture;
uniform float g_x_offset;
uniform float g_y_offset;
uniform float g_cutoff;

varying vec3 g_texture_coordinates;

const int KERNEL_SIZE_3x3 = 8;
const int KERNEL_SIZE_5x5 = 16;
const int KERNEL_SIZE_7x7 = 24;
const float EPSILON = 0.5;

// A texel is valid when its faces are paired and its path length lies in [0, cut-off].
bool isValid(vec3 t)
{
    return abs(t.g) < EPSILON && t.r >= 0.0 && t.r <= g_cutoff;
}

vec3 fetch(vec2 offset)
{
    return texture2D(g_l_buffer_texture, g_texture_coordinates.st + offset).rgb;
}

void accumulate(vec2 offset, inout vec3 sum, inout float count)
{
    vec3 t = fetch(offset);
    if (isValid(t))
    {
        sum += t;
        count += 1.0;
    }
}

// Mean of the valid texels of the 7x7 ring; (0, 0, 0) when it holds none.
vec3 filter7x7(void)
{
    vec3 sum = vec3(0.0);
    float count = 0.0;
    accumulate(vec2(-3.0 * g_x_offset, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(-2.0 * g_x_offset, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(0.0, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(g_x_offset, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(2.0 * g_x_offset, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(3.0 * g_x_offset, -3.0 * g_y_offset), sum, count);
    accumulate(vec2(-3.0 * g_x_offset, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(-2.0 * g_x_offset, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(0.0, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(g_x_offset, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(2.0 * g_x_offset, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(3.0 * g_x_offset, 3.0 * g_y_offset), sum, count);
    accumulate(vec2(-3.0 * g_x_offset, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(3.0 * g_x_offset, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(-3.0 * g_x_offset, -g_y_offset), sum, count);
    accumulate(vec2(3.0 * g_x_offset, -g_y_offset), sum, count);
    accumulate(vec2(-3.0 * g_x_offset, 0.0), sum, count);
    accumulate(vec2(3.0 * g_x_offset, 0.0), sum, count);
    accumulate(vec2(-3.0 * g_x_offset, g_y_offset), sum, count);
    accumulate(vec2(3.0 * g_x_offset, g_y_offset), sum, count);
    accumulate(vec2(-3.0 * g_x_offset, 2.0 * g_y_offset), sum, count);
    accumulate(vec2(3.0 * g_x_offset, 2.0 * g_y_offset), sum, count);
    if (count <= 0.5)
        return vec3(0.0);
    return sum / count;
}

// Mean of the valid texels of the 5x5 ring; falls back to filter7x7 when it holds none.
vec3 filter5x5(void)
{
    vec3 sum = vec3(0.0);
    float count = 0.0;
    accumulate(vec2(-2.0 * g_x_offset, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(0.0, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(g_x_offset, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(2.0 * g_x_offset, -2.0 * g_y_offset), sum, count);
    accumulate(vec2(-2.0 * g_x_offset, 2.0 * g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, 2.0 * g_y_offset), sum, count);
    accumulate(vec2(0.0, 2.0 * g_y_offset), sum, count);
    accumulate(vec2(g_x_offset, 2.0 * g_y_offset), sum, count);
    accumulate(vec2(2.0 * g_x_offset, 2.0 * g_y_offset), sum, count);
    accumulate(vec2(-2.0 * g_x_offset, -g_y_offset), sum, count);
    accumulate(vec2(2.0 * g_x_offset, -g_y_offset), sum, count);
    accumulate(vec2(-2.0 * g_x_offset, 0.0), sum, count);
    accumulate(vec2(2.0 * g_x_offset, 0.0), sum, count);
    accumulate(vec2(-2.0 * g_x_offset, g_y_offset), sum, count);
    accumulate(vec2(2.0 * g_x_offset, g_y_offset), sum, count);
    if (count <= 0.5)
        return filter7x7();
    return sum / count;
}

// Mean of the valid texels of the 3x3 ring; falls back to filter5x5 when it holds none.
vec3 filter3x3(void)
{
    vec3 sum = vec3(0.0);
    float count = 0.0;
    accumulate(vec2(0.0, -g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, 0.0), sum, count);
    accumulate(vec2(g_x_offset, 0.0), sum, count);
    accumulate(vec2(0.0, g_y_offset), sum, count);
    accumulate(vec2(g_x_offset, g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, g_y_offset), sum, count);
    accumulate(vec2(-g_x_offset, -g_y_offset), sum, count);
    accumulate(vec2(g_x_offset, -g_y_offset), sum, count);
    if (count <= 0.5)
        return filter5x5();
    return sum / count;
}

// False when a differs from the mean of the b_i above 0.01 by more than a quarter of it.
bool isHomogeneous(float a, float b1, float b2, float b3, float b4)
{
    float sum = 0.0;
    float count = 0.0;
    if (b1 > 0.01) { sum += b1; count += 1.0; }
    if (b2 > 0.01) { sum += b2; count += 1.0; }
    if (b3 > 0.01) { sum += b3; count += 1.0; }
    if (b4 > 0.01) { sum += b4; count += 1.0; }
    if (count < 0.5)
        return true;
    float average = sum / count;
    return abs(a - average) <= 0.25 * average;
}

void main(void)
{
    vec3 result = fetch(vec2(0.0, 0.0));
    if (!isValid(result) ||
        !isHomogeneous(result.r, fetch(vec2(0.0, -g_y_offset)).r, fetch(vec2(-g_x_offset, 0.0)).r,
                       fetch(vec2(g_x_offset, 0.0)).r, fetch(vec2(0.0, g_y_offset)).r))
        result = filter3x3();
    gl_FragColor = vec4(result, 1.0);
}
