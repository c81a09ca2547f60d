/*
 * Turns the command line into a Command, or into one usage error in this program's words. The
 * arguments are first walked by hand, which settles errors of form, --help, --version and the
 * place of "--". CLI11 then parses what stands before "--", and the values it kept as text are
 * checked and stored as conversion options. Rules that tie options to each other or to the paths
 * come last, when all values are known. Each stage ends the parsing at its first problem, so the
 * next one can rely on what was checked before it.
 */
#include "cli/command_line.h"

#include "batch/batch_run.h"
#include "cli/contact_sheet.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>

namespace cli {

namespace {

// Written by hand: CLI11's own formatter lists each option once, and cannot show the two
// values of --mode or --binding on lines of their own with what each does.
constexpr std::string_view kUsage =
    "usage: korvane-cli [-m split|resize] [-t TEXT] [-b left|right] [-p TEXT]\n"
    "                   [--reduce16] [-f jpg|png] [--lossless] [--reencode]\n"
    "                   [--find-gutter] [--keep-single-pages] [--crop]\n"
    "                   [--cuts FILE] [--contact-sheet FILE] [--book pdf|cbz]\n"
    "                   [--book-only] [-j N] [--json] [--] PATH...\n"
    "       korvane-cli --check FOLDER...\n"
    "       korvane-cli --recut OUTPUTDIR --cuts FILE [--json]\n"
    "\n"
    "Converts the image files given, or every file in each folder given, into a\n"
    "new folder Output0, Output1, ...: one inside each folder, and one next to the\n"
    "first of the files. Prints each output folder's path on a line of its own, in\n"
    "the order given.\n"
    "\n"
    "  -m, --mode split      cut images wider than the threshold into two pages\n"
    "                        (default)\n"
    "  -m, --mode resize     scale images by the percentage\n"
    "  -t, --threshold TEXT  split images wider than this many pixels (default 1000)\n"
    "  -b, --binding right   right-opening book: the left half is page \"a\" (default)\n"
    "  -b, --binding left    left-opening book: the right half is page \"a\"\n"
    "  -p, --percent TEXT    resize percentage (default 50)\n"
    "      --reduce16        reduce resized images to 16-bit colour\n"
    "  -f, --format jpg|png  output format (default jpg)\n"
    "      --lossless        cut a JPEG spread at the block-grid column nearest the\n"
    "                        middle, so both pages are written from the compressed\n"
    "                        data\n"
    "      --reencode        decode every JPEG result and encode it at quality 100\n"
    "                        without chroma subsampling; by default JPEG pages are\n"
    "                        cut from the scan's own compressed data wherever the\n"
    "                        cut falls on its block grid\n"
    "      --find-gutter     cut each spread at the gutter found in it, not at the\n"
    "                        middle: the paper is found first, then the blank band\n"
    "                        between its pages' print, on a block edge where one\n"
    "                        lies inside it; an unsure spread takes the place where\n"
    "                        the book's other spreads fold; the report marks the\n"
    "                        images to check (korvane-cli(1) says how, how well on\n"
    "                        real scans, and where it fails)\n"
    "      --keep-single-pages\n"
    "                        copy an image wider than the threshold whole only when\n"
    "                        it surely shows one page: taller than wide, a sheet\n"
    "                        taller than wide on the table, print across the whole\n"
    "                        middle, or no fold anywhere; otherwise it is split\n"
    "      --crop            cut every page to its paper and a margin of 1 % of\n"
    "                        the image's width, leaving out the table, the cradle,\n"
    "                        rulers and charts around it; the edge at the fold\n"
    "                        stays at the cut; JPEG pages are still written from\n"
    "                        the compressed data (their left and top edges move\n"
    "                        out onto the block grid); where the paper is not\n"
    "                        found with confidence the pages are written whole\n"
    "                        and the image is marked to check; a picture running\n"
    "                        off the image's edge may be cropped away\n"
    "                        (korvane-cli(1) says where it fails)\n"
    "      --cuts FILE       cut the inputs FILE lists as it says, not as found:\n"
    "                        lines NAME<TAB>COLUMN (the left page's width in\n"
    "                        pixels of the image as shown), NAME<TAB>whole or\n"
    "                        NAME<TAB>split, NAME being an input's file name or\n"
    "                        path; lines of the --json report are read too; \"#\"\n"
    "                        begins a comment. An input named by a wrong line is\n"
    "                        not converted; a line naming no input is reported.\n"
    "                        FILE may be a pipe or FIFO, read until its writer\n"
    "                        closes it\n"
    "      --contact-sheet FILE\n"
    "                        draw every image converted or failed small, in\n"
    "                        input order, with its name and its cut, the ones to\n"
    "                        check framed in red, on one picture written to FILE\n"
    "                        (.jpg, .jpeg or .png) as it is drawn, a row at a\n"
    "                        time: at most about 51 MB of rows for any number of\n"
    "                        images (a JPEG holds 69,690). No sheet when nothing\n"
    "                        was converted or failed\n"
    "      --book pdf|cbz    also put the run's pages into one file in its output\n"
    "                        folder, named after the folder given (or the first\n"
    "                        file): BOOK.pdf or BOOK.cbz, pages in reading order\n"
    "                        (page a before page b), JPEG pages byte for byte; with\n"
    "                        --binding left it reads right to left\n"
    "      --book-only       with --book, keep only the book: the pages are removed\n"
    "                        once it is made\n"
    "  -j, --jobs N          images converted at once (default: one per hardware\n"
    "                        thread; at most 8, a larger N means 8)\n"
    "      --json            report on standard output as JSON, one object a line:\n"
    "                        one for each input, then one for its run (see\n"
    "                        korvane-cli(1))\n"
    "      --recut OUTPUTDIR convert nothing new: cut again, in place, the images of\n"
    "                        the run whose output folder OUTPUTDIR is (an OutputN\n"
    "                        of a split run), as --cuts FILE says, with the run's\n"
    "                        own options: only the images FILE lists, their pages\n"
    "                        replaced, and the run's book made again if it made\n"
    "                        one; a wrong line, a line naming no image of the run\n"
    "                        or a folder that is not a run's output changes nothing\n"
    "      --check           convert nothing: list the results that a killed run\n"
    "                        left unnamed in each FOLDER and its folders Output0,\n"
    "                        Output1, ...; exit status 1 when there are any\n"
    "  -h, --help            print this text\n"
    "  -V, --version         print the version\n"
    "\n"
    "Options may come before, between or after the paths, and take their values as\n"
    "--jobs 2, --jobs=2, -j 2 or -j2; every argument after -- is a path.\n"
    "TEXT is read like the window's boxes: leading blanks, an optional sign, then\n"
    "the digits up to the first other character; no digits means 0.\n"
    "\n"
    "Exit status, the highest of the runs': 0 when nothing failed (files that are\n"
    "not images are skipped), 1 when an input failed, a line of the cuts file was\n"
    "wrong or named no input, the contact sheet could not be written or the book\n"
    "could not be made, 2 for a usage error, a cuts file that could not be read,\n"
    "a folder that could not be listed, an output folder that could not be made\n"
    "or a standard output that could not be written, 130 when stopped by Ctrl-C,\n"
    "SIGTERM or SIGHUP, at any point (images being written are finished first; no\n"
    "partial files, and no book; a second signal ends it at once).\n";

// The options, as CLI11 knows them. Values are kept as text and checked afterwards, so that a
// wrong one is named in this program's words.
struct Options {
    // Owns the options that the pointers below refer to, so none of them may be used after this
    // struct is gone.
    CLI::App app{"", "korvane-cli"};
    // Bound by reference to the PATH option: CLI11 fills it during the parse with the arguments
    // that belong to no option.
    std::vector<std::string> paths;
    CLI::Option* mode;
    CLI::Option* threshold;
    CLI::Option* binding;
    CLI::Option* percent;
    CLI::Option* format;
    CLI::Option* jobs;
    CLI::Option* reduce16;
    CLI::Option* lossless;
    CLI::Option* reencode;
    CLI::Option* findGutter;
    CLI::Option* keepSinglePages;
    CLI::Option* crop;
    CLI::Option* book;
    CLI::Option* bookOnly;
    CLI::Option* json;
    CLI::Option* cuts;
    CLI::Option* contactSheet;
    CLI::Option* recut;
    CLI::Option* check;
    CLI::Option* help;
    CLI::Option* version;
    CLI::Option* pathsOption;

    Options()
    {
        // Removes the help flag CLI11 sets up by itself. Its names would clash with the -h,--help
        // added below, and help is to be answered by this program's own text.
        app.set_help_flag();
        // Unknown options are collected rather than thrown, so that the first one is named
        // the way it was typed.
        app.allow_extras();
        // A later value replaces an earlier one, as a script that adds an option expects.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Options added by name alone are bound to no variable; readValues fetches their text
        // through results().
        mode = app.add_option("-m,--mode");
        threshold = app.add_option("-t,--threshold");
        binding = app.add_option("-b,--binding");
        percent = app.add_option("-p,--percent");
        format = app.add_option("-f,--format");
        jobs = app.add_option("-j,--jobs");
        reduce16 = app.add_flag("--reduce16");
        lossless = app.add_flag("--lossless");
        reencode = app.add_flag("--reencode");
        findGutter = app.add_flag("--find-gutter");
        keepSinglePages = app.add_flag("--keep-single-pages");
        crop = app.add_flag("--crop");
        book = app.add_option("--book");
        bookOnly = app.add_flag("--book-only");
        json = app.add_flag("--json");
        cuts = app.add_option("--cuts");
        contactSheet = app.add_option("--contact-sheet");
        recut = app.add_option("--recut");
        check = app.add_flag("--check");
        help = app.add_flag("-h,--help");
        version = app.add_flag("-V,--version");
        pathsOption = app.add_option("PATH", paths);
    }

    // The walk relies on this to know whether the next argument is a value. Every option made with
    // add_option, PATH aside, has to be listed: one left out would have its --name=value form
    // refused as a flag given a value, and the value after a plain --name would be judged as an
    // argument of its own.
    bool takesValue(const CLI::Option* option) const
    {
        return option == mode || option == threshold || option == binding || option == percent ||
               option == format || option == jobs || option == cuts || option == contactSheet || option == recut ||
               option == book;
    }
};

// What a walk over the arguments in their order finds before CLI11 reads them: the first
// problem of form (an unknown option, a value missing or given to a flag), or a --help or
// --version before it; and where the paths after "--" begin.
struct ArgumentForms {
    // At most one of these three fields is set, since the walk returns as soon as it sets one. All
    // keep their defaults when the arguments are sound and hold no "--".
    std::string error;
    const CLI::Option* answered = nullptr; // --help or --version
    int separator = -1;                    // the index of the "--" that ends the options
};

// Follows the arguments by the same rules as the parse to come, but stores no values. For "-t 800
// -- a.png" it steps over 800 and returns with separator 3, counting the program's name as 0.
// Because it stops at the first thing it finds, --help wins over an unknown option after it and
// loses to one before it.
ArgumentForms walkArguments(const Options& options, int argc, const char* const* argv)
{
    ArgumentForms forms;
    // Gives null for an unknown name instead of throwing, so the walk can word the error itself.
    const auto find = [&](const std::string& name) { return options.app.get_option_no_throw(name); };
    const auto answers = [&](const CLI::Option* option) {
        return option == options.help || option == options.version;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            forms.separator = i;
            return forms;
        }
        // Paths, and the empty argument, have no form to check here; parseArguments refuses an
        // empty path at its end.
        if (arg.empty() || arg[0] != '-')
            continue;
        if (arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            // Without a "=", equals is npos and the name is the whole argument. For --jobs=2 it is
            // --jobs.
            const std::string name(arg.substr(0, equals));
            const CLI::Option* option = find(name);
            // An argument such as --=5 leaves only the two dashes as its name, which the length
            // test turns away.
            if (!option || name.size() < 3) {
                forms.error = "unknown option " + name;
                return forms;
            }
            if (answers(option)) {
                forms.answered = option;
                return forms;
            }
            if (!options.takesValue(option)) {
                // A flag is either given or not, so --json=no is an error rather than a way to
                // switch it off.
                if (equals != std::string_view::npos) {
                    forms.error = name + " takes no value";
                    return forms;
                }
            } else if (equals == std::string_view::npos) {
                if (i + 1 >= argc) {
                    forms.error = name + " needs a value";
                    return forms;
                }
                // The value is stepped over whatever it looks like: in "--cuts --json" the walk
                // takes --json as the file's name, and a "--" in that place does not end the
                // options.
                ++i;
            } else if (equals + 1 == arg.size()) {
                // Catches --cuts= with nothing behind the sign. An empty argument after a plain
                // --cuts passes here and is met by the checks for empty values in parseArguments.
                forms.error = name + " needs a value";
                return forms;
            }
            continue;
        }
        // A group of short options; the first that takes a value takes the rest of the group,
        // or the next argument.
        if (arg.size() == 1) {
            // The loop below starts at index 1 and would not run at all for a single dash, which
            // would then pass as sound.
            forms.error = "unknown option -";
            return forms;
        }
        for (std::size_t j = 1; j < arg.size(); ++j) {
            // Each letter is looked up under its short name: the j in -j2 becomes -j.
            const CLI::Option* option = find(std::string{'-', arg[j]});
            if (!option) {
                // Names the whole group as it was typed, not only the letter that was not found.
                forms.error = "unknown option " + std::string(arg);
                return forms;
            }
            if (answers(option)) {
                forms.answered = option;
                return forms;
            }
            // In -j2 the rest of the group is the value and i stays where it is. In "-j 2" the
            // group ends at j, so the next argument is the value and is stepped over. Leaving the
            // loop in both cases keeps the characters of a value from being looked up as options.
            if (options.takesValue(option)) {
                if (j + 1 == arg.size()) {
                    if (i + 1 >= argc) {
                        // get_name prefers the long name, so a bare -j at the end is reported as
                        // --jobs.
                        forms.error = option->get_name() + " needs a value";
                        return forms;
                    }
                    ++i;
                }
                break;
            }
        }
    }
    return forms;
}

// Sets `field` to the choice named by each value, or says which values the option takes.
template <typename Choice>
std::string choose(const CLI::Option& option, std::array<std::pair<std::string_view, Choice>, 2> choices,
                   Choice& field)
{
    // results() holds every value given, not only the last one that the TakeLast policy would
    // pick. So "--mode fold --mode split" is refused for its first value, while "--mode resize
    // --mode split" stores both in turn and ends with split. An empty string returned means that
    // all were good.
    for (const std::string& value : option.results()) {
        const auto chosen = std::find_if(choices.begin(), choices.end(),
                                         [&](const auto& choice) { return choice.first == value; });
        if (chosen == choices.end())
            return option.get_name() + " takes " + std::string(choices[0].first) + " or " +
                   std::string(choices[1].first) + ", not \"" + value + "\"";
        field = chosen->second;
    }
    return {};
}

// The value of each option given, in the order the options were first given; the first that
// is wrong is named.
std::string readValues(const Options& options, Command& command)
{
    batch::ConversionOptions& conversion = command.options;
    std::vector<const CLI::Option*> read;
    for (const CLI::Option* option : options.app.parse_order()) {
        // parse_order has one entry for each time an option was given. The first visit deals with
        // all the values of an option, so later entries have nothing to add.
        if (std::find(read.begin(), read.end(), option) != read.end())
            continue;
        read.push_back(option);
        // Only options that were given are visited, and the walk has seen that each value was
        // there, so back() has an element to return. Flags and PATH match no branch below: flags
        // are read after the loop and paths by parseArguments.
        std::string error;
        // The threshold and the percentage are stored without a check, because no text is wrong
        // for them: by the rule in the usage text, one without digits means 0.
        if (option == options.mode)
            error = choose<batch::Mode>(*option, {{{"resize", batch::Mode::Resize}, {"split", batch::Mode::Split}}},
                                        conversion.SelectType);
        else if (option == options.binding)
            error = choose<batch::Binding>(
                *option, {{{"left", batch::Binding::Left}, {"right", batch::Binding::Right}}}, conversion.OpenType);
        else if (option == options.format)
            error = choose<batch::OutputFormat>(
                *option, {{{"png", batch::OutputFormat::Png}, {"jpg", batch::OutputFormat::Jpeg}}},
                conversion.OutputType);
        else if (option == options.book)
            error = choose<batch::BookFormat>(
                *option, {{{"pdf", batch::BookFormat::Pdf}, {"cbz", batch::BookFormat::Cbz}}}, conversion.Book);
        else if (option == options.threshold)
            conversion.DivSize = option->results().back();
        else if (option == options.percent)
            conversion.ScalePercent = option->results().back();
        else if (option == options.cuts)
            command.cutsFile = option->results().back();
        else if (option == options.recut)
            command.recutFolder = option->results().back();
        else if (option == options.contactSheet) {
            // Only the last name given is kept and checked, unlike --jobs and the options with two
            // choices, where a wrong earlier value is an error too.
            command.contactSheet = option->results().back();
            if (!isContactSheetName(*command.contactSheet))
                error = "--contact-sheet takes a file name ending in .jpg, .jpeg or .png, not \"" +
                        option->results().back() + "\"";
        } else if (option == options.jobs)
            for (const std::string& value : option->results()) {
                if (const auto jobs = parseJobs(value))
                    command.jobs = *jobs;
                else
                    error = "--jobs takes a whole number of at least 1, not \"" + value + "\"";
                // Stops at the first wrong value, so that "--jobs 0 --jobs x" names 0 and a good
                // value after a wrong one does not hide it.
                if (!error.empty())
                    break;
            }
        if (!error.empty())
            return error;
    }
    // count() is the number of times a flag was given, so repeating one changes nothing.
    conversion.Convert16 = options.reduce16->count() > 0;
    conversion.Lossless = options.lossless->count() > 0;
    conversion.ReencodeJpeg = options.reencode->count() > 0;
    conversion.FindGutter = options.findGutter->count() > 0;
    conversion.KeepSinglePages = options.keepSinglePages->count() > 0;
    conversion.Crop = options.crop->count() > 0;
    conversion.BookOnly = options.bookOnly->count() > 0;
    // Has to wait until the loop is done, as --book-only may stand before the --book it needs.
    if (conversion.BookOnly && conversion.Book == batch::BookFormat::None)
        return "--book-only needs --book pdf or --book cbz";
    command.json = options.json->count() > 0;
    return {};
}

} // namespace

std::string_view usageText()
{
    // The view is of a string literal, which lives as long as the program, so a caller may keep
    // it.
    return kUsage;
}

std::optional<unsigned> parseJobs(std::string_view value)
{
    // all_of is true for an empty range, so the empty value needs its own test. Signs, blanks and
    // decimal points are refused with every other character that is not a digit.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned jobs = 0;
    // Holding the number at one above the limit after each digit keeps it from overflowing,
    // however many digits follow, and still shows that it was too large. With a limit of 8, "120"
    // goes 1, 9, 9 and comes out as 8.
    for (const char c : value)
        jobs = std::min(jobs * 10 + static_cast<unsigned>(c - '0'), batch::kMaxWorkers + 1);
    // Reached by zeros alone, such as "0" or "00". Leading zeros before another digit do no harm:
    // "08" gives 8.
    if (jobs == 0)
        return std::nullopt;
    return std::min(jobs, batch::kMaxWorkers);
}

ParsedArguments parseArguments(int argc, const char* const* argv)
{
    // The command can be partly filled when an error is returned, so usageError has to be looked
    // at before anything in it is used.
    ParsedArguments parsed;
    Command& command = parsed.command;
    // Made before the walk, which looks up the names in it. The same object then does the parse,
    // so both know the same options.
    Options options;
    const ArgumentForms forms = walkArguments(options, argc, argv);
    if (forms.answered) {
        // Returns before any value is read, so "--jobs 0 --help" prints the help and not an error
        // about 0.
        command.action = forms.answered == options.help ? Command::Action::Help : Command::Action::Version;
        return parsed;
    }
    if (!forms.error.empty()) {
        parsed.usageError = forms.error;
        return parsed;
    }

    // CLI11 reads the options; the paths after "--" are taken as they are.
    const int optionsEnd = forms.separator >= 0 ? forms.separator : argc;
    try {
        std::vector<std::string> arguments(argv + 1, argv + optionsEnd);
        // This overload of parse takes its arguments from the back of the vector and so expects
        // them in reverse; without this step the last argument would be read first.
        std::reverse(arguments.begin(), arguments.end());
        options.app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // The walk above finds every error of form first; this is the backstop.
        parsed.usageError = error.what();
        return parsed;
    }
    // allow_extras makes CLI11 gather here what it could not place, instead of throwing.
    if (!options.app.remaining().empty()) {
        parsed.usageError = "unknown option " + options.app.remaining().front();
        return parsed;
    }
    for (const std::string& path : options.paths)
        // CLI11 takes "-5" for a path; without "--" before it, it is an option unknown here.
        if (path.starts_with('-')) {
            // Such a path has to be given after "--" or written as ./-5, which no longer starts
            // with a dash.
            parsed.usageError = "unknown option " + path;
            return parsed;
        }
    // An empty string means that all values were good.
    parsed.usageError = readValues(options, command);
    if (!parsed.usageError.empty())
        return parsed;

    for (const std::string& path : options.paths)
        command.paths.emplace_back(path);
    // The + 1 steps over the "--" itself. Without one, optionsEnd is argc and the loop does not
    // run. These paths join those given earlier, in order, and may start with a dash, since they
    // come after the test for it.
    for (int i = optionsEnd + 1; i < argc; ++i)
        command.paths.emplace_back(argv[i]);
    if (options.check->count() > 0) {
        // Unlike the re-cut further down, this does not return when all is well: the path checks
        // at the end hold for --check too, so it needs at least one folder. Given together with
        // --recut it is refused here, with --recut or an option before it named.
        command.action = Command::Action::Check;
        // Only folders: the first option given that only a conversion takes is named.
        for (const CLI::Option* option : options.app.parse_order())
            if (option != options.check && option != options.pathsOption) {
                parsed.usageError = "--check takes only folders, not " + option->get_name();
                return parsed;
            }
    }
    // Holds a value whenever --recut was given, even an empty one, which is why the empty name is
    // tested separately below.
    if (command.recutFolder) {
        command.action = Command::Action::Recut;
        // The run's own options make the pages again, as they made them.
        for (const CLI::Option* option : options.app.parse_order())
            if (option != options.recut && option != options.cuts && option != options.json) {
                // PATH is no option the user typed, so its name would mean nothing in the message;
                // a stray path gets its own wording.
                parsed.usageError = option == options.pathsOption
                                        ? "--recut takes one output folder, then no other path"
                                        : "--recut cuts again with the run's own options; it takes only --cuts and --json, not " +
                                              option->get_name();
                return parsed;
            }
        // Paths after "--" were never shown to CLI11, so parse_order does not list them and they
        // have to be looked for here. A "--" with nothing after it is let through.
        if (forms.separator >= 0 && forms.separator + 1 < argc)
            parsed.usageError = "--recut takes one output folder, then no other path";
        else if (command.recutFolder->empty())
            parsed.usageError = "--recut needs an output folder";
        else if (!command.cutsFile || command.cutsFile->empty())
            parsed.usageError = "--recut needs --cuts FILE: the cuts to make";
        // Returns in either case, because the checks below ask for a path to convert, while a
        // re-cut has its folder in recutFolder and no paths.
        return parsed;
    }
    // Looks at the mode that came out of the reading, not at whether --mode was typed: --cuts
    // alone passes, as split is the default, and so does "--mode resize --mode split", where the
    // later value holds.
    if (command.cutsFile && command.options.SelectType != batch::Mode::Split)
        parsed.usageError = "--cuts cuts spreads, so it takes --mode split, not --mode resize";
    else if (command.cutsFile && command.cutsFile->empty())
        parsed.usageError = "--cuts needs a file";
    else if (std::any_of(command.paths.begin(), command.paths.end(), [](const auto& path) { return path.empty(); }))
        parsed.usageError = "an empty path names no file or folder";
    else if (command.paths.empty())
        parsed.usageError = "no file or folder given";
    return parsed;
}

} // namespace cli
