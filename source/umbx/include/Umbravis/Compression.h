#pragma once

// Single-call zlib wrappers for the compiled-in data and compressed image
// data, and the case-insensitive file-extension test.

#include <string>

namespace Umbravis
{

/// Inflates a gzip or zlib stream into a new zero-filled array of 50 times
/// `size` bytes (plus one for the terminator), which replaces `output`.
/// Returns the inflated byte count, or the zlib status (<= 0) with `output`
/// null on failure. The text is always zero-terminated.
int inflateBuffer(const void* input, unsigned size, char*& output);

/// Deflates `size` bytes at level 9 (zlib format) into a new array of `size`
/// bytes that replaces `output`. Returns the compressed byte count, or the
/// zlib status (<= 0) with `output` null when the data does not shrink.
int deflateBuffer(const void* input, unsigned size, char*& output);

/// True when `file_name` ends in "." + `extension` (ignoring case) with at
/// least one character before the dot.
bool hasExtension(const std::string& file_name, const std::string& extension);
bool hasExtension(const char* file_name, const char* extension);

} // namespace Umbravis
