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

} // namespace cli
