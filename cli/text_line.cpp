/*
 * Turns arbitrary bytes into text that can be shown on one line. A strict UTF-8 check measures the
 * sequence at the front of a view, and both the truncating and the escaping function step through
 * their input with it, taking a result of 0 as one stray byte. Shortening before escaping makes
 * the reported byte count that of the raw text.
 */
#include "cli/text_line.h"

#include <algorithm>
#include <cstdio>

namespace cli {

// Empty and malformed input both give 0, so a looping caller must force its own progress.
std::size_t utf8SequenceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    char32_t codePoint = 0;
    // 0xC0 and 0xC1 could only begin overlong ASCII, so the overlong test below needs no two-byte
    // case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF)
        return 0;
    return length;
}

// The limit covers only the kept bytes; the suffix comes on top.
std::string shortened(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return std::string(text);
    std::size_t end = 0;
    while (end < most) {
        const std::size_t length = utf8SequenceLength(text.substr(end));
        // With a limit of 4, "abc" plus a three-byte character stops at 3 instead of splitting it.
        if (end + std::max<std::size_t>(length, 1) > most)
            break;
        end += std::max<std::size_t>(length, 1);
    }
    return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string oneLine(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    auto escape = [&](unsigned char c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
        line += buffer;
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8SequenceLength(text.substr(i));
        if (c == '\n')
            line += "\\n";
        else if (c == '\\')
            line += "\\\\";
        else if (length == 1 && (c < 0x20 || c == 0x7F))
            escape(c);
        else if (length == 0)
            escape(c);
        else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the C1 controls, U+009B among them, which acts as an escape
            // sequence's start on terminals that take 8-bit controls.
            escape(c);
            escape(static_cast<unsigned char>(text[i + 1]));
        } else
            line.append(text.substr(i, length));
        // Malformed input has length 0 and would otherwise loop forever.
        i += length ? length : 1;
    }
    return line;
}

} // namespace cli
