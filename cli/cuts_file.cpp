/*
 * Reads the text of a cuts file into choices, one for a line that names an input, and then finds
 * the choice for each input as the runs ask for it. parseCuts sends JSON lines to readReportLine
 * and the cuts of the others to choiceOf; both can turn a mistake into a refused choice that
 * carries its reason. CutsMatcher indexes the parsed lines by file name or by path and records
 * which were used, so unmatched speaks for a whole command only after the last choiceFor.
 */
#include "cli/cuts_file.h"

#include "cli/text_line.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace cli {
namespace {

using batch::CutChoice;

// The result is a view into `text` and lives no longer than that does. For " a b\t" the first and
// last characters kept are at 1 and 3, which gives a length of 3.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return lower;
}

CutChoice refused(std::string reason)
{
    return {CutChoice::Kind::Refused, 0, std::move(reason), {}, {}};
}

// The choice a cut's text says, or a refusal whose reason follows `where`.
CutChoice choiceOf(std::string_view value, const std::string& where)
{
    if (value.empty())
        return refused(where + "no cut after the tab: give a column in pixels, whole or split");
    const std::string word = lowered(value);
    if (word == "whole")
        return {CutChoice::Kind::Whole, 0, {}, {}, {}};
    if (word == "split")
        return {CutChoice::Kind::Split, 0, {}, {}, {}};
    int column = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, column);
    // Tested before the general error below, which would catch it too and call a plain number such
    // as 99999999999 no column at all.
    if (error == std::errc::result_out_of_range)
        return refused(where + "the column " + shortened(value) + " is wider than any image");
    // The number must reach the end of the text: "120px" parses as 120 but stops at the "p", so it
    // is refused.
    if (error != std::errc() || stop != end)
        return refused(where + "the cut must be a column in pixels, whole or split, not \"" + shortened(value) +
                       "\"");
    return {CutChoice::Kind::Column, column, {}, {}, {}};
}

// Tells a cut after a space from a part of the name on a line without a tab. The test for an empty
// word is needed because all_of is true of no characters.
bool looksLikeCut(std::string_view word)
{
    const std::string lower = lowered(word);
    return lower == "whole" || lower == "split" ||
           (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

std::optional<std::string> fromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto [stop, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (error != std::errc() || stop != hex.data() + i + 2)
            return std::nullopt;
        bytes += char(value);
    }
    return bytes;
}

// "an array", "the string \"true\"": a JSON value as a mistake names it.
std::string typeOf(const nlohmann::json& value)
{
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        return "the string \"" + shortened(text, 40) + "\"";
    }
    if (value.is_array())
        return "an array";
    if (value.is_object())
        return "an object";
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_null())
        return "null";
    return "the number " + value.dump();
}

// A line of the --json report. Returns false when the line names no input.
bool readReportLine(std::string_view line, const std::string& where, CutsLine& read, std::string& problem)
{
    // A false result has two meanings, told apart by `problem`: left empty, the line is passed
    // over; filled, parseCuts lists it among the file's problems. True means `read` has a name and
    // a choice, perhaps a refused one.
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& error) {
        problem = where + "not a JSON object of the --json report (" + shortened(error.what(), 200) + ")";
        return false;
    }
    if (!object.is_object()) {
        problem = where + "not a JSON object of the --json report";
        return false;
    }
    const auto type = object.find("type");
    if (type == object.end() || *type != "input")
        return false; // a run's object, or anything else the report may add
    const auto hex = object.find("path_hex");
    const auto path = object.find("path");
    if (hex != object.end() && !hex->is_string()) {
        problem = where + "path_hex must be a string of hexadecimal digits, not " + typeOf(*hex);
        return false;
    }
    // The hex wins over "path": the report adds it when a name is not valid UTF-8, and "path" then
    // holds U+FFFD in place of the real bytes and would not match the file.
    if (hex != object.end()) {
        const auto bytes = fromHex(hex->get<std::string>());
        if (!bytes) {
            problem = where + "path_hex is not a path's bytes in hex";
            return false;
        }
        read.name = *bytes;
    } else if (path != object.end() && path->is_string() && !path->get<std::string>().empty()) {
        read.name = path->get<std::string>();
    } else {
        problem = where + "an input object without its path";
        return false;
    }
    // Beyond this point the line names its input: a mistake refuses it rather than letting the
    // options decide in silence what the line meant to decide.
    const auto single = object.find("single_page");
    const auto cut = object.find("cut");
    const auto cropped = object.find("cropped");
    const std::optional<bool> crop =
        cropped != object.end() && cropped->is_boolean() ? std::optional(cropped->get<bool>()) : std::nullopt;
    if (single != object.end() && !single->is_boolean() && !single->is_null()) {
        read.choice = refused(where + "single_page must be true or false, not " + typeOf(*single));
        return true;
    }
    if (single != object.end() && *single == true) {
        read.choice = {CutChoice::Kind::Whole, 0, {}, {}, crop};
        return true;
    }
    if (cut == object.end() || cut->is_null())
        return false; // neither split nor kept whole by the run: the options decide
    if (!cut->is_object()) {
        read.choice = refused(where + "the cut must be an object with its column, not " + typeOf(*cut));
        return true;
    }
    // A column of 4294967296 becomes 0 when cast to int, no longer equals the number read and is
    // refused. One written as 1200.0 is not an integer to the parser and is refused as well.
    const auto column = cut->find("column");
    if (column == cut->end())
        read.choice = refused(where + "the cut has no column");
    else if (!column->is_number_integer() ||
             column->get<std::int64_t>() != static_cast<int>(column->get<std::int64_t>()))
        read.choice = refused(where + "the cut's column is not a whole number of pixels");
    else
        read.choice = {CutChoice::Kind::Column, column->get<int>(), {}, {}, {}};
    read.choice.crop = crop;
    return true;
}

} // namespace

CutsFile parseCuts(std::string_view text, const std::string& fileName)
{
    CutsFile file;
    file.fileName = fileName;
    // Blank lines and comments are counted too, so that messages give the number an editor shows.
    std::size_t number = 0;
    // Some editors begin a UTF-8 file with a byte order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack its newline. Without this test npos + 1 would wrap to 0 and hand
        // back the same text, and the loop would never end.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view content = trimmed(line);
        // A file whose own name begins with "#" can still be listed by a path, as in "./#1.tif";
        // so can one that begins with "{", which would otherwise be read as JSON.
        if (content.empty() || content.starts_with('#'))
            continue;
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        CutsLine read;
        read.number = number;
        if (content.starts_with('{')) {
            std::string problem;
            if (readReportLine(content, where, read, problem)) {
                read.choice.from = where.substr(0, where.size() - 2);
                file.lines.push_back(std::move(read));
            }
            else if (!problem.empty())
                file.problems.push_back(std::move(problem));
            continue;
        }
        // Searched in `line`, not in the trimmed `content`, where a tab at either end is gone: a
        // line that starts with its tab must be found to have no name, and one that ends with it
        // to have no cut.
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) {
            // Spaces where the tab belongs: the input is still named, and refused.
            const auto space = content.find_last_of(' ');
            if (space != std::string_view::npos && looksLikeCut(content.substr(space + 1))) {
                read.name = std::string(trimmed(content.substr(0, space)));
                read.choice = refused(where + "no tab between the name and the cut");
            } else {
                read.name = std::string(content);
                read.choice = refused(where + "no tab and no cut after the name");
            }
            file.lines.push_back(std::move(read));
            continue;
        }
        read.name = std::string(trimmed(line.substr(0, tab)));
        if (read.name.empty()) {
            file.problems.push_back(where + "no name before the tab");
            continue;
        }
        std::string_view value = line.substr(tab + 1);
        // The comment is looked for after the tab only, so a name may hold "#". Trimming comes
        // before the search for a second tab, so extra tabs between the name and the cut do no
        // harm.
        value = trimmed(value.substr(0, value.find('#')));
        // A second tab: whether the pages are cropped to their paper, whatever the run's option.
        std::optional<bool> crop;
        if (const auto second = value.find('\t'); second != std::string_view::npos) {
            const std::string word = lowered(trimmed(value.substr(second + 1)));
            value = trimmed(value.substr(0, second));
            if (word == "crop" || word == "uncropped") {
                crop = word == "crop";
            } else {
                read.choice = refused(where + "after the cut comes crop or uncropped, not \"" + word + "\"");
                read.choice.from = where.substr(0, where.size() - 2);
                file.lines.push_back(std::move(read));
                continue;
            }
        }
        read.choice = choiceOf(value, where);
        read.choice.from = where.substr(0, where.size() - 2);
        if (read.choice.kind != CutChoice::Kind::Refused)
            read.choice.crop = crop;
        file.lines.push_back(std::move(read));
    }
    return file;
}

namespace {

// Makes a line's path and an input's path comparable as text: in the folder /books,
// "./a/../b/1.tif" becomes "/books/b/1.tif". Symbolic links are not resolved, so one file reached
// through two folders has two keys.
std::string pathKey(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error)
        full = path;
    full = full.lexically_normal();
    if (!full.has_filename())
        full = full.parent_path();
    return full.native();
}

} // namespace

// m_matched takes its size from m_file, not from the moved-from `file`, and so relies on m_file
// being declared first. The maps are filled here and only read afterwards, which is why choiceFor
// looks into them without the lock.
CutsMatcher::CutsMatcher(CutsFile file) : m_file(std::move(file)), m_matched(m_file.lines.size(), false)
{
    for (std::size_t i = 0; i < m_file.lines.size(); ++i) {
        const std::string& name = m_file.lines[i].name;
        if (name.find('/') == std::string::npos)
            m_byName.emplace(name, i);
        else
            m_byPath.emplace(pathKey(name), i);
    }
}

std::optional<batch::CutChoice> CutsMatcher::choiceFor(const std::filesystem::path& input)
{
    std::vector<std::size_t> lines;
    for (auto [at, end] = m_byName.equal_range(input.filename().native()); at != end; ++at)
        lines.push_back(at->second);
    for (auto [at, end] = m_byPath.equal_range(pathKey(input)); at != end; ++at)
        lines.push_back(at->second);
    if (lines.empty())
        return std::nullopt;
    // The hits of the two maps come one after the other; sorted, the indices are in line order and
    // the message below can name the first line.
    std::sort(lines.begin(), lines.end());
    {
        std::lock_guard lock(m_mutex);
        // Duplicates are marked as well, so that unmatched does not report a line that did name an
        // input. The bits of a vector<bool> share storage, so even different elements need the
        // lock.
        for (const std::size_t line : lines)
            m_matched[line] = true;
    }
    // Two lines are refused even when they agree, and even when one gives the name and the other
    // the path.
    if (lines.size() > 1)
        return refused(m_file.fileName + ":" + std::to_string(m_file.lines[lines[1]].number) +
                       ": names it again (first on line " + std::to_string(m_file.lines[lines[0]].number) + ")");
    return m_file.lines[lines[0]].choice;
}

std::vector<std::string> CutsMatcher::unmatched() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < m_file.lines.size(); ++i) {
        if (m_matched[i])
            continue;
        const CutsLine& line = m_file.lines[i];
        const std::string notAnInput = shortened(line.name) + " is not an input of this command";
        // The reason of a refused line already begins with the file and line number, so no second
        // prefix is added.
        if (line.choice.kind == batch::CutChoice::Kind::Refused)
            lines.push_back(line.choice.reason + "; and " + notAnInput);
        else
            lines.push_back(m_file.fileName + ":" + std::to_string(line.number) + ": " + notAnInput);
    }
    return lines;
}

} // namespace cli
