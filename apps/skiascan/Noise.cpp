/*
 * Turns pairs of 32-bit engine words into uniform deviates, pairs of those into normal deviates,
 * and scales each pixel by one of them. Every draw advances the state of the generator in use, so
 * the order and number of calls decide all later values.
 */
#include "Noise.h"

#include <cmath>
#include <limits>

namespace skiascan
{

namespace
{
// Static storage: seeded during static initialisation, before main.
NormalDeviateGenerator g_noise_generator(5489u);
} // namespace

NormalDeviateGenerator::NormalDeviateGenerator(std::uint32_t seed) : m_engine(seed) {}

std::uint32_t NormalDeviateGenerator::nextWord()
{
    return static_cast<std::uint32_t>(m_engine());
}

double NormalDeviateGenerator::uniformDeviate()
{
    // Separate statements fix the order of the draws: the first word is the low half.
    const double a = nextWord();
    const double b = nextWord();
    const double two32 = 4294967296.0;
    double u = (a + b * two32) / (two32 * two32);
    // a + b * 2^32 can round up to 2^64 in double precision.
    if (u >= 1.0)
        u = std::nextafter(1.0, 0.0);
    return u;
}

double NormalDeviateGenerator::normalDeviate()
{
    if (m_has_saved_deviate)
    {
        m_has_saved_deviate = false;
        return m_saved_deviate;
    }
    double x, y, s;
    do
    {
        x = 2.0 * uniformDeviate() - 1.0;
        y = 2.0 * uniformDeviate() - 1.0;
        // Points outside the unit circle are redrawn, and s == 0 would divide by zero below.
        s = x * x + y * y;
    } while (s > 1.0 || s == 0.0);
    const double m = std::sqrt(-2.0 * std::log(s) / s);
    m_saved_deviate = x * m;
    m_has_saved_deviate = true;
    return y * m;
}

NormalDeviateGenerator& programNoiseGenerator()
{
    return g_noise_generator;
}

void addNoise(RowImage& image, float factor, NormalDeviateGenerator& generator)
{
    if (factor == 0.0f)
        return;
    const std::size_t width = image.at(0).size();
    for (std::vector<float>& row : image)
    {
        for (std::size_t i = 0; i < width; ++i)
        {
            float& v = row.at(i);
            const float t = static_cast<float>(generator.normalDeviate() * factor);
            // For v = -2 and t = 0.1 this gives -1.8; a zero pixel stays zero.
            v = v + std::fabs(v) * t;
        }
    }
}

} // namespace skiascan
