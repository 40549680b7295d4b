/*
 * Loads the photon cross-sections of one chemical element and interpolates its mass attenuation
 * coefficient from them. The loader picks a folder, reads the element's file or inflates a
 * compiled-in copy when there is none to open, and passes the text to a word reader that throws on
 * malformed input. The blocks are checked and converted from barns per atom to mm2/g in local
 * vectors, then moved into the element together. Loading happens when an element is read from a
 * stream, or on the first lookup that finds the tables empty. An empty total table is the sign
 * that a load is still needed.
 */
#include "Umbravis/AtomicElement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "Umbravis/Compression.h"
#include "Umbravis/Exception.h"
#include "XCOMData.h"

#ifndef UMBX_XCOM_INSTALL_DIR
#define UMBX_XCOM_INSTALL_DIR ""
#endif
#ifndef UMBX_XCOM_BUILD_DIR
#define UMBX_XCOM_BUILD_DIR ""
#endif

namespace Umbravis
{

namespace
{

// An XCOM file is about 8 kB; anything far larger is not one.
constexpr std::streamoff kMaxXCOMFileBytes = 16 * 1024 * 1024;

// Avogadro's number of the barns-to-cm2/g conversion (not 6.02214076e23).
constexpr double kAvogadro = 6.02552e23;

const char* const kXCOMWebPage = "https://physics.nist.gov/PhysRefData/Xcom/html/xcom1.html";

// The number is padded to three digits: 8 gives "MDATX3.008" and 82 gives "MDATX3.082".
std::string xcomFileName(unsigned atomic_number)
{
    char name[32];
    std::snprintf(name, sizeof(name), "MDATX3.%03u", atomic_number);
    return name;
}

// True when `path` names a regular file (after symbolic links).
bool isRegularFile(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Folder of XCOM files: XCOM_PATH when set, otherwise the installation folder
// when it holds the file, otherwise the build tree's folder.
std::string chooseXCOMFolder(const std::string& file_name)
{
    // The environment variable wins without a check that the file is there; if it is missing, the
    // caller falls back to the compiled-in table.
    if (const char* env = std::getenv("XCOM_PATH"))
        return env;
    const std::string install_dir = UMBX_XCOM_INSTALL_DIR;
    // The installation folder must actually hold this element's file to be chosen, while the build
    // folder is returned unchecked.
    if (!install_dir.empty() && isRegularFile(install_dir + "/" + file_name))
        return install_dir;
    return UMBX_XCOM_BUILD_DIR;
}

// Reads a whole file into `text`; false when there is no file to open. Anything
// but a regular file (a folder, a device, a pipe) is refused before it is opened.
bool readFile(const std::string& path, std::string& text)
{
    struct stat status;
    // False makes the caller use the compiled-in table, so it is kept for a file that cannot be
    // found or opened. A file that is there but unusable throws instead of being silently
    // replaced.
    if (::stat(path.c_str(), &status) != 0)
        return false;
    // Opening a pipe for reading, for instance, could block until a writer appears.
    if (!S_ISREG(status.st_mode))
        UMBX_THROW(Exception, "The XCOM file " + path + " is not a regular file.");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg() reports failure as -1, which must not reach the cast to an unsigned size below.
    if (size < 0)
        UMBX_THROW(Exception, "Cannot read the XCOM file " + path + ".");
    // Checked before the resize, so an oversized file never causes a large allocation.
    if (size > kMaxXCOMFileBytes)
        UMBX_THROW(Exception, "The XCOM file " + path + " is too large (" + std::to_string(size) +
                                  " bytes) to be a per-element table.");
    file.seekg(0, std::ios::beg);
    text.resize(static_cast<std::size_t>(size));
    // A read that ends early sets the stream's fail state and throws. An empty file passes as an
    // empty text, and the word reader then rejects it at its first word.
    if (size > 0 && !file.read(&text[0], size))
        UMBX_THROW(Exception, "Cannot read the XCOM file " + path + ".");
    return true;
}

// An energy in MeV for messages ("0.001 MeV").
std::string formatEnergy(double energy)
{
    std::ostringstream text;
    text << energy << " MeV";
    return text.str();
}

// Inflates the compiled-in XCOM file of an atomic number (1 to 100); false
// when it does not decode to a text.
bool inflateCompiledIn(unsigned atomic_number, std::string& text)
{
    // The table is indexed directly by atomic number, so the caller must have checked the range;
    // loadDataFromXCOM does so on entry.
    const XCOMData::Entry& entry = XCOMData::table[atomic_number];
    char* raw = nullptr;
    const int count = inflateBuffer(entry.data, *entry.size, raw);
    // Takes ownership before the checks, so the buffer is released on the early return and also if
    // the assignment below throws.
    std::unique_ptr<char[]> owner(raw);
    if (count < 1 || raw == nullptr || raw[0] == '\0')
        return false;
    text.assign(raw, static_cast<std::size_t>(count));
    return true;
}

// Whitespace-separated words of an XCOM text. The DOS end-of-file byte that
// some files carry counts as a blank.
class WordReader
{
public:
    // Keeps pointers into `text` and a reference to `source` without copying either: both must
    // outlive the reader, and `text` must not change while it is in use.
    WordReader(const std::string& text, const std::string& source, unsigned atomic_number)
        : m_pos(text.data()), m_end(text.data() + text.size()), m_source(source),
          m_atomic_number(atomic_number)
    {
    }

    // Next word; throws when the text ends first.
    void next(const char*& word, std::size_t& length, const char* what)
    {
        while (m_pos != m_end && isBlank(*m_pos))
            ++m_pos;
        if (m_pos == m_end)
            fail(std::string("the text ends while reading ") + what);
        // The word points into the text and has no terminator, so it is valid only together with
        // its length. It holds at least one character, because the end of the text was ruled out
        // above.
        word = m_pos;
        while (m_pos != m_end && !isBlank(*m_pos))
            ++m_pos;
        length = static_cast<std::size_t>(m_pos - word);
    }

    void skip(unsigned count, const char* what)
    {
        const char* word;
        std::size_t length;
        for (unsigned i = 0; i < count; ++i)
            next(word, length, what);
    }

    // Accepts plain digits only, because strtoul would also take a sign and wrap "-1" to a huge
    // number. Nine digits at most keep the value at or below 999999999, which fits in 32 bits.
    unsigned readUnsigned(const char* what)
    {
        const char* word;
        std::size_t length;
        next(word, length, what);
        if (length > 9 ||
            !std::all_of(word, word + length, [](char c) { return c >= '0' && c <= '9'; }))
            fail("invalid word \"" + shorten(word, length) + "\" while reading " + what);
        return static_cast<unsigned>(std::strtoul(std::string(word, length).c_str(), nullptr, 10));
    }

    double readReal(const char* what)
    {
        const char* word;
        std::size_t length;
        next(word, length, what);
        char buffer[64];
        // Leaves room for the terminator that strtod needs: 63 characters fit, 64 are refused.
        if (length >= sizeof(buffer))
            fail("invalid word \"" + shorten(word, length) + "\" while reading " + what);
        std::memcpy(buffer, word, length);
        buffer[length] = '\0';
        char* stop = nullptr;
        const double value = std::strtod(buffer, &stop);
        // The whole word has to be consumed, so "1.5x" is refused. The finite test rejects "inf"
        // and "nan", which strtod accepts, and numbers that overflow, such as 1e999.
        if (stop != buffer + length || !std::isfinite(value))
            fail(std::string("invalid word \"") + buffer + "\" while reading " + what);
        return value;
    }

    // Never returns, so callers need no return of their own after it. The message names the
    // source, which tells a bad file on disk from a bad compiled-in table.
    [[noreturn]] void fail(const std::string& reason) const
    {
        UMBX_THROW(Exception, "Cannot read the XCOM data of atomic number " +
                                  std::to_string(m_atomic_number) + " from " + m_source + ": " +
                                  reason + ".");
    }

private:
    static bool isBlank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
               c == '\x1a';
    }

    // Keeps at most 32 characters, so that a binary file without blanks cannot flood the error
    // message.
    static std::string shorten(const char* word, std::size_t length)
    {
        return std::string(word, std::min<std::size_t>(length, 32));
    }

    const char* m_pos;
    const char* m_end;
    const std::string& m_source;
    unsigned m_atomic_number;
};

} // namespace

// Only stores the description; the cross-section tables stay empty until they are loaded.
AtomicElement::AtomicElement(const std::string& name, const std::string& symbol,
                             std::uint16_t atomic_number, double molar_mass, double density,
                             const std::string& state)
    : m_name(name), m_symbol(symbol), m_atomic_number(atomic_number), m_molar_mass(molar_mass),
      m_density(density), m_state(state)
{
}

// Replaces the element's tables with those for its atomic number. An atomic number outside 1 to
// 100, or an empty folder name, ends the load quietly without touching any table; unreadable or
// inconsistent data throws.
void AtomicElement::loadDataFromXCOM()
{
    // A table is at most a few megabytes, but an allocation failure is still reported
    // as the library's own exception.
    try
    {
        if (m_atomic_number < 1 || m_atomic_number > 100)
            return;

        const std::string file_name = xcomFileName(m_atomic_number);
        const std::string folder = chooseXCOMFolder(file_name);
        // CMake marks a search that found nothing with the variable's name followed by
        // "-NOTFOUND", so this is not a real folder.
        if (folder == "XCOM_PATH-NOTFOUND")
            UMBX_THROW(Exception,
                       std::string("The XCOM database is not installed. You can find it on "
                                   "the NIST's website at ") +
                           kXCOMWebPage +
                           " If you install it, you will need to re-compile the library.");
        if (folder.empty())
            return;

        // Emptying this table marks the element as not loaded. If the load fails further on, the
        // next lookup tries again instead of answering from old values.
        m_total_with_coherent.clear();

        std::string text;
        std::string source = folder + "/" + file_name;
        if (!readFile(source, text))
        {
            if (!inflateCompiledIn(m_atomic_number, text))
                UMBX_THROW(Exception, "Cannot decode the element data using ZLib.");
            // Later error messages then name the compiled-in table, not a file that was never
            // read.
            source = "the compiled-in table " + file_name;
        }

        WordReader reader(text, source, m_atomic_number);
        // The header is four words in a fixed order, and the two counts determine how the rest of
        // the text is cut up.
        const unsigned atomic_number = reader.readUnsigned("the atomic number");
        const double atomic_weight = reader.readReal("the atomic weight");
        const unsigned edge_count = reader.readUnsigned("the number of edges");
        const unsigned energy_count = reader.readUnsigned("the number of energies");
        // The weight from the table takes over from the molar mass given to the constructor or
        // read from a stream.
        m_molar_mass = atomic_weight;

        if (atomic_number != m_atomic_number)
            UMBX_THROW(Exception, "The atomic number of the element (" +
                                      std::to_string(m_atomic_number) +
                                      ") does not match the one given by he XCOM database (" +
                                      std::to_string(atomic_number) + ").");
        // The weight is a divisor in the unit conversion below.
        if (!(atomic_weight > 0.0))
            reader.fail("the atomic weight is not positive");
        // Both counts come from the text, so they are limited before they decide how many words
        // are skipped and how large the vectors become.
        if (edge_count > kMaxEdges)
            reader.fail(std::to_string(edge_count) + " absorption edges announced, at most " +
                        std::to_string(kMaxEdges) + " accepted");
        if (energy_count > kMaxEnergies)
            reader.fail(std::to_string(energy_count) + " energies announced, at most " +
                        std::to_string(kMaxEnergies) + " accepted");

        // Each edge takes three words, so 4 edges mean 12 words to pass. Their content is not
        // used, but a wrong count here would shift every value read after it.
        reader.skip(3 * edge_count, "the absorption edges");

        // Read everything into fresh vectors first: a short file leaves the
        // element as it was (apart from the emptied total).
        std::vector<double> energy(energy_count);
        std::vector<double> coherent(energy_count);
        std::vector<double> incoherent(energy_count);
        std::vector<double> photoelectric(energy_count);
        std::vector<double> pair_nuclear(energy_count);
        std::vector<double> pair_electron(energy_count);
        for (unsigned i = 0; i < energy_count; ++i)
        {
            energy[i] = reader.readReal("the energies") / 1e6; // eV to MeV
            // Equal neighbours are allowed, because an absorption edge is listed as the same
            // energy twice, with the values below and above it. Only a decrease is refused, as the
            // binary search in the lookup needs sorted energies.
            if (i > 0 && energy[i] < energy[i - 1])
                reader.fail("the energies are not in ascending order");
        }
        // The five blocks follow one another, each with one value per energy, so the order of
        // these loops is the file's layout.
        for (double& v : coherent)
            v = reader.readReal("the coherent scattering block");
        for (double& v : incoherent)
            v = reader.readReal("the incoherent scattering block");
        for (double& v : photoelectric)
            v = reader.readReal("the photoelectric absorption block");
        for (double& v : pair_nuclear)
            v = reader.readReal("the nuclear-field pair production block");
        for (double& v : pair_electron)
            v = reader.readReal("the electron-field pair production block");

        // Cross-sections are never negative (pair production is 0 below its threshold),
        // and every energy needs a positive attenuation for the logarithmic interpolation.
        if (energy_count > 0 && !(energy[0] > 0.0))
            reader.fail("the energies are not positive");
        // Pairs each block with its name so that a negative value can be reported with its block
        // and energy.
        const struct
        {
            const std::vector<double>* values;
            const char* name;
        } blocks[] = {{&coherent, "the coherent scattering block"},
                      {&incoherent, "the incoherent scattering block"},
                      {&photoelectric, "the photoelectric absorption block"},
                      {&pair_nuclear, "the nuclear-field pair production block"},
                      {&pair_electron, "the electron-field pair production block"}};
        for (const auto& block : blocks)
            for (unsigned i = 0; i < energy_count; ++i)
                if ((*block.values)[i] < 0.0)
                    reader.fail(std::string(block.name) + " holds a negative value at " +
                                formatEnergy(energy[i]));

        // Barns per atom to mm2/g: atoms per gram, cm2 per barn, mm2 per cm2.
        const double factor = kAvogadro / atomic_weight * 1e-24 * 100.0;
        std::vector<double> total_without(energy_count);
        std::vector<double> total_with(energy_count);
        for (unsigned i = 0; i < energy_count; ++i)
        {
            // The totals are summed from the unscaled parts and multiplied once below, so they
            // must be taken before the parts are converted.
            total_without[i] =
                incoherent[i] + photoelectric[i] + pair_nuclear[i] + pair_electron[i];
            total_with[i] = total_without[i] + coherent[i];
            // For an atomic weight of 12 the factor is 6.02552e23 / 12 * 1e-24 * 100, about 5.02,
            // so 2 barns per atom become about 10.04 mm2/g.
            coherent[i] *= factor;
            incoherent[i] *= factor;
            photoelectric[i] *= factor;
            pair_nuclear[i] *= factor;
            pair_electron[i] *= factor;
            total_with[i] *= factor;
            total_without[i] *= factor;
            // The lookup takes the logarithm of this total, which needs a value above 0. Written
            // as a negation, the test also catches NaN.
            if (!(total_with[i] > 0.0) || !std::isfinite(total_with[i]))
                reader.fail("the total attenuation is not positive and finite at " +
                            formatEnergy(energy[i]));
        }

        // Everything has been checked by now, and moving the vectors allocates nothing, so the
        // tables change together and keep equal lengths.
        m_energy = std::move(energy);
        m_coherent = std::move(coherent);
        m_incoherent = std::move(incoherent);
        m_photoelectric = std::move(photoelectric);
        m_pair_nuclear = std::move(pair_nuclear);
        m_pair_electron = std::move(pair_electron);
        m_total_without_coherent = std::move(total_without);
        m_total_with_coherent = std::move(total_with);
    }
    catch (const std::bad_alloc&)
    {
        UMBX_THROW(OutOfMemoryException);
    }
}

// Returns the total attenuation with coherent scattering, in mm2/g, for an energy in MeV. The
// first call may read a file, which is why the method is not const. Between table entries the
// logarithm of the coefficient varies linearly with the energy; outside the table the nearest end
// value is returned.
double AtomicElement::getMassAttenuationCoefficient(double energy)
{
    if (m_energy.empty() || m_total_with_coherent.empty())
        loadDataFromXCOM();

    // The loader can return quietly without tables, and this turns that case into an error. Equal
    // sizes let one index serve both vectors.
    if (m_energy.empty() || m_total_with_coherent.size() != m_energy.size())
        UMBX_THROW(Exception, "Cannot compute the mass attenuation coefficient of element " +
                                  (m_name.empty() ? std::string("?") : m_name) +
                                  " (Z = " + std::to_string(m_atomic_number) +
                                  "): its cross-section tables are empty.");

    // No energy to look up (the search below would run off the table).
    if (std::isnan(energy))
        return std::numeric_limits<double>::quiet_NaN();

    const std::vector<double>& en = m_energy;
    const std::vector<double>& total = m_total_with_coherent;
    // The two end cases also guarantee that the search below finds an index from 1 to the last
    // one, so i - 1 is valid.
    if (energy <= en.front())
        return total.front();
    if (energy >= en.back())
        return total.back();

    // First energy >= E: the first of a duplicated edge pair. The energies
    // are ascending (checked on load), so en[i - 1] < E <= en[i].
    const std::size_t i =
        static_cast<std::size_t>(std::lower_bound(en.begin(), en.end(), energy) - en.begin());
    // For 0.01 MeV with 4 and 0.02 MeV with 1, an energy of 0.015 gives exp(ln 4 - 0.5 * ln 4) =
    // 2. On an edge inside the table the result is the value listed first; just above it, the
    // second entry becomes the lower point. The two energies always differ, so the division is
    // never by zero.
    const double log_low = std::log(total[i - 1]);
    const double log_high = std::log(total[i]);
    return std::exp(log_low + (energy - en[i - 1]) / (en[i] - en[i - 1]) * (log_high - log_low));
}

// Prints the stored tables without loading them, so an element that has not been loaded yet gets
// the headings alone.
void AtomicElement::printXCOMTable() const
{
    std::cout << "\tUmbravis: " << m_name << std::endl;
    std::cout << "\tConstituents (Atomic Number : Fraction by Weight)" << std::endl;
    std::cout << std::endl;
    std::cout << "\t    Z=" << m_atomic_number << " : 1.000000" << std::endl;
    std::cout << std::endl;
    std::cout << "\tPHOTON\tSCATTERING\tPHOTO-\tPAIR PRODUCTION\tTOTAL ATTENUATION" << std::endl;
    std::cout << "\tENERGY\tCOHERENT INCOHER.\tELECTRIC\tIN\tIN\tWITH\tWITHOUT" << std::endl;
    std::cout
        << "\t                                 ABSORPTION\tNUCLEAR\tELECTRON\tCOHERENT\tCOHERENT"
        << std::endl;
    std::cout << "\t                                             FIELD\tFIELD\tSCATT.\tSCATT."
              << std::endl;
    std::cout << "\t(MeV)\t(cm2/g)\t(cm2/g)\t(cm2/g)\t(cm2/g)\t(cm2/g)\t(cm2/g)\t(cm2/g)"
              << std::endl;

    const std::size_t count = m_energy.size();
    // Gives 0 for a missing entry. After a failed reload the total can be empty while the energies
    // are still there.
    auto at = [](const std::vector<double>& values, std::size_t i)
    { return i < values.size() ? values[i] : 0.0; };
    for (std::size_t i = 0; i < count; ++i)
    {
        std::cout << std::scientific << std::setprecision(3);
        // Dividing by 100 turns the stored mm2/g into the cm2/g of the headings. The total with
        // coherent scattering comes first, to match the column order.
        std::cout << "\t" << m_energy[i] << "\t" << at(m_coherent, i) / 100.0 << "\t"
                  << at(m_incoherent, i) / 100.0 << "\t" << at(m_photoelectric, i) / 100.0 << "\t"
                  << at(m_pair_nuclear, i) / 100.0 << "\t" << at(m_pair_electron, i) / 100.0 << "\t"
                  << at(m_total_with_coherent, i) / 100.0 << "\t"
                  << at(m_total_without_coherent, i) / 100.0 << "\t" << std::endl;
    }
}

// Writes a labelled description, not the bare words that operator>> expects. The density is stored
// in g/mm3, so 0.00227 is shown as 2.27 g/cm3.
std::ostream& operator<<(std::ostream& stream, const AtomicElement& element)
{
    stream << "Element: " << element.getName() << "(" << element.getSymbol() << ")" << std::endl;
    stream << "\tatomic number (Z): " << element.getAtomicNumber() << std::endl;
    stream << "\tmolar mass (in g/mol): " << element.getMolarMass() << std::endl;
    stream << "\tdensity (in g/cm3): " << element.getDensity() / 0.001 << std::endl;
    stream << "\tstate: " << element.getState() << std::endl;
    return stream;
}

// Reads six blank-separated words, so a name, symbol or state cannot contain a space.
std::istream& operator>>(std::istream& stream, AtomicElement& element)
{
    std::string name;
    std::string symbol;
    std::uint16_t atomic_number = 0;
    double molar_mass = 0.0;
    double density = 0.0;
    std::string state;
    // Reading into locals first leaves the element unchanged when a word is missing or malformed,
    // or when the atomic number does not fit in 16 bits. The caller sees the failure in the
    // stream's state.
    if (!(stream >> name >> symbol >> atomic_number >> molar_mass >> density >> state))
        return stream;

    element.m_name = name;
    element.m_symbol = symbol;
    element.m_atomic_number = atomic_number;
    element.m_molar_mass = molar_mass;
    element.m_density = density * 0.001; // g/cm3 to g/mm3
    element.m_state = state;
    // Has to follow the assignments, because the atomic number selects the table. A successful
    // load replaces the molar mass just read, and a failed one throws out of the extraction.
    element.loadDataFromXCOM();
    return stream;
}

} // namespace Umbravis
