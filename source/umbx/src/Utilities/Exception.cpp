/*
 * Builds the full text of each exception while it is constructed, so that what() only hands out a
 * stored string. The constructors all lead to the first one, which joins an "Error: " line with
 * the block from location(); the file exception then writes its own text over that result.
 */
#include "Umbravis/Exception.h"

namespace Umbravis
{

std::string Exception::location(const char* file, const char* function, int line)
{
    std::string text;
    text += "\t- in File: ";
    // Appending a null pointer to a std::string is undefined, so a missing name counts as empty
    // text.
    text += file ? file : "";
    text += "\n\t- in Function: ";
    text += function ? function : "";
    text += "\n\t- at Line: ";
    text += std::to_string(line);
    text += "\n";
    return text;
}

Exception::Exception(const char* file, const char* function, int line, const char* message)
    : m_error_message(std::string("Error: ") + (message ? message : "") + "\n" +
                      location(file, function, line))
{
}

// Passes on a C string, so a message with an embedded null character is cut there.
Exception::Exception(const char* file, const char* function, int line, const std::string& message)
    : Exception(file, function, line, message.c_str())
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    // The pointer belongs to the exception and is valid only while that object lives and its text
    // is unchanged.
    return m_error_message.c_str();
}

OutOfBoundsException::OutOfBoundsException(const char* file, const char* function, int line)
    : Exception(file, function, line, "Out of bounds Memory Access.")
{
}

OutOfBoundsException::OutOfBoundsException(const char* file, const char* function, int line,
                                           const std::string& message)
    : Exception(file, function, line, message)
{
}

OutOfBoundsException::~OutOfBoundsException() = default;

OutOfMemoryException::OutOfMemoryException(const char* file, const char* function, int line)
    : Exception(file, function, line, "Out of memory.")
{
}

OutOfMemoryException::~OutOfMemoryException() = default;

FileDoesNotExistException::FileDoesNotExistException(const char* file, const char* function,
                                                     int line, const char* file_name)
    : Exception(file, function, line, static_cast<const char*>(nullptr))
{
    // The base was given a null message, so its text holds no more than the prefix and the place;
    // this assignment replaces it with one that names the file, and location() has to be added
    // again.
    m_error_message = std::string("Error: cannot open the file \"") + (file_name ? file_name : "") +
                      "\"\n" + location(file, function, line);
}

FileDoesNotExistException::FileDoesNotExistException(const char* file, const char* function,
                                                     int line, const std::string& file_name)
    : FileDoesNotExistException(file, function, line, file_name.c_str())
{
}

FileDoesNotExistException::~FileDoesNotExistException() = default;

} // namespace Umbravis
