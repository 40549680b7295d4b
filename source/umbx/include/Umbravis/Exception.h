#pragma once

// Exceptions thrown by the library. Each carries one formatted text naming
// the failure, the source file, the function and the line of the throw.

#include <exception>
#include <string>

/// Throws `Type` filled with the throw site's file, function and line.
#define UMBX_THROW(Type, ...) throw Type(__FILE__, __func__, __LINE__, ##__VA_ARGS__)

namespace Umbravis
{

/// Base of every library failure; `what()` is "Error: " + message and three
/// lines naming the file, the function and the line of the throw.
class Exception : public std::exception
{
public:
    /// A null message gives an empty first line after "Error: ".
    Exception(const char* file, const char* function, int line, const char* message);
    Exception(const char* file, const char* function, int line, const std::string& message);
    ~Exception() override;

    /// The formatted text, valid as long as the exception lives.
    const char* what() const noexcept override;

protected:
    /// The three lines that follow the message.
    static std::string location(const char* file, const char* function, int line);

    std::string m_error_message;
};

/// An index outside an array, image or list, or a pop from an empty stack.
class OutOfBoundsException : public Exception
{
public:
    /// Message "Out of bounds Memory Access.".
    OutOfBoundsException(const char* file, const char* function, int line);
    /// A message that says which index or stack, and where.
    OutOfBoundsException(const char* file, const char* function, int line,
                         const std::string& message);
    ~OutOfBoundsException() override;
};

/// An allocation, or the compression library, ran out of memory.
class OutOfMemoryException : public Exception
{
public:
    OutOfMemoryException(const char* file, const char* function, int line);
    ~OutOfMemoryException() override;
};

/// An input file that cannot be opened for reading.
class FileDoesNotExistException : public Exception
{
public:
    FileDoesNotExistException(const char* file, const char* function, int line,
                              const char* file_name);
    FileDoesNotExistException(const char* file, const char* function, int line,
                              const std::string& file_name);
    ~FileDoesNotExistException() override;
};

} // namespace Umbravis
