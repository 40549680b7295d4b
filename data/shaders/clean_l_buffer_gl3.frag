#version 150
precision highp float;

// Replaces L-buffer texels that met unpaired faces, or that stand out from
// their four direct neighbours, by the mean of the valid texels of the nearest
// ring (3x3, else 5x5, else 7x7) that holds any; (0, 0, 0) when none does.
// Texels are read exactly, clamped at the edges. The rings are walked by one
// loop that stops at the first ring holding a valid texel, so that the larger
// rings are read only where they are needed. texelFetch steps by whole texels,
// so the texel size that the GLSL 1.10 edition reads (g_x_offset, g_y_offset)
// is not declared here.

uniform sampler2D g_l_buffer_texture;
uniform float g_cutoff;

smooth in vec3 g_texture_coordinates;

out vec3 fragColor;

const int KERNEL_SIZE_3x3 = 8;
const int KERNEL_SIZE_5x5 = 16;
const int KERNEL_SIZE_7x7 = 24;
const float EPSILON = 0.5;

// A texel is valid when its faces are paired and its path length lies in [0, cut-off].
bool isValid(vec3 t)
{
    return abs(t.g) < EPSILON && t.r >= 0.0 && t.r <= g_cutoff;
}

// The texel at aTexel + anOffset, clamped to the texture.
vec3 fetch(ivec2 aTexel, ivec2 anOffset, ivec2 aLastTexel)
{
    return texelFetch(g_l_buffer_texture, clamp(aTexel + anOffset, ivec2(0), aLastTexel), 0).rgb;
}

// Adds t to the sum when it is valid.
void accumulate(vec3 t, inout vec3 sum, inout float count)
{
    if (isValid(t))
    {
        sum += t;
        count += 1.0;
    }
}

// Offset of texel k, 4 <= k < 48, of the three rings taken one after the other.
// Texels 0 to 7 form the 3x3 ring: (0, -1), (-1, 0), (1, 0), (0, 1), then
// (1, 1), (-1, 1), (-1, -1), (1, -1). Texels 8 to 23 form the 5x5 ring (r = 2)
// and 24 to 47 the 7x7 ring (r = 3), each as the row y = -r from x = -r to r,
// the row y = r likewise, then the pairs x = -r, x = r for y = -r + 1 to r - 1.
ivec2 ringOffset(int k)
{
    if (k < KERNEL_SIZE_3x3)
    {
        if (k == 4)
            return ivec2(1, 1);
        if (k == 5)
            return ivec2(-1, 1);
        if (k == 6)
            return ivec2(-1, -1);
        return ivec2(1, -1);
    }
    bool inner = k < KERNEL_SIZE_3x3 + KERNEL_SIZE_5x5;
    int r = inner ? 2 : 3;
    int m = k - (inner ? KERNEL_SIZE_3x3 : KERNEL_SIZE_3x3 + KERNEL_SIZE_5x5);
    int row = 2 * r + 1;
    if (m < row)
        return ivec2(m - r, -r);
    if (m < 2 * row)
        return ivec2(m - row - r, r);
    m -= 2 * row;
    return ivec2((m & 1) == 0 ? -r : r, m / 2 - r + 1);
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
    ivec2 size = textureSize(g_l_buffer_texture, 0);
    ivec2 last = size - 1;
    ivec2 p = ivec2(g_texture_coordinates.st * vec2(size));
    vec3 t = fetch(p, ivec2(0, 0), last);
    vec3 n0 = fetch(p, ivec2(0, -1), last);
    vec3 n1 = fetch(p, ivec2(-1, 0), last);
    vec3 n2 = fetch(p, ivec2(1, 0), last);
    vec3 n3 = fetch(p, ivec2(0, 1), last);
    bool keep = isValid(t) && isHomogeneous(t.r, n0.r, n1.r, n2.r, n3.r);

    // The 3x3 ring starts with the four direct neighbours. A ring that holds
    // no valid texel leaves the sum at 0, so the next ring adds onto nothing.
    vec3 sum = vec3(0.0);
    float count = 0.0;
    accumulate(n0, sum, count);
    accumulate(n1, sum, count);
    accumulate(n2, sum, count);
    accumulate(n3, sum, count);
    const int end = KERNEL_SIZE_3x3 + KERNEL_SIZE_5x5 + KERNEL_SIZE_7x7;
    for (int k = keep ? end : 4; k < end; ++k)
    {
        if ((k == KERNEL_SIZE_3x3 || k == KERNEL_SIZE_3x3 + KERNEL_SIZE_5x5) && count > 0.5)
            break;
        accumulate(fetch(p, ringOffset(k), last), sum, count);
    }

    if (keep)
        fragColor = t;
    else if (count > 0.5)
        fragColor = sum / count;
    else
        fragColor = vec3(0.0);
}
