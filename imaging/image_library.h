#pragma once
// The image library the conversion is written against: load, header, cut, resize, 16-bit
// colour, encode. JPEG goes through libjpeg-turbo, so that pages can be cut from a scan's
// compressed data without decoding it; every other format, resampling and PNG go through
// libvips. This is the only place that knows either library.

#include "imaging/gutter.h"
#include "imaging/jpeg_codec.h"
#include "imaging/page_crop.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace imaging {

// Why an operation could not give its result, worded for the person who dropped the file.
enum class FailureKind {
    NotAnImage,     // empty, not a regular file, or not one of the formats scanners, cameras
                    // and editors write
    Unreadable,     // the file could not be opened or read
    Damaged,        // a known format whose data is truncated or corrupt
    Unsupported,    // a valid image of a kind not converted (64-bit samples, dozens of bands)
    SizeOutOfRange, // a size not decoded or written: more memory than the limits allow
    OutOfMemory,    // a sound file that the memory this process may use cannot hold now
    TooSmall,       // a result size below one pixel
    TooLargeForJpeg, // a result wider or higher than a JPEG file can declare
    WriteFailed,    // the result could not be written
};

struct Failure {
    FailureKind kind;
    std::string reason;
};

// An image is refused before anything of it is decoded when its pixels would take more than
// this in memory, counted as the decoder holds them (width x height x bands x bytes per sample).
// A spread of two A3 pages scanned at 1200 dpi in 8-bit RGB is 28100 x 19850 x 3 = 1.67 GB;
// the limit leaves room above that, and two workers stay within 4 GiB.
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t{2} << 30;
// What all decoded images together may take at once, whatever the number of workers: a worker
// whose image does not fit waits until others have released theirs.
inline constexpr std::int64_t kMaxDecodedBytesInAll = std::int64_t{4} << 30;
// Grey, grey and alpha, RGB, RGBA, CMYK, CMYK and alpha: no scan has more bands.
inline constexpr int kMaxBands = 5;

// The largest width or height a JPEG file can declare.
inline constexpr int kMaxJpegSide = 65535;

struct ImageHeader {
    int width = 0;
    int height = 0;
};

class ImageHandle {
public:
    ImageHandle();
    explicit ImageHandle(Failure failure);
    ImageHandle(ImageHandle&&) noexcept;
    ImageHandle& operator=(ImageHandle&&) noexcept;
    ~ImageHandle();

    // True when the handle holds an image; an empty handle tells why through failure().
    explicit operator bool() const { return m_image != nullptr; }
    const std::optional<Failure>& failure() const { return m_failure; }

    struct Image; // the image behind the handle
    explicit ImageHandle(std::unique_ptr<Image> image);
    Image& image() const { return *m_image; }

private:
    std::unique_ptr<Image> m_image;
    std::optional<Failure> m_failure;
};

// Sets the process up for batch work: freed decoding buffers are kept for the next image, and
// libvips, when first needed, runs without its operation cache (it would keep decoded inputs
// alive between files) and with one thread per conversion, since the batch runs its own
// workers. Call once, before any other operation. A program that stays open between runs
// (`staysOpen`) keeps its threads to two malloc arenas, so that what they free can be given back
// by releaseMemory(): each arena more keeps memory of its own that only its thread reuses.
void initialise(const char* programName, bool staysOpen = false);

// Gives the memory that initialise() has freed buffers kept for the next image back to the
// system: for a program that stays open once a run, or a review of it, is over.
void releaseMemory();

// Opens an image file and reads its header; pixels are decoded when an operation needs them.
// Only JPEG, PNG, TIFF, BMP, GIF, WebP and HEIF are accepted. The handle is empty, with the
// reason, for anything else, an unreadable file, or pixels beyond kMaxDecodedBytes.
ImageHandle loadImageFile(const std::filesystem::path& path);

// The size as viewers show the image: an EXIF orientation that turns it is applied.
ImageHeader imageHeader(const ImageHandle& image);

// A new image holding a rectangle of source, which must lie inside it; source is unchanged.
// A cut of a JPEG file stays a region of its compressed data until it is encoded.
ImageHandle cutImage(const ImageHandle& source, Rect rectangle);

// Where a JPEG is shown turned by its EXIF orientation, turns its compressed data the same way
// (a lossless transpose, flip or rotation), so that it and the cuts on its block grid can be
// written from its compressed data as shown. Only where the transform is exact for its size:
// no edge pixel is trimmed to make it fit. Call before the image is cut. True when the image
// is now stored as it is shown, false when it is not a JPEG, has no such orientation, or the
// transform would not be exact (it is then decoded and turned when its pixels are needed).
bool turnLosslessly(ImageHandle& image);

// The column at which the image can be cut into a left page [0, column) and a right page
// [column, width) that are both written from its compressed data: the multiple of the block
// width (8, 16 or 32 pixels, the MCU width) nearest width / 2, the lower one on a tie, and
// inside the image. nullopt when the image cannot be cut that way: not a Huffman-coded YCbCr
// or grey JPEG, shown turned and not turned by turnLosslessly, resized or reduced, a part of
// another image, or no block edge inside it.
std::optional<int> losslessCutColumn(const ImageHandle& image);

// Looks for the paper and the gutter of a spread in a grey copy of the image as shown with its
// own columns and its rows taken eight at a time: for a JPEG shown as stored, from its
// coefficients, which are kept for the pages cut from them; otherwise the whole image is decoded,
// as cutting it needs anyway. An image that is not whole (a part of another, or resized) keeps
// its middle. Fails only when the image cannot be read.
std::optional<Failure> findGutter(const ImageHandle& image, Gutter& gutter);

// Finds the paper of the image as shown (imaging/paper.h), in its pixels, from the same grey
// copy as findGutter. An image that is not whole keeps the whole image as its paper, with
// confidence 0. Fails only when the image cannot be read.
std::optional<Failure> findPaper(const ImageHandle& image, PaperFrame& paper);

// The width of the blocks on whose edges the image can be cut into pages written from its
// compressed data, the MCU width (8, 16 or 32 pixels); nullopt under the same conditions as
// losslessCutColumn.
std::optional<int> losslessBlockWidth(const ImageHandle& image);

// The blocks (the MCU) on whose edges a region of the image is written from its compressed data,
// under the same conditions as losslessBlockWidth.
std::optional<BlockGrid> losslessBlockGrid(const ImageHandle& image);

// Rescales the image in place to exactly width x height (both at least 1), keeping the
// physical size its resolution gives. A JPEG is decoded at the 1/2, 1/4 or 1/8 scale nearest
// above the target first. Fails when the input cannot be decoded.
std::optional<Failure> resizeImage(ImageHandle& image, int width, int height);

// Quantises each colour channel in place to 5, 6 and 5 bits (grey to 6), rounding to the
// nearest level and expanding back by bit replication, so black and white stay exact.
std::optional<Failure> reduceTo16Bit(ImageHandle& image);

struct Encoded {
    std::string bytes;
    std::optional<Failure> failure; // set when bytes is empty
    bool fromCompressedData = false; // a JPEG written from the input's compressed data
};

struct JpegSettings {
    int quality = 100;
    // A JPEG input, or a cut of one on its block grid, is written from its compressed data:
    // the input's own pixels and size. Unset, it is decoded and encoded at `quality` 4:4:4.
    bool keepCompressedData = true;
    // What is written from the compressed data gets Huffman tables optimised for it, so the
    // pages of a spread take no more than the input with its standard tables (and about a
    // third more time to write). All cuts of one image must be written with the same choice.
    bool fitHuffmanTables = false;
};

// The image as a JPEG or PNG file, with the input's resolution, colour profile, EXIF (without
// its thumbnail, orientation 1) and XMP.
Encoded encodeAsJpeg(const ImageHandle& image, JpegSettings settings);
Encoded encodeAsPng(const ImageHandle& image);

// Releases the image now rather than when the handle goes out of scope.
void deleteImage(ImageHandle& image);

} // namespace imaging
