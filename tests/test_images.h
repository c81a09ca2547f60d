#pragma once
// Real image files for the tests, made with libvips.

#include <vips/vips8>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_images {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// An 8-bit sRGB image in which every pixel tells where it stands: red and green hold the
// column (x % 250 + 1, x / 250 + 1), blue the row (y % 250 + 1). No value is 0, so a shifted,
// swapped or truncated cut shows in any pixel.
vips::VImage positionImage(int width, int height);

// The column that a pixel of positionImage came from.
int columnAt(const vips::VImage& image, int x, int y);

// Writes image to path in the format its extension names.
void save(const vips::VImage& image, const std::filesystem::path& path);

vips::VImage load(const std::filesystem::path& path);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);
std::string readBytes(const std::filesystem::path& path);

// The names of the files in folder, sorted.
std::vector<std::string> fileNames(const std::filesystem::path& folder);

// A valid PNG whose header declares width x height, with almost no data behind it.
std::string pngDeclaring(std::uint32_t width, std::uint32_t height);

} // namespace testing_images
