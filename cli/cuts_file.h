#pragma once
// --cuts FILE: the cuts a user decides for some inputs, read from a text file.

#include "batch/cut_choice.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// One line of a cuts file that names an input.
struct CutsLine {
    std::size_t number = 0; // from 1
    std::string name;       // a file name, or a path when it holds a "/"
    // Kind::Refused with the reason for a line that names an input but says nothing usable.
    batch::CutChoice choice;
};

struct CutsFile {
    std::string fileName;         // as given, for the messages
    std::vector<CutsLine> lines;  // the lines that name an input, in order
    std::vector<std::string> problems; // "FILE:LINE: reason" for lines that name none
};

// Reads the text of a cuts file. Each line is one of
//   NAME<TAB>COLUMN   NAME<TAB>whole   NAME<TAB>split
// with NAME an input's file name or path and COLUMN the left page's width in pixels of the
// image as shown, optionally followed by <TAB>crop or <TAB>uncropped, which crops the pages to
// their paper or not, whatever --crop says; or an input object of the --json report (its path,
// with "single_page": true for whole, else its cut's column, and its "cropped"; other objects
// are passed over). Blank lines and lines
// beginning with "#" are passed over, and a "#" after the cut begins a comment. A line that
// names an input but is wrong refuses that input with the line's number and the reason.
CutsFile parseCuts(std::string_view text, const std::string& fileName);

// Matches the lines of a cuts file to the inputs of the runs, as they start: a line naming a
// file name matches every input of that name, a line naming a path the input at that path
// (relative to the current folder). Safe to call from several threads.
class CutsMatcher {
public:
    explicit CutsMatcher(CutsFile file);

    // The choice for an input listed by its absolute path; nullopt when no line names it. An
    // input named by two lines is refused.
    std::optional<batch::CutChoice> choiceFor(const std::filesystem::path& input);

    // "FILE:LINE: reason" for every line that named no input so far, in line order.
    std::vector<std::string> unmatched() const;

private:
    CutsFile m_file;
    std::multimap<std::string, std::size_t> m_byName; // file name -> index in m_file.lines
    std::multimap<std::string, std::size_t> m_byPath; // normal absolute path -> index
    mutable std::mutex m_mutex;
    std::vector<bool> m_matched;
};

} // namespace cli
