// Attenuation lookups (what the renderer asks per material and energy
// channel), building the element table (100 XCOM tables at start-up) and the
// Hounsfield volume conversion.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Umbravis/ElementSet.h"
#include "Umbravis/HUConversion.h"
#include "Umbravis/Image.h"
#include "Umbravis/MaterialSet.h"
#include "Umbravis/PhotonCrossSection.h"

using namespace Umbravis;

namespace
{

// The table from the compiled-in copies (XCOM_PATH to a folder without the
// files) and from the XCOM folder fixed at build time.
void BM_BuildElementTable(benchmark::State& state)
{
    const bool compiled_in = state.range(0) != 0;
    if (compiled_in)
        setenv("XCOM_PATH", "/nonexistent", 1);
    for (auto _ : state)
    {
        ElementSet set;
        set.loadElementSetFromMemory();
        benchmark::DoNotOptimize(&set);
    }
    if (compiled_in)
        unsetenv("XCOM_PATH");
}
BENCHMARK(BM_BuildElementTable)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ElementMassAttenuation(benchmark::State& state)
{
    AtomicElement& lead = ElementSet::getInstance().getElement(std::uint16_t(82));
    double energy = 0.01;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(lead.getMassAttenuationCoefficient(energy));
        energy = energy > 1.0 ? 0.01 : energy * 1.01;
    }
}
BENCHMARK(BM_ElementMassAttenuation);

// Linear attenuation of each material kind at a sweep of beam energies.
void BM_LinearAttenuation(benchmark::State& state)
{
    PhotonCrossSection material;
    switch (state.range(0))
    {
    case 0:
        material.useElement(std::uint16_t(82));
        break;
    case 1:
        material.useCompound("H2O");
        material.setDensity(0.001);
        break;
    case 2:
        material.useMixture("Ti90Al6V4");
        material.setDensity(0.00443);
        break;
    case 3:
        material.useHU(1000);
        break;
    default:
        material.setLinearAttenuationCoefficient(0.05);
        break;
    }
    double energy = 0.01;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(material.getLinearAttenuationCoefficient(energy));
        energy = energy > 1.0 ? 0.01 : energy * 1.01;
    }
    static const char* const names[] = {"element", "compound", "mixture", "HU", "plain mu"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_LinearAttenuation)->DenseRange(0, 4);

// 64^3 (or 256^3) volume of Hounsfield values to mm-1.
void BM_ConvertHU2mu(benchmark::State& state)
{
    const unsigned size = unsigned(state.range(0));
    Image<float> volume(size, size, size, 0.0f);
    for (std::size_t i = 0; i < volume.getVoxelCount(); ++i)
        volume[i] = float(int(i % 4000) - 1000);
    MaterialSet::getInstance();
    for (auto _ : state)
        benchmark::DoNotOptimize(volume.convertHU2mu(0.08));
    state.SetItemsProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(volume.getVoxelCount()));
}
BENCHMARK(BM_ConvertHU2mu)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace
