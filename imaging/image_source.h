#pragma once
// What the files of the image layer share behind image_library.h: one input (`Source`), the
// images cut from it, the metadata that travels with them, and the steps of a page's way as
// each file offers them. Not included outside imaging/.

#include "imaging/bmp_reader.h"
#include "imaging/exif_block.h"
#include "imaging/image_library.h"
#include "imaging/jpeg_codec.h"
#include "imaging/jpeg_transform.h"
#include "imaging/tiff_reader.h"

#include <vips/vips8>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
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
    // Releases what this share held and takes `bytes`; fails, holding nothing, when the
    // memory the process may use cannot hold them even alone.
    std::optional<Failure> take(std::int64_t bytes);
    BudgetShare(BudgetShare&& other) noexcept : m_bytes(std::exchange(other.m_bytes, 0)) {}
    BudgetShare& operator=(BudgetShare&& other) noexcept
    {
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }
    ~BudgetShare();

private:
    explicit BudgetShare(std::int64_t bytes);
    std::int64_t m_bytes = 0;
};

// One input file: what its header says, and its pixels once something needs them. The image
// handles of one conversion share it, so the file is decoded at most once.
struct Source {
    std::optional<std::string> jpegBytes; // the file, for a JPEG
    JpegInfo jpeg;
    std::optional<BmpInfo> bmp; // a bitmap, read from `path` when decoded
    std::optional<TiffInfo> tiff; // a TIFF, read from `fileBytes` when decoded
    std::filesystem::path path;
    std::string fileBytes; // a TIFF or any other format: the file, which `loaded` reads from
    const char* loader = nullptr; // the libvips loader that reads it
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
    // Coefficients larger than the encoder writes: every region is encoded afresh.
    bool beyondCodingRange = false;
    // The coefficients read to find the gutter, kept for the pages cut from them, with their
    // share of the decode budget; released once the pages are cut or the image is decoded.
    std::unique_ptr<JpegCoefficients> coefficients;
    BudgetShare coefficientsBudget;
};

struct ImageHandle::Image {
    std::shared_ptr<Source> source;
    Rect region;          // the part of the source this image is, while it has no pixels of its own
    VImage own;           // pixels of its own, after a resize or colour reduction
    bool hasOwn() const { return own.get_image() != nullptr; }
    Metadata metadata;
};

// --- Opening (open_image.cpp) ---

// What libjpeg holds for the whole image's DCT coefficients: 64 of two bytes a block.
inline std::int64_t coefficientBytes(const JpegInfo& info)
{
    return info.blocks * 128;
}

// A handle on the whole of source.
ImageHandle handleFor(std::shared_ptr<Source> source, Metadata metadata);
// Opens source.fileBytes with source.loader, to be read once from top to bottom. Throws VError.
VImage loadInput(const Source& source);

// --- libvips (vips_support.cpp) ---

void setProgramName(const char* programName);
// Starts libvips the first time it is needed.
// Fails, without starting it, when the address space left is too small for libvips to start:
// GLib ends the process when it cannot allocate.
std::optional<Failure> startVips();
// libvips keeps one error buffer for the whole process, so after a failure it may also hold
// other workers' reasons. Calls that read inputs share this lock and run side by side; a call
// that failed runs again holding it alone, when the buffer can hold only its own reason. Waiting
// to hold it alone stops new calls from starting, so a retry never waits for long.
class InputLock {
public:
    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    bool m_alone = false;
    int m_waitingAlone = 0;
};
extern InputLock g_vipsInputLock;
// Clears libvips's error buffer and the decoder warning kept beside it.
void clearErrorText();
// libvips's reason, first line only, without its domain, or the decoder's last warning where
// libvips gives none; both are cleared.
std::string takeErrorText(const VError& error);
Failure damaged(const std::string& reason);
Failure cannotHold(const VError& error);
// Sizes are told in MiB, the unit of the limits.
std::string megabytes(std::int64_t bytes);

// Runs call, libvips calls that read an input, beside other workers' calls. When it throws, it
// runs once more alone, and libvips's reason for that second failure is returned: call must
// therefore read the input afresh each time (open it again rather than reuse what it opened).
// No reason when either run succeeds.
template <typename Call>
std::optional<std::string> readingInput(Call&& call)
{
    try {
        std::shared_lock beside(g_vipsInputLock);
        call();
        return std::nullopt;
    } catch (const VError&) {
    }
    std::unique_lock alone(g_vipsInputLock);
    // Whatever earlier failures left behind is not this call's reason.
    clearErrorText();
    try {
        call();
        return std::nullopt;
    } catch (const VError& error) {
        return takeErrorText(error);
    }
}

// An 8-bit image in memory whose pixels are written directly, by a decoder.
VImage memoryImage(int width, int height, int bands);
// An image in memory of any sample format and meaning, for a decoder to fill.
VImage memoryImage(int width, int height, int bands, VipsBandFormat format,
                   VipsInterpretation interpretation);
unsigned char* pixelAddress(const VImage& image, int x, int y);
int linePitch(const VImage& image);
// Sets a blob field, or removes it when bytes is empty.
void setBlob(VImage& image, const char* field, const std::string& bytes);

// --- Thumbnails (thumbnail.cpp) ---

// The image as shown reduced to fit a square of `side`, as 8-bit sRGB in memory; `shown` gets
// its size as shown. nullopt, with `why`, when it cannot be read.
std::optional<VImage> thumbnailPixels(const std::filesystem::path& file, int side, ImageHeader& shown,
                                      std::string& why);

// --- Memory the process may use (memory_limit.cpp) ---

// Whether the process runs under an address-space or data limit (ulimit -v or -d).
bool addressSpaceLimited();
// How much more address space the process may map under those limits, or the largest int64
// when it runs under none.
std::int64_t addressSpaceLeft();
Failure notEnoughMemory(const std::string& reason);
// Whether a library's reason says that memory, or a thread's stack, could not be had.
bool isMemoryReason(const std::string& reason);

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
// The metadata of an image turned upright by `orientation` (1: not turned): the resolution
// follows the sides, and no XMP orientation is left to turn it (again).
void showUpright(Metadata& metadata, int orientation);
JpegMetadata jpegMetadataFor(const Metadata& metadata);

} // namespace imaging
