#pragma once

// A large closed mesh as an STL file, for the interface tests that load one many times.

#include <string>

#include "Umbravis/SphereMesh.h"

namespace umbx_test
{

// Writes a binary STL icosphere of 20,480 triangles of the given radius (file units)
// centred at the origin.
inline void writeSphere(const std::string& name, float radius)
{
    Umbravis::SphereMesh sphere;
    sphere.createIcosphere(5, radius);
    sphere.setFileName(name);
    sphere.writeSTLFile();
}

} // namespace umbx_test
