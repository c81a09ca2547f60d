// One file's whole conversion under libFuzzer: load, header, the two pages cut (from the
// compressed data and decoded), a resize, and both encoders.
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

void convert(const std::filesystem::path& path, bool reencode)
{
    imaging::ImageHandle image = imaging::LoadImageFile(path);
    if (!image)
        return;
    const auto [width, height] = imaging::GetImageHeader(image);
    if (std::int64_t{width} * height > kMaxFuzzPixels)
        return;
    if (width >= 2) {
        const int half = width / 2;
        const imaging::ImageHandle left = imaging::CutImage(image, {0, 0, half, height});
        const imaging::ImageHandle right = imaging::CutImage(image, {width - half, 0, half, height});
        imaging::EncodeAsJpeg(right, {.quality = 100, .keepCompressedData = !reencode});
        imaging::EncodeAsJpeg(left, {.quality = 100, .keepCompressedData = !reencode});
        imaging::EncodeAsPng(left);
    }
    if (!imaging::ResizeImage(image, std::max(1, width / 3), std::max(1, height / 3))) {
        imaging::ReduceTo16Bit(image);
        imaging::EncodeAsJpeg(image, {});
        imaging::EncodeAsPng(image);
    }
}

// One function per format, so that each is an edge of its own.
void convertJpeg(const std::filesystem::path& path, bool reencode) { convert(path, reencode); }
void convertPng(const std::filesystem::path& path) { convert(path, false); }
void convertTiff(const std::filesystem::path& path) { convert(path, false); }
void convertGif(const std::filesystem::path& path) { convert(path, false); }
void convertWebp(const std::filesystem::path& path) { convert(path, false); }
void convertHeif(const std::filesystem::path& path) { convert(path, false); }
void convertBmp(const std::filesystem::path& path) { convert(path, false); }
void convertOther(const std::filesystem::path& path) { convert(path, false); }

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
        convertJpeg(path, size % 2 == 1);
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
