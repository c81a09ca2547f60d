// One file's whole conversion under libFuzzer: load, header, the two pages cut (from the
// compressed data, also turned and on the block grid, and decoded), a resize, and both encoders.
//
// The decoders come from Debian and carry no coverage instrumentation, so libFuzzer sees only
// this program's own branches. Each format therefore takes a path of its own here; otherwise
// the seeds of every format would look alike and all but one would be dropped from the corpus.

#include "imaging/image_library.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// Images larger than this are not decoded here: the product's own limit is far above what a
// fuzzer's memory limit allows, and only the loader's size check is of interest for them.
constexpr std::int64_t kMaxFuzzPixels = 4'000'000;

std::filesystem::path inputPath()
{
    static const std::filesystem::path path = [] {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("korvane-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder / "input";
    }();
    return path;
}

// How a JPEG's pages are made: cut from the compressed data where the halves allow it,
// decoded and encoded afresh, or turned and cut on the block grid with tables of their own.
enum class Way { Default, Reencode, Lossless };

void convert(const std::filesystem::path& path, Way way)
{
    imaging::ImageHandle image = imaging::loadImageFile(path);
    if (!image)
        return;
    if (way == Way::Lossless)
        imaging::turnLosslessly(image);
    const auto [width, height] = imaging::imageHeader(image);
    if (std::int64_t{width} * height > kMaxFuzzPixels)
        return;
    if (width >= 2) {
        int leftWidth = width / 2;
        int rightStart = width - width / 2;
        if (way == Way::Lossless)
            if (const auto cut = imaging::losslessCutColumn(image))
                leftWidth = rightStart = *cut;
        const imaging::ImageHandle left = imaging::cutImage(image, {0, 0, leftWidth, height});
        const imaging::ImageHandle right =
            imaging::cutImage(image, {rightStart, 0, width - rightStart, height});
        const imaging::JpegSettings settings{.quality = 100,
                                             .keepCompressedData = way != Way::Reencode,
                                             .fitHuffmanTables = way == Way::Lossless};
        imaging::encodeAsJpeg(right, settings);
        imaging::encodeAsJpeg(left, settings);
        imaging::encodeAsPng(left);
    }
    if (!imaging::resizeImage(image, std::max(1, width / 3), std::max(1, height / 3))) {
        imaging::reduceTo16Bit(image);
        imaging::encodeAsJpeg(image, {});
        imaging::encodeAsPng(image);
    }
}

// One function per format, so that each is an edge of its own.
void convertJpeg(const std::filesystem::path& path, Way way) { convert(path, way); }
void convertPng(const std::filesystem::path& path) { convert(path, Way::Default); }
void convertTiff(const std::filesystem::path& path) { convert(path, Way::Default); }
void convertGif(const std::filesystem::path& path) { convert(path, Way::Default); }
void convertWebp(const std::filesystem::path& path) { convert(path, Way::Default); }
void convertHeif(const std::filesystem::path& path) { convert(path, Way::Default); }
void convertBmp(const std::filesystem::path& path) { convert(path, Way::Default); }
void convertOther(const std::filesystem::path& path) { convert(path, Way::Default); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        imaging::initialise("korvane-fuzz");
        return true;
    }();
    (void)started;
    using namespace std::string_view_literals; // signatures hold NUL bytes
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto path = inputPath();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto starts = [&](std::string_view prefix, std::size_t at = 0) {
        return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
    };
    if (starts("\xFF\xD8\xFF"sv))
        convertJpeg(path, static_cast<Way>(size % 3));
    else if (starts("\x89PNG"sv))
        convertPng(path);
    else if (starts("II*"sv) || starts("MM\0*"sv))
        convertTiff(path);
    else if (starts("GIF8"sv))
        convertGif(path);
    else if (starts("RIFF"sv))
        convertWebp(path);
    else if (starts("ftyp"sv, 4))
        convertHeif(path);
    else if (starts("BM"sv))
        convertBmp(path);
    else
        convertOther(path);
    return 0;
}
