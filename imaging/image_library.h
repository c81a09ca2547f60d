#pragma once
// The image library: the eight operations the conversion is written against, on libvips.
// This is the only place that knows about libvips; everything above it sees ImageHandle.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace imaging {

// Why an operation could not give its result, worded for the person who dropped the file.
enum class FailureKind {
    NotAnImage,  // empty, or not one of the formats scanners, cameras and editors write
    Unreadable,  // the file could not be opened or read
    Damaged,     // a known format whose data is truncated or corrupt
    SizeOutOfRange, // a size not decoded or written: over the pixel limit, more than the format
                    // holds, or less than one pixel
    WriteFailed, // the result could not be written
};

struct Failure {
    FailureKind kind;
    std::string reason;
};

// Images whose header declares more pixels than this fail before anything is decoded.
// Two A3 pages side by side scanned at 1200 dpi are about 28100 x 19850 = 558 Mpx; the limit
// leaves room above that while keeping one decoded 8-bit RGB image near 3 GiB at most.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 30;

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

    struct Image;  // the libvips pipeline behind the handle
    explicit ImageHandle(std::unique_ptr<Image> image);
    Image& image() const { return *m_image; }

private:
    std::unique_ptr<Image> m_image;
    std::optional<Failure> m_failure;
};

// Sets libvips up for batch work: no operation cache (it would keep decoded inputs alive
// between files) and one libvips thread per conversion, since the batch runs its own workers.
// Call once before any other operation; later calls do nothing.
void initialise(const char* programName);

// Opens an image file and reads its header; pixels are decoded when an operation needs them.
// Only JPEG, PNG, TIFF, BMP, GIF, WebP and HEIF are accepted. The handle is empty, with the
// reason, for anything else, an unreadable file or a header beyond kMaxPixels.
ImageHandle LoadImageFile(const std::filesystem::path& path);

ImageHeader GetImageHeader(const ImageHandle& image);

// A new image holding a rectangle of source; source is unchanged. A negative x or y counts
// back from the right or bottom edge; a width or height of 0 reaches to that edge.
// Decodes source on first use, so the handle may come back empty with a Damaged failure.
ImageHandle CutImage(ImageHandle& source, int x, int y, int width, int height);

// Rescales the image in place to exactly width x height (both at least 1), keeping the
// physical size its resolution gives. A JPEG not yet decoded is shrunk while it is decoded.
void ResizeImage(ImageHandle& image, int width, int height);

// Quantises each colour channel in place to 5, 6 and 5 bits (grey to 6), rounding to the
// nearest level and expanding back by bit replication, so black and white stay exact.
void ReduceTo16Bit(ImageHandle& image);

// Encode the image and write it at path atomically: nothing appears at path unless the whole
// file was written. A failure says whether decoding the input or writing the result failed.
std::optional<Failure> SaveAsJpeg(const std::filesystem::path& path, const ImageHandle& image,
                                  int quality);
std::optional<Failure> SaveAsPng(const std::filesystem::path& path, const ImageHandle& image);

// Releases the image now rather than when the handle goes out of scope.
void DeleteImage(ImageHandle& image);

} // namespace imaging
