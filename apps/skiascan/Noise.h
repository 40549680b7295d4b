#pragma once

// Reproducible multiplicative Gaussian noise of the radiograph program: one
// 32-bit Mersenne Twister seeded with 5489 before main, uniform deviates built
// from two generator words, and normal deviates by the polar method with one
// saved value.

#include <cstdint>
#include <random>
#include <vector>

namespace skiascan
{

/// A radiograph as rows of floats, the first row first; width = first row's length.
using RowImage = std::vector<std::vector<float>>;

/// Mersenne Twister (MT19937) with a polar-method normal distribution of mean 0
/// and standard deviation 1. Every uniform deviate costs two generator words.
class NormalDeviateGenerator
{
public:
    /// Generator seeded with `seed` and no saved deviate.
    explicit NormalDeviateGenerator(std::uint32_t seed = 5489u);

    /// Next raw 32-bit output of the generator.
    std::uint32_t nextWord();

    /// (a + b * 2^32) / 2^64 of the next two words a, b; always below 1.0.
    double uniformDeviate();

    /// Next standard normal deviate; draws alternate between a fresh pair and its saved half.
    double normalDeviate();

private:
    std::mt19937 m_engine;
    double m_saved_deviate = 0.0;
    bool m_has_saved_deviate = false;
};

/// The program's generator: built and seeded before main, never reseeded, so a
/// series draws one continuous sequence and two runs with the same arguments agree.
NormalDeviateGenerator& programNoiseGenerator();

/// Replaces every value v of columns 0 .. width - 1 of every row by v + |v| * (z * factor),
/// one normal deviate z per pixel; `factor` is the relative standard deviation
/// (0.01 = one per cent). A factor of 0 draws nothing. Throws std::out_of_range on
/// an empty image or a row shorter than the first.
void addNoise(RowImage& image, float factor, NormalDeviateGenerator& generator);

} // namespace skiascan
