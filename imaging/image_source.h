#pragma once
// What the files of the image layer share behind image_library.h: one input (`Source`), the
// images cut from it, the metadata that travels with them, and the steps of a page's way as
// each file offers them. Not included outside imaging/.

#include "imaging/bmp_reader.h"
#include "imaging/exif_block.h"
#include "imaging/image_library.h"
#include "imaging/jpeg_codec.h"

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace imaging {

using vips::VError;
using vips::VImage;

// The resolution a result is written with; unit 0 when the input gives none.
struct Resolution {
    int unit = 0; // 1 per inch, 2 per centimetre
    double x = 0;
    double y = 0;
};

// What travels from an input to its results besides the pixels.
struct Metadata {
    std::string exif; // as read, thumbnail and orientation still in it
    std::string xmp;
    std::string icc;
    Resolution resolution;
    // The results' resolution relative to the input's, changed by a resize.
    double xScale = 1;
    double yScale = 1;
};

// A share of the decode budget that all workers' decoded pixels draw from, held as long as the
// pixels it was taken for. Taking it waits while the image does not fit beside the others.
class BudgetShare {
public:
    BudgetShare() = default;
    explicit BudgetShare(std::int64_t bytes);
    BudgetShare(BudgetShare&& other) noexcept : m_bytes(std::exchange(other.m_bytes, 0)) {}
    BudgetShare& operator=(BudgetShare&& other) noexcept
    {
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }
    ~BudgetShare();

private:
    std::int64_t m_bytes = 0;
};

// One input file: what its header says, and its pixels once something needs them. The image
// handles of one conversion share it, so the file is decoded at most once.
struct Source {
    std::optional<std::string> jpegBytes; // the file, for a JPEG
    JpegInfo jpeg;
    std::optional<BmpInfo> bmp; // a bitmap, read from `path` when decoded
    std::filesystem::path path;
    std::string fileBytes; // any other format: the file, which `loaded` reads from
    VImage loaded; // the loader's image, not decoded yet
    int orientation = 1;
    int width = 0; // as shown, orientation applied
    int height = 0;

    std::int64_t decodedBytes = 0; // what decoding it takes
    BudgetShare budget;            // taken for `decoded`
    VImage decoded; // the whole image as shown, in memory, once decoded
    bool isDecoded() const { return decoded.get_image() != nullptr; }
    std::optional<Failure> decodeFailure;

    // Regions cut from the JPEG, and the ones already cut from its compressed data: every
    // region is cut in the same read of the data.
    std::vector<Rect> cuts;
    std::vector<std::pair<Rect, JpegBytes>> crops;
};

struct ImageHandle::Image {
    std::shared_ptr<Source> source;
    Rect region;          // the part of the source this image is, while it has no pixels of its own
    VImage own;           // pixels of its own, after a resize or colour reduction
    bool hasOwn() const { return own.get_image() != nullptr; }
    Metadata metadata;
};

// --- Opening (open_image.cpp) ---

// A handle on the whole of source.
ImageHandle handleFor(std::shared_ptr<Source> source, Metadata metadata);

// --- libvips (vips_support.cpp) ---

void setProgramName(const char* programName);
// Starts libvips the first time it is needed.
void startVips();
// libvips keeps one error buffer for the whole process. Every libvips call that reads an
// input's data runs under this lock, so that the text taken from the buffer after a failure
// is that call's own and not another worker's.
extern std::mutex g_vipsInputLock;
// libvips's reason, first line only, without its domain; the buffer is cleared.
std::string takeErrorText(const VError& error);
Failure damaged(const std::string& reason);
Failure cannotHold(const VError& error);
// Sizes are told in MiB, the unit of the limits.
std::string megabytes(std::int64_t bytes);

// Runs a libvips call that reads input data; a failure is the input's, with libvips's reason.
template <typename Call>
std::optional<Failure> readingInput(Call&& call)
{
    std::lock_guard lock(g_vipsInputLock);
    // Whatever an earlier call left behind, a complaint that did not stop it, say, is not
    // this call's reason.
    vips_error_clear();
    try {
        call();
        return std::nullopt;
    } catch (const VError& error) {
        return damaged(takeErrorText(error));
    }
}

// An 8-bit image in memory whose pixels are written directly, by a decoder.
VImage memoryImage(int width, int height, int bands);
unsigned char* pixelAddress(const VImage& image, int x, int y);
int linePitch(const VImage& image);
// Sets a blob field, or removes it when bytes is empty.
void setBlob(VImage& image, const char* field, const std::string& bytes);

// --- Decoding, turning and regions (decode.cpp) ---

bool swapsSides(int orientation);
// Decodes the whole source once, as shown, taking its share of the decode budget.
std::optional<Failure> decode(Source& source);
// The JPEG decoded at 1/scale size, as shown.
std::optional<Failure> decodeJpegAtScale(const Source& source, int scale, VImage& pixels);
// The pixels of an image without pixels of its own: its region of the decoded source.
std::optional<Failure> regionPixels(const ImageHandle::Image& image, VImage& pixels);

// --- Metadata (metadata.cpp) ---

Resolution resolutionOfJpeg(const JpegInfo& info, const ExifFacts& exif);
Metadata metadataOfVipsImage(const VImage& image);
int orientationOfVipsImage(const VImage& image);
JpegMetadata jpegMetadataFor(const Metadata& metadata);

} // namespace imaging
