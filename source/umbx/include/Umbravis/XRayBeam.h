#pragma once

// Energy spectrum of the X-ray source: a list of channels, each a photon count
// at one photon energy. The renderer integrates the energy fluence channel by
// channel and sizes its 3-D target by the number of channels.

#include <cmath>
#include <fstream>
#include <istream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Umbravis/Exception.h"

namespace Umbravis
{

// One channel of the spectrum.
struct EnergyChannel
{
    float photonCount; // photons per sample point (before division by the number of points)
    float energy;      // photon energy in MeV
};

// Spectrum of the source. Channels are kept in the order added or read; a
// channel is added only when its photon count is above the minimum count (0).
class XRayBeam
{
public:
    // Replace the channels by those of a spectrum file: white-space separated
    // pairs "energy photon-count", energies multiplied by aUnitFactor (to MeV);
    // a line whose first character other than blanks is "#" is a comment, skipped
    // wherever it stands;
    // with aBinSize > 1 consecutive channels are grouped by aBinSize at their
    // count-weighted mean energy. Throws FileDoesNotExistException when the
    // file cannot be opened, Exception for a file holding no pair, a value that
    // is not a number, an energy without its count, an energy (in MeV) that is
    // not positive and finite, a count that is not finite or negative, or
    // groups whose sums overflow; the beam is empty after any failure.
    void initialise(const char* aFileName, const float& aUnitFactor, unsigned int aBinSize);

    // Remove every channel.
    void clear() { m_channel_set.clear(); }

    // Append (aPhotonCount, anEnergy * aUnitFactor) when the count is above the
    // minimum photon count; anEnergy in the caller's unit, aUnitFactor to MeV.
    // Throws the Exception of makeEnergyChannel, adding nothing, for an energy or
    // a count that cannot be a channel.
    void addEnergyChannel(float anEnergy, float aUnitFactor, float aPhotonCount)
    {
        append(makeEnergyChannel(anEnergy, aUnitFactor, unitName(aUnitFactor), aPhotonCount,
                                 "Cannot add an energy channel: "));
    }

    // The channel of anEnergy, given in the unit aUnitName of aUnitFactor MeV, and
    // aPhotonCount photons, as the beam stores it: the energy in MeV (the product
    // taken in double) and the count as floats. The one check of every channel: the
    // energy must be positive and finite, also in MeV, and the count finite and not
    // negative; otherwise throws Exception with aContext followed by "Invalid photon
    // energy (E UNIT): it must be positive and finite." or "Invalid photon count (N):
    // it must be finite and not negative."
    static EnergyChannel makeEnergyChannel(double anEnergy, double aUnitFactor,
                                           const std::string& aUnitName, double aPhotonCount,
                                           const std::string& aContext)
    {
        const float energy = float(anEnergy * aUnitFactor);
        if (!(anEnergy > 0.0) || !(energy > 0.0f) || !std::isfinite(energy))
        {
            UMBX_THROW(Exception, aContext + "Invalid photon energy (" + formatNumber(anEnergy) +
                                      " " + aUnitName + "): it must be positive and finite.");
        }
        const float count = float(aPhotonCount);
        if (!(aPhotonCount >= 0.0) || !std::isfinite(count))
        {
            UMBX_THROW(Exception, aContext + "Invalid photon count (" + formatNumber(aPhotonCount) +
                                      "): it must be finite and not negative.");
        }
        return EnergyChannel{count, energy};
    }

    // Channel at anIndex; throws OutOfBoundsException past the last channel.
    const EnergyChannel& getEnergyChannel(unsigned int anIndex) const
    {
        if (anIndex >= m_channel_set.size())
        {
            UMBX_THROW(OutOfBoundsException);
        }
        return m_channel_set[anIndex];
    }

    // Number of channels.
    unsigned int getNumberOfEnergyChannels() const
    {
        return static_cast<unsigned int>(m_channel_set.size());
    }

    // Photon count at or below which addEnergyChannel adds nothing.
    float getMinimumPhotonCount() const { return m_minimum_photon_count; }

private:
    // Appends aChannel when its count is above the minimum photon count.
    void append(const EnergyChannel& aChannel)
    {
        if (aChannel.photonCount > m_minimum_photon_count)
        {
            m_channel_set.push_back(aChannel);
        }
    }

    // A number as a stream writes it by default ("80", "1e-50", "nan").
    static std::string formatNumber(double aValue)
    {
        std::ostringstream text;
        text << aValue;
        return text.str();
    }

    // The unit of energies given with aUnitFactor: "MeV", or "x 0.001 MeV".
    static std::string unitName(float aUnitFactor)
    {
        return aUnitFactor == 1.0f ? std::string("MeV") : "x " + formatNumber(aUnitFactor) + " MeV";
    }

    // Reads the pairs of an open spectrum stream into the channel list.
    void readPairs(std::istream& aStream, const std::string& aFileName, float aUnitFactor);

    // Skips white space and comment lines up to the next value or the end of aStream;
    // anAtLineStart says whether only blanks stand between the last line end (or the
    // start of the file) and the current position, so that a "#" there opens a comment.
    static void skipSpaceAndComments(std::istream& aStream, bool& anAtLineStart);

    // Groups consecutive channels by aBinSize; throws when a group's sums overflow.
    void regroup(unsigned int aBinSize, const std::string& aFileName);

    std::vector<EnergyChannel> m_channel_set;
    float m_minimum_photon_count = 0.0f;
};

inline void XRayBeam::initialise(const char* aFileName, const float& aUnitFactor,
                                 unsigned int aBinSize)
{
    clear();

    const std::string file_name(aFileName ? aFileName : "");
    std::ifstream file(file_name.c_str());
    if (!aFileName || !file.is_open())
    {
        UMBX_THROW(FileDoesNotExistException, file_name);
    }

    try
    {
        readPairs(file, file_name, aUnitFactor);
        if (aBinSize > 1)
        {
            regroup(aBinSize, file_name);
        }
    }
    catch (const std::bad_alloc&)
    {
        clear();
        UMBX_THROW(OutOfMemoryException);
    }
    catch (...)
    {
        clear();
        throw;
    }
}

inline void XRayBeam::readPairs(std::istream& aStream, const std::string& aFileName,
                                float aUnitFactor)
{
    const std::string where = "Cannot read the spectrum file \"" + aFileName + "\": ";
    unsigned int pair_count = 0;
    bool at_line_start = true;

    for (;;)
    {
        // Clean end: nothing but white space and comments after the last pair.
        skipSpaceAndComments(aStream, at_line_start);
        if (aStream.peek() == std::char_traits<char>::eof())
        {
            break;
        }

        float energy = 0.0f;
        if (!(aStream >> energy))
        {
            UMBX_THROW(Exception,
                       where + "value " + std::to_string(2 * pair_count + 1) + " is not a number.");
        }
        at_line_start = false;

        float photon_count = 0.0f;
        skipSpaceAndComments(aStream, at_line_start);
        if (!(aStream >> photon_count))
        {
            UMBX_THROW(Exception, where + "the energy of pair " + std::to_string(pair_count + 1) +
                                      " has no valid photon count.");
        }
        ++pair_count;
        at_line_start = false;

        append(makeEnergyChannel(energy, aUnitFactor, unitName(aUnitFactor), photon_count,
                                 "Cannot read the spectrum file \"" + aFileName + "\", pair " +
                                     std::to_string(pair_count) + ": "));
    }

    if (pair_count == 0)
    {
        UMBX_THROW(Exception, where + "no pair of energy and photon count was found.");
    }
}

inline void XRayBeam::skipSpaceAndComments(std::istream& aStream, bool& anAtLineStart)
{
    for (;;)
    {
        const std::istream::int_type c = aStream.peek();
        if (c == std::char_traits<char>::eof())
        {
            return;
        }
        if (c == '\n')
        {
            aStream.get();
            anAtLineStart = true;
        }
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v')
        {
            aStream.get();
        }
        else if (c == '#' && anAtLineStart)
        {
            aStream.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        else
        {
            return;
        }
    }
}

inline void XRayBeam::regroup(unsigned int aBinSize, const std::string& aFileName)
{
    std::vector<EnergyChannel> grouped;
    grouped.reserve(m_channel_set.size() / aBinSize + 1);

    float count_sum = 0.0f;
    float weighted_energy_sum = 0.0f;
    std::size_t group_start = 0;

    const auto close_group = [&](std::size_t group_end)
    {
        float energy = weighted_energy_sum / count_sum;
        if (std::isfinite(count_sum) && !(energy > 0.0f && std::isfinite(energy)))
        {
            // Products of tiny counts and energies underflow (or huge ones overflow) in
            // single precision: the group's mean energy, which lies between its
            // channels' energies, is then taken in double.
            double counts = 0.0;
            double weighted = 0.0;
            for (std::size_t i = group_start; i < group_end; ++i)
            {
                counts += double(m_channel_set[i].photonCount);
                weighted += double(m_channel_set[i].photonCount) * double(m_channel_set[i].energy);
            }
            energy = float(weighted / counts);
        }
        if (!std::isfinite(count_sum) || !(energy > 0.0f) || !std::isfinite(energy))
        {
            UMBX_THROW(Exception, "Cannot read the spectrum file \"" + aFileName +
                                      "\": the photon counts of group " +
                                      std::to_string(grouped.size() + 1) +
                                      " add up beyond the range of a float.");
        }
        grouped.push_back(EnergyChannel{count_sum, energy});
        count_sum = 0.0f;
        weighted_energy_sum = 0.0f;
        group_start = group_end;
    };

    for (std::size_t i = 0; i < m_channel_set.size(); ++i)
    {
        count_sum += m_channel_set[i].photonCount;
        weighted_energy_sum += m_channel_set[i].photonCount * m_channel_set[i].energy;
        if (i + 1 - group_start == aBinSize)
        {
            close_group(i + 1);
        }
    }
    if (group_start < m_channel_set.size())
    {
        close_group(m_channel_set.size());
    }

    m_channel_set.swap(grouped);
}

} // namespace Umbravis
