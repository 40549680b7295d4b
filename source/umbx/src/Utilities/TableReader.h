#pragma once

// Reading of the element and tissue tables, whose layout is the same: a header
// line that is skipped, then one row per entry, read with the entry's operator>>,
// from the compiled-in (gzip-compressed) text or from a file. Exceptions carry
// the name of the public function that reads the table.

#include <fstream>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "Umbravis/Compression.h"
#include "Umbravis/Exception.h"

namespace Umbravis
{
namespace TableReader
{

/// Words of one table's messages.
struct Description
{
    const char* entries;     // "element": "No element was decoded."
    const char* table;       // "element table": "cannot read the element table file using"
    const char* row;         // "element": "cannot read element row 3 of ..."
    const char* compiled_in; // source named in row messages for the compiled-in text
    const char* fields;      // what a row holds, for the row message
};

/// Header lines are read into a buffer of this size (1023 characters and the end).
constexpr std::streamsize kHeaderBufferSize = 1024;

/// Reads rows until the end of `stream`, handing each to `add`. A row that
/// cannot be read throws, naming its number and `source`.
template <typename Row, typename Add>
void readRows(std::istream& stream, const std::string& source, const Description& description,
              const char* function, Add add)
{
    for (unsigned row = 1;; ++row)
    {
        stream >> std::ws;
        if (stream.eof())
            break;
        Row entry;
        if (!(stream >> entry))
            throw Exception(__FILE__, function, __LINE__,
                            std::string("ERROR: cannot read ") + description.row + " row " +
                                std::to_string(row) + " of " + source + " (expected " +
                                description.fields + ").");
        add(entry);
    }
}

/// Reads the compiled-in table of `size` gzip-compressed bytes.
template <typename Row, typename Add>
void readCompiledIn(const unsigned char* data, unsigned size, const Description& description,
                    const char* function, Add add)
{
    char* raw = nullptr;
    const int count = inflateBuffer(data, size, raw);
    std::unique_ptr<char[]> owner(raw);
    if (count <= 0 || raw == nullptr)
        throw Exception(__FILE__, function, __LINE__,
                        std::string("No ") + description.entries + " was decoded.");

    std::istringstream stream(std::string(raw, static_cast<std::size_t>(count)));
    owner.reset();
    if (stream.str().empty() || stream.str()[0] == '\0')
        throw Exception(__FILE__, function, __LINE__,
                        std::string("No ") + description.entries + " was provided.");

    char header[kHeaderBufferSize];
    stream.getline(header, kHeaderBufferSize);
    readRows<Row>(stream, description.compiled_in, description, function, add);
}

/// Reads a table file; a file that does not open or whose first line cannot be
/// read throws.
template <typename Row, typename Add>
void readFile(const std::string& file_name, const Description& description, const char* function,
              Add add)
{
    std::ifstream file(file_name);
    if (!file.is_open())
        throw Exception(__FILE__, function, __LINE__,
                        std::string("ERROR: cannot read the ") + description.table +
                            " file using " + file_name);

    char header[kHeaderBufferSize];
    if (!file.getline(header, kHeaderBufferSize))
        throw Exception(__FILE__, function, __LINE__,
                        "ERROR: fail reading the first line of " + file_name);

    readRows<Row>(file, file_name, description, function, add);
}

} // namespace TableReader
} // namespace Umbravis
