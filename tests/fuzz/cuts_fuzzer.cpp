// A cuts file (--cuts FILE) read and matched to inputs under libFuzzer: tab-separated lines and
// lines of the --json report, in any mixture. Besides crashes and the sanitizers' findings, it
// stops when a line is given a number the text does not have, when a refusal carries no reason
// naming the file and line, or when matching the inputs named loses or invents a line.

#include "cli/cuts_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "cuts_fuzzer: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string fileName = "cuts.txt";
    const cli::CutsFile file = cli::parseCuts(text, fileName);
    const std::size_t lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    std::size_t previous = 0;
    for (const cli::CutsLine& line : file.lines) {
        if (line.number <= previous || line.number > lines)
            fail("line number " + std::to_string(line.number) + " out of order or beyond the text");
        previous = line.number;
        if (line.name.empty())
            fail("a line naming no input on line " + std::to_string(line.number));
        if (line.choice.kind == batch::CutChoice::Kind::Refused &&
            line.choice.reason.rfind(fileName + ":" + std::to_string(line.number) + ": ", 0) != 0)
            fail("a refusal that does not name its line: " + line.choice.reason);
    }
    for (const std::string& problem : file.problems)
        if (problem.rfind(fileName + ":", 0) != 0)
            fail("a problem that does not name the file: " + problem);

    // Every line names an input; each name asked for gets a choice, and none is left unmatched.
    // A name holding a nul is never asked for (no input path holds one), so only such lines may
    // be left over. They are counted rather than looked for in the leftovers' words, which quote
    // a long name only in part.
    cli::CutsMatcher matcher(file);
    std::size_t neverAsked = 0;
    for (const cli::CutsLine& line : file.lines) {
        const std::string asked =
            line.name.find('/') == std::string::npos ? "/books/one/" + line.name : line.name;
        if (line.name.find('\0') != std::string::npos) {
            ++neverAsked;
            continue;
        }
        if (!matcher.choiceFor(asked))
            fail("no choice for the input a line names: " + line.name);
    }
    const std::vector<std::string> unmatched = matcher.unmatched();
    if (unmatched.size() > neverAsked)
        fail("a line left unmatched although its input was asked for: " + unmatched.front());
    return 0;
}
