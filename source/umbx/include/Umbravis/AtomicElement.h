#pragma once

// One chemical element with its photon cross-section tables, read from the
// NIST XCOM per-element files ("MDATX3.001" to "MDATX3.100") compiled into
// the library, or from a folder of such files (XCOM_PATH).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Umbravis
{

/// A chemical element: name, symbol, atomic number, molar mass, density and
/// state, and its XCOM cross sections as mass attenuation coefficients on the
/// element's own energy grid (absorption edges included, each edge energy
/// listed twice: the value below the edge first, then the value above).
/// Energies are in MeV, coefficients in mm2/g, the density in g/mm3.
class AtomicElement
{
public:
    /// An empty element: atomic number 0, no tables.
    AtomicElement() = default;

    /// An element without tables; density in g/mm3, molar mass in g/mol.
    AtomicElement(const std::string& name, const std::string& symbol, std::uint16_t atomic_number,
                  double molar_mass, double density, const std::string& state);

    /// (Re)loads the tables and the molar mass of the element's atomic number
    /// from the XCOM folder (XCOM_PATH, else the folders fixed at build time)
    /// or from the compiled-in copy. Does nothing for atomic numbers outside
    /// 1 to 100 or an empty folder name.
    void loadDataFromXCOM();

    /// Total mass attenuation coefficient with coherent scattering in mm2/g
    /// at a photon energy in MeV: clamped at both ends of the table, the
    /// logarithm interpolated linearly in energy. Loads the tables first when
    /// they are empty; throws when they stay empty. A NaN energy gives NaN.
    double getMassAttenuationCoefficient(double energy);

    /// Writes the cross-section table (cm2/g) to standard output; leaves the
    /// stream in scientific notation with precision 3.
    void printXCOMTable() const;

    /// Element name as spelled in the element table ("Hydrogen").
    const std::string& getName() const { return m_name; }
    /// Chemical symbol ("H").
    const std::string& getSymbol() const { return m_symbol; }
    /// Atomic number Z.
    std::uint16_t getAtomicNumber() const { return m_atomic_number; }
    /// Molar mass in g/mol (the XCOM atomic weight once the tables are loaded).
    double getMolarMass() const { return m_molar_mass; }
    /// Density in g/mm3.
    double getDensity() const { return m_density; }
    /// State word of the element table ("Gas", "solid", "Unknown").
    const std::string& getState() const { return m_state; }

    /// Photon energies in MeV, ascending.
    const std::vector<double>& getEnergy() const { return m_energy; }
    /// Total attenuation with coherent scattering in mm2/g, one per energy.
    const std::vector<double>& getTotalWithCoherent() const { return m_total_with_coherent; }
    /// Coherent scattering in mm2/g.
    const std::vector<double>& getCoherent() const { return m_coherent; }
    /// Incoherent scattering in mm2/g.
    const std::vector<double>& getIncoherent() const { return m_incoherent; }
    /// Photoelectric absorption in mm2/g.
    const std::vector<double>& getPhotoelectric() const { return m_photoelectric; }
    /// Pair production in the nuclear field in mm2/g.
    const std::vector<double>& getPairNuclear() const { return m_pair_nuclear; }
    /// Pair production in the electron field in mm2/g.
    const std::vector<double>& getPairElectron() const { return m_pair_electron; }
    /// Total attenuation without coherent scattering in mm2/g.
    const std::vector<double>& getTotalWithoutCoherent() const { return m_total_without_coherent; }

    /// Most absorption edges and energies that a table may announce; larger
    /// counts are refused before anything is allocated.
    static constexpr unsigned kMaxEdges = 64;
    static constexpr unsigned kMaxEnergies = 10000;

    friend std::istream& operator>>(std::istream& stream, AtomicElement& element);

private:
    std::string m_name;
    std::string m_symbol;
    std::uint16_t m_atomic_number = 0;
    double m_molar_mass = 0.0;
    double m_density = 0.0;
    std::string m_state;

    std::vector<double> m_energy;
    std::vector<double> m_total_with_coherent;
    std::vector<double> m_coherent;
    std::vector<double> m_incoherent;
    std::vector<double> m_photoelectric;
    std::vector<double> m_pair_nuclear;
    std::vector<double> m_pair_electron;
    std::vector<double> m_total_without_coherent;
};

/// Five lines: name and symbol, atomic number, molar mass (g/mol), density
/// (g/cm3) and state, in the stream's current number format.
std::ostream& operator<<(std::ostream& stream, const AtomicElement& element);

/// Reads one row of the element table (name, symbol, atomic number, molar
/// mass in g/mol, density in g/cm3, state) and loads the element's tables.
/// A row that cannot be read sets the stream's fail state and loads nothing.
std::istream& operator>>(std::istream& stream, AtomicElement& element);

} // namespace Umbravis
