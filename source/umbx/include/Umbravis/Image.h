#pragma once

// Container for 2-D images and 3-D volumes, with statistics and file input/output.
//
// Voxels are stored with x varying fastest, then y, then z: the value at column i, row j,
// slice k is at index i + width * (j + height * k). The element count is formed in 64-bit
// arithmetic; a count whose byte size cannot be allocated throws OutOfMemoryException.
// Instantiated for float, short and double.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace Umbravis
{

/// Image or volume of voxels of type T with a voxel spacing; owns its array, copies are deep.
template <typename T> class Image
{
public:
    /// Empty image: 0 x 0 x 0, spacing (1, 1, 1), no array.
    Image();

    /// width x height x depth voxels set to `fill_value`, spacing (1, 1, 1).
    Image(unsigned int width, unsigned int height, unsigned int depth, T fill_value = T(0));

    Image(const Image& image);
    Image(Image&& image) noexcept;
    Image& operator=(const Image& image);
    Image& operator=(Image&& image) noexcept;
    ~Image();

    /// Number of voxels along x (columns).
    unsigned int getWidth() const { return m_width; }
    /// Number of voxels along y (rows).
    unsigned int getHeight() const { return m_height; }
    /// Number of voxels along z (slices); 1 for a 2-D image.
    unsigned int getDepth() const { return m_depth; }
    /// width x height x depth.
    std::size_t getVoxelCount() const
    {
        return std::size_t(m_width) * std::size_t(m_height) * std::size_t(m_depth);
    }

    /// Voxel size along x, in the caller's unit of length.
    float getSpacingX() const { return m_spacing[0]; }
    /// Voxel size along y, in the caller's unit of length.
    float getSpacingY() const { return m_spacing[1]; }
    /// Voxel size along z, in the caller's unit of length.
    float getSpacingZ() const { return m_spacing[2]; }
    /// Sets the voxel size along x, in the caller's unit of length.
    void setSpacingX(float spacing) { m_spacing[0] = spacing; }
    /// Sets the voxel size along y, in the caller's unit of length.
    void setSpacingY(float spacing) { m_spacing[1] = spacing; }
    /// Sets the voxel size along z, in the caller's unit of length.
    void setSpacingZ(float spacing) { m_spacing[2] = spacing; }
    /// Sets the three voxel sizes, in the caller's unit of length.
    void setSpacing(float x, float y, float z)
    {
        m_spacing[0] = x;
        m_spacing[1] = y;
        m_spacing[2] = z;
    }

    /// The voxel array (null when the image has no voxel), in storage order.
    T* getRawData() { return m_data; }
    const T* getRawData() const { return m_data; }

    /// Copies getVoxelCount() values from `values` (which may overlap the image's array).
    void setPixels(const T* values);

    /// Sets voxel (i, j, k); OutOfBoundsException outside the image.
    void setPixel(unsigned int i, unsigned int j, unsigned int k, T value);
    /// Voxel (i, j, k); OutOfBoundsException outside the image.
    T getPixel(unsigned int i, unsigned int j, unsigned int k) const;
    /// Voxel at storage index `index`; OutOfBoundsException outside the image.
    T getPixel(std::size_t index) const;
    /// Voxel at storage index `index`; OutOfBoundsException outside the image.
    T& operator[](std::size_t index);
    const T& operator[](std::size_t index) const;

    /// Smallest value of the whole image; Exception "Empty image" without voxels.
    T getMinValue() const;
    /// Largest value of the whole image; Exception "Empty image" without voxels.
    T getMaxValue() const;
    /// Smallest value of slice k; OutOfBoundsException when k >= depth.
    T getMinValue(unsigned int k) const;
    /// Largest value of slice k; OutOfBoundsException when k >= depth.
    T getMaxValue(unsigned int k) const;
    /// Sum of all values.
    double getSum() const;
    /// Sum of squared differences with an image of the same dimensions.
    double computeSSE(const Image& image) const;
    /// Normalised cross-correlation with an image of the same dimensions (1 for a positive
    /// linear relation, -1 for a negative one; not finite for a constant image).
    double computeNCC(const Image& image) const;

    /// Swaps row j with row height - 1 - j in every slice.
    void flipVertically();

    /// Linear attenuation coefficients in mm-1 at a photon energy in MeV from an image of
    /// Hounsfield values, same size and spacing (float and double images). Defined with the
    /// attenuation data (umbx_physics, Umbravis/HUConversion.h).
    Image convertHU2mu(double energy) const;

    /// Writes the image in the format given by the extension (txt/mat/dat, pgm, raw,
    /// mhd/mha, tif/tiff). Every writer writes under a temporary name beside the file
    /// and renames it only once it is whole: a failed write leaves no file of that name
    /// and an earlier file of the name as it was.
    void save(const char* file_name) const;
    void save(const std::string& file_name) const { save(file_name.c_str()); }
    /// Whitespace-separated text, one line per row, slices one after the other.
    void saveASCII(const char* file_name) const;
    /// Plain (P2) PGM, values scaled from [min, max] to [0, 65535].
    void savePGM(const char* file_name) const;
    /// The values as they lie in memory, gzip-compressed when `compressed`.
    void saveRaw(const char* file_name, bool compressed) const;
    /// MetaImage header; data in a separate .raw (.raw.gz) file for .mhd, appended otherwise.
    /// Compressed data are announced with their byte count (CompressedDataSize). The data
    /// file takes its name before the header, so a header never names missing data.
    void saveMetaHeader(const char* file_name, bool compressed) const;
    /// TIFF, LZW-compressed, one directory per slice; minimum drawn white when `invert`.
    void saveTIFF(const char* file_name, bool invert) const;
    /// Extended MetaImage header with its data in the header's name ending in ".raw".
    void saveMHD(const std::string& file_name, bool compressed) const;

    /// Replaces the image with the content of an ASCII matrix or MetaImage file.
    void load(const char* file_name);
    void load(const std::string& file_name) { load(file_name.c_str()); }
    /// 2-D image from a text matrix; the image is unchanged on failure.
    void loadASCII(const char* file_name);
    /// Image from a MetaImage header (.mhd or .mha), raw or compressed data. The data file
    /// may be named relative to the header's folder or by an absolute path; it must be a
    /// regular file. CompressedDataSize, when given, bounds the compressed bytes read.
    /// HeaderSize, when given, is the number of bytes before the data in their file (for
    /// LOCAL data the header's own file), or -1 when the data are its last bytes.
    void loadMetaHeader(const char* file_name);
    /// Image from a headerless raw file whose elements are of the type named `type_name`
    /// (typeid(...).name() of one of the eight MetaImage element types); byte order
    /// reversed when `swap_bytes`. Left empty on failure.
    void loadRAW(const std::string& file_name, unsigned int width, unsigned int height,
                 unsigned int depth, bool swap_bytes, const std::string& type_name);
    /// The same from the current position of `input` (closed afterwards); `file_name`
    /// names the data in messages.
    void loadRAW(std::ifstream& input, unsigned int width, unsigned int height, unsigned int depth,
                 bool swap_bytes, const std::string& file_name, const std::string& type_name);

    /// Size in bytes of one element of the type named `type_name` (see loadRAW).
    static unsigned int sizeOf(const std::string& type_name);

private:
    // Releases the array and takes the new dimensions with a fresh, uninitialised array.
    void allocate(unsigned int width, unsigned int height, unsigned int depth);
    void release();
    // Converts the voxel count of elements of the named type in `bytes` into the array.
    void convertFrom(const char* bytes, const std::string& type_name);
    // Data file form with optional inflation (gzip or zlib) of the whole file;
    // `compressed_size` bounds the compressed bytes read (negative: up to the end);
    // `header_size` is the MetaImage HeaderSize: the data's offset in bytes from the start
    // of the file, -1 for data that end the file, -2 when not given.
    void loadRAW(const std::string& file_name, unsigned int width, unsigned int height,
                 unsigned int depth, bool swap_bytes, const std::string& type_name, bool compressed,
                 std::int64_t compressed_size, std::int64_t header_size);
    // Stream form with optional inflation; without a header size, `skip_line_feed` drops
    // the line feed that ends a header line (appended data only).
    void loadRAW(std::ifstream& input, unsigned int width, unsigned int height, unsigned int depth,
                 bool swap_bytes, const std::string& file_name, const std::string& type_name,
                 bool compressed, std::int64_t compressed_size, std::int64_t header_size,
                 bool skip_line_feed);
    // Body of loadMetaHeader (which turns allocation failures into OutOfMemoryException).
    void readMetaHeader(const std::string& file_name);

    unsigned int m_width = 0;       // voxels along x
    unsigned int m_height = 0;      // voxels along y
    unsigned int m_depth = 0;       // voxels along z
    float m_spacing[3] = {1, 1, 1}; // voxel size along x, y, z
    T* m_data = nullptr;            // width x height x depth values, or null
};

extern template class Image<float>;
extern template class Image<short>;
extern template class Image<double>;

} // namespace Umbravis
