#pragma once

// Hounsfield units (CT numbers) to tissue density and linear attenuation.

#include <cstdint>

#include "Umbravis/Image.h"

namespace Umbravis
{

/// Tissue density in g/mm3 of a Hounsfield value (piecewise-linear calibration).
double getDensityFromHU(std::int16_t HU);

/// Hounsfield value that a voxel value stands for: rounded to float, truncated
/// toward zero and saturated to -32768..32767; NaN stands for air (kNaNHU).
std::int16_t getHUFromVoxel(double value);

/// Hounsfield value given to voxels that hold no number (NaN): air.
constexpr std::int16_t kNaNHU = -1000;

/// Volume of linear attenuation coefficients in mm-1 at a photon energy in MeV
/// from a volume of Hounsfield values: density of the value times the mass
/// attenuation of its tissue (Hounsfield tissue table). Same size and spacing
/// as the source.
Image<float> convertHU2mu(const Image<float>& HU_volume, double energy);
Image<double> convertHU2mu(const Image<double>& HU_volume, double energy);

} // namespace Umbravis
