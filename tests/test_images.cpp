#include "test_images.h"

#include "imaging/image_library.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace testing_images {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-test.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

vips::VImage positionImage(int width, int height)
{
    imaging::initialise("korvane-tests");
    vips::VImage xy = vips::VImage::xyz(width, height);
    vips::VImage x = xy[0];
    vips::VImage y = xy[1];
    return (x % 250 + 1)
        .bandjoin((x / 250).floor() + 1)
        .bandjoin(y % 250 + 1)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

int columnAt(const vips::VImage& image, int x, int y)
{
    const auto pixel = image.getpoint(x, y);
    return static_cast<int>(pixel[1] - 1) * 250 + static_cast<int>(pixel[0] - 1);
}

void save(const vips::VImage& image, const std::filesystem::path& path)
{
    image.write_to_file(path.c_str());
}

vips::VImage load(const std::filesystem::path& path)
{
    imaging::initialise("korvane-tests");
    return vips::VImage::new_from_buffer(readBytes(path), "").copy_memory();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> fileNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string chunk(const std::string& type, const std::string& data)
{
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data +
           bigEndian(crc32(type + data));
}

} // namespace

std::string pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    const std::string header = bigEndian(width) + bigEndian(height) +
                               std::string{8, 2, 0, 0, 0}; // 8-bit RGB, no interlace
    // One zlib block that stops early: the header is all a loader needs to see.
    const std::string data("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

} // namespace testing_images
