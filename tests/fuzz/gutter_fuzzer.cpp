// A JPEG spread's gutter found in its coefficients, and the two pages cut there from them,
// under libFuzzer: turned losslessly or not, the cut moved onto the block grid as the
// conversion moves it, with the standard or fitted Huffman tables. Besides crashes and the
// sanitizers' findings, it stops on a page that does not decode cleanly, and on a file whose
// pages are made while it does not decode (or the other way round): damage fails every way alike.

#include "imaging/image_library.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// As in convert_fuzzer: only the loader's size check is of interest beyond this.
constexpr std::int64_t kMaxFuzzPixels = 4'000'000;

std::filesystem::path inputPath()
{
    static const std::filesystem::path path = [] {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("korvane-gutter-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder / "spread.jpg";
    }();
    return path;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "gutter_fuzzer: %s\n", what.c_str());
    std::abort();
}

// Whether the JPEG decodes cleanly, read as every decode of the program reads it; nullopt when it
// is not one that is decoded at all (too large here, or not a JPEG that is converted).
std::optional<bool> decodesCleanly(std::string_view jpeg, int width, int height)
{
    const imaging::JpegInfoResult read = imaging::readJpegInfo(jpeg);
    if (!read.info)
        return read.unsupported ? std::nullopt : std::optional<bool>(false);
    const imaging::JpegInfo& info = *read.info;
    if ((width && (info.width != width || info.height != height)) ||
        std::int64_t{info.width} * info.height > kMaxFuzzPixels)
        return width ? std::optional<bool>(false) : std::nullopt;
    std::vector<unsigned char> pixels(std::size_t(info.width) * info.height * info.bands());
    return !imaging::decodeJpeg(jpeg, info, 1, pixels.data());
}

// The multiple of `block` nearest `column` inside the image, if any.
int onBlockGrid(int column, int block, int width)
{
    const int below = column / block * block;
    const int above = below + block;
    if (below >= 1 && (column - below <= above - column || above > width - 1))
        return below;
    return above <= width - 1 ? above : column;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        imaging::initialise("korvane-fuzz");
        return true;
    }();
    (void)started;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size < 4 || bytes.substr(0, 3) != std::string_view("\xFF\xD8\xFF", 3))
        return 0;
    const auto path = inputPath();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(size));
    // The last byte chooses the way, so that every way is tried on every kind of file.
    const std::uint8_t knobs = data[size - 1];
    const bool turn = knobs & 1;
    const bool fitTables = knobs & 2;
    const bool onGrid = knobs & 4;

    imaging::ImageHandle image = imaging::loadImageFile(path);
    if (!image)
        return 0;
    if (turn)
        imaging::turnLosslessly(image);
    const auto [width, height] = imaging::imageHeader(image);
    if (std::int64_t{width} * height > kMaxFuzzPixels || width < 2)
        return 0;
    const std::optional<bool> clean = decodesCleanly(bytes, 0, 0);

    imaging::Gutter gutter;
    if (const auto failure = imaging::findGutter(image, gutter)) {
        if (failure->kind == imaging::FailureKind::Damaged && clean == true)
            fail("the gutter failed as damaged on a file that decodes: " + failure->reason);
        return 0;
    }
    int column = std::clamp(gutter.column, 1, width - 1);
    if (onGrid)
        if (const auto block = imaging::losslessBlockWidth(image))
            column = onBlockGrid(column, *block, width);
    const imaging::ImageHandle right = imaging::cutImage(image, {column, 0, width - column, height});
    const imaging::ImageHandle left = imaging::cutImage(image, {0, 0, column, height});
    const imaging::JpegSettings settings{.quality = 100, .keepCompressedData = true, .fitHuffmanTables = fitTables};
    int made = 0;
    for (const auto* page : {&right, &left}) {
        const imaging::Encoded encoded = imaging::encodeAsJpeg(*page, settings);
        if (encoded.failure) {
            if (encoded.failure->kind == imaging::FailureKind::Damaged && clean == true)
                fail("a page failed as damaged from a file that decodes: " + encoded.failure->reason);
            continue;
        }
        ++made;
        const auto [pageWidth, pageHeight] = imaging::imageHeader(*page);
        if (decodesCleanly(encoded.bytes, pageWidth, pageHeight) != true)
            fail(std::string("a page written ") + (encoded.fromCompressedData ? "from the compressed data" : "afresh") +
                 " does not decode cleanly to its size");
    }
    if (made > 0 && clean == false)
        fail("pages were made from a file that does not decode");
    return 0;
}
