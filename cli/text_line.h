#pragma once

#include <string>
#include <string_view>

namespace cli {

// Text as one line that a terminal shows as it is: a newline is written as \n, a backslash as
// \\, and every control character (C0, DEL and the C1 characters U+0080 to U+009F, which some
// terminals obey as commands) and every byte that is not part of valid UTF-8 as \xNN, one
// escape per byte. Other UTF-8 text, Japanese names included, is kept.
std::string oneLine(std::string_view text);

// The length of the valid UTF-8 sequence at the start of text, or 0 when it does not start
// with one (a stray continuation byte, an overlong form, a surrogate, a code point past
// U+10FFFF, or a sequence cut short).
std::size_t utf8SequenceLength(std::string_view text);

// Text as a message quotes it: whole up to `most` bytes; longer, its beginning up to a character
// boundary, then "... (N bytes)", so that a line of a wrong file, however long, is named in a
// line a person can read.
std::string shortened(std::string_view text, std::size_t most = 100);

} // namespace cli
