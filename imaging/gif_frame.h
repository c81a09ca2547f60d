#pragma once
// The GIF decoder under libvips draws what a frame's data gives and leaves the rest of the
// frame blank, without a word, as a browser does while a GIF is still loading. For a scan that
// is a lost page, so the first frame's data is checked before the file is decoded.

#include <optional>
#include <string>
#include <string_view>

namespace imaging {

// Why the first frame of a GIF (the bytes of the whole file) is damaged: its LZW data gives
// fewer pixels than the frame holds, or holds a code the table cannot have. Nothing when the
// frame is whole, and nothing when the file has no frame or breaks off before one: the
// decoder itself reports those.
std::optional<std::string> damageInFirstGifFrame(std::string_view gif);

} // namespace imaging
