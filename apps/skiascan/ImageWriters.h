#pragma once

// Intensity scale and the program's own writers: ASCII PGM ("P2") and
// uncompressed 16-bit greyscale TIFF in a single strip.

#include "Noise.h"

#include <string>

namespace skiascan
{

/// Smallest and largest value of columns 0 .. width - 1 of every row, starting from
/// the first value; NaN changes neither. Throws std::out_of_range on an empty image
/// or a row shorter than the first.
void findValueRange(const RowImage& image, float& minimum, float& maximum);

/// Grey level of `value` on the scale [minimum, maximum] mapped to 0 .. range,
/// truncated toward zero and clamped to 0 .. `upper`. A scale whose ends are equal
/// and a NaN level both give 0.
int greyLevel(float value, float minimum, float maximum, double range, int upper);

/// PGM maximum grey value written for `range`: truncated toward zero, saturated at
/// 0 and INT_MAX (NaN gives 0).
int pgmRangeValue(float range);

/// Writes `image` as an ASCII PGM file with levels 0 .. range (image values between
/// `minimum` and `maximum`), 16 values a line, each line ending with a newline.
/// Returns 0, or 1 when the file could not be written: then "Unable to write pgm file:
/// NAME", followed by ": " and the system's reason for the failed open, write, close or
/// rename ("No such file or directory", ...), stands on standard error.
/// Throws std::out_of_range on an empty image. Both writers write a temporary file
/// beside `file_name` and rename it over `file_name` only once it is whole: a
/// failed write leaves no file, or the earlier one, under that name.
int writePGM(const std::string& file_name, const RowImage& image, float minimum, float maximum,
             float range);

/// Writes `image` as an uncompressed 16-bit greyscale TIFF file, levels 0 .. 65535 for
/// values between `minimum` and `maximum`. Returns 0, or 1 when the file could not be
/// written, with "Unable to write tif file: NAME" and the reason on standard error as for
/// writePGM. Throws std::out_of_range on an empty image.
int writeTIFF(const std::string& file_name, const RowImage& image, float minimum, float maximum);

} // namespace skiascan
