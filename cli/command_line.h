#pragma once

#include "batch/conversion_options.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What korvane-cli was asked to do.
struct Command {
    enum class Action {
        Convert, // convert the paths
        Check,   // --check: list what killed runs left in the folders
        Recut,   // --recut: cut a run's images again in its output folder, as --cuts says
        Help,    // print the usage text
        Version, // print the version
    };
    Action action = Action::Convert;
    batch::ConversionOptions options;
    unsigned jobs = 0; // 0: one per hardware thread
    bool json = false;
    std::optional<std::filesystem::path> cutsFile;     // --cuts
    std::optional<std::filesystem::path> contactSheet; // --contact-sheet
    std::optional<std::filesystem::path> recutFolder;  // --recut
    std::vector<std::filesystem::path> paths;
};

// The arguments read, or one line that names what is wrong with them (without the program's
// name and without a newline).
struct ParsedArguments {
    Command command;
    std::string usageError;
};

// Reads the arguments as GNU programs do: options before, between or after the paths, a value
// as "--jobs 2", "--jobs=2", "-j 2" or "-j2", short flags grouped, and every argument after
// "--" a path. A repeated option's last value counts.
ParsedArguments parseArguments(int argc, const char* const* argv);

// The text of --help.
std::string_view usageText();

// The value of --jobs: a whole number of at least 1, any number of digits, more than the
// workers a run uses meaning as many as it uses. Nullopt when the text is not such a number.
std::optional<unsigned> parseJobs(std::string_view value);

} // namespace cli
