#pragma once
// libpng allocates and clears a chunk at the length it declares before it finds that the file
// ends first: a PNG of a few dozen bytes that declares a text chunk of 2 GiB takes 2 GiB and
// seconds to fail. libvips gives no hold on libpng's own limits, so the chunk list is checked
// here, from the file in memory, before the decoder reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace imaging {

// The largest ancillary chunk (text, profile, EXIF, palette suggestion…) read: far above the
// ICC profiles (a few MiB at most) and the EXIF and XMP that scanners and editors write.
inline constexpr std::int64_t kMaxPngAncillaryChunk = std::int64_t{64} << 20;

struct PngChunkProblem {
    std::string reason;
    bool unsupported = false; // a sound chunk larger than kMaxPngAncillaryChunk; else damaged
};

// Walks the chunks of a PNG (the bytes of the whole file) up to IEND. A chunk that declares
// more bytes than the file has left, or a length PNG does not allow, is damage; an ancillary
// chunk larger than kMaxPngAncillaryChunk is not read. Nothing when every chunk fits, and
// nothing for a file that ends between chunks: the decoder reports that.
std::optional<PngChunkProblem> checkPngChunks(std::string_view png);

// The resolution a PNG's pHYs chunk states, in pixels per metre across and down; nothing when
// it has none or gives only the pixels' shape (libvips then says 72 dpi all the same).
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngPixelsPerMetre(std::string_view png);

} // namespace imaging
