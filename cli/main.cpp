// korvane-cli: splits scanned spreads into pages, or resizes scans, from the command line.

#include "batch/batch_run.h"
#include "batch/leftovers.h"
#include "cli/json_report.h"
#include "cli/text_line.h"
#include "imaging/image_library.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

constexpr std::string_view kUsage =
    "usage: korvane-cli [--mode split|resize] [--threshold TEXT] [--binding left|right]\n"
    "                   [--percent TEXT] [--reduce16] [--format jpg|png] [--lossless]\n"
    "                   [--reencode] [--jobs N] [--json] PATH...\n"
    "       korvane-cli --check FOLDER...\n"
    "\n"
    "Converts the image files given, or every file in each folder given, into a new folder\n"
    "Output0, Output1, ...: one inside each folder, and one next to the first of the files.\n"
    "Prints each output folder's path on a line of its own, in the order given.\n"
    "\n"
    "  --mode split      cut images wider than the threshold into two pages (default)\n"
    "  --mode resize     scale images by the percentage\n"
    "  --threshold TEXT  split images wider than this many pixels (default 1000)\n"
    "  --binding right   right-opening book: the left half is page \"a\" (default)\n"
    "  --binding left    left-opening book: the right half is page \"a\"\n"
    "  --percent TEXT    resize percentage (default 50)\n"
    "  --reduce16        reduce resized images to 16-bit colour\n"
    "  --format jpg|png  output format (default jpg)\n"
    "  --lossless        cut a JPEG spread at the block-grid column nearest the middle, so\n"
    "                    both pages are written from the compressed data\n"
    "  --reencode        decode every JPEG result and encode it at quality 100 without chroma\n"
    "                    subsampling; by default JPEG pages are cut from the scan's own\n"
    "                    compressed data wherever the cut falls on its block grid\n"
    "  --jobs N          images converted at once (default: one per hardware thread;\n"
    "                    at most 8, a larger N means 8)\n"
    "  --json            report on standard output as JSON, one object a line: one for\n"
    "                    each input, then one for its run (see korvane-cli(1))\n"
    "  --check           convert nothing: list the results that a killed run left unnamed\n"
    "                    in each FOLDER and its folders Output0, Output1, ...; exit\n"
    "                    status 1 when there are any\n"
    "  --help, --version\n"
    "\n"
    "TEXT is read like the window's boxes: leading blanks, an optional sign, then the digits up\n"
    "to the first other character; no digits means 0.\n"
    "\n"
    "Exit status, the highest of the runs': 0 when nothing failed (files that are not images\n"
    "are skipped), 1 when an input failed, 2 for a usage error, a folder that could not be\n"
    "listed, an output folder that could not be made or a standard output that could not be\n"
    "written, 130 when stopped by Ctrl-C (images being written are finished first; no partial\n"
    "files).\n";

struct Command {
    batch::ConversionOptions options;
    unsigned jobs = 0;
    bool json = false;
    bool check = false;
    std::vector<std::filesystem::path> paths;
};

struct UsageError {
    std::string message;
};

// The value of --jobs: a whole number of at least 1, any number of digits, more than the
// workers a run uses meaning as many as it uses. Nullopt when the text is not such a number.
std::optional<unsigned> parseJobs(std::string_view value)
{
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned jobs = 0;
    for (const char c : value)
        jobs = std::min(jobs * 10 + static_cast<unsigned>(c - '0'), batch::kMaxWorkers + 1);
    if (jobs == 0)
        return std::nullopt;
    return std::min(jobs, batch::kMaxWorkers);
}

// Standard output, written and flushed line by line, so that a failed write (a full disk,
// a closed pipe, a closed descriptor) is known with its reason.
struct StandardOutput {
    std::optional<int> error; // the first write failure's errno

    void write(std::string_view text)
    {
        if (error)
            return;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            error = errno;
    }
};

StandardOutput g_out;

// Parses the arguments, or says what is wrong with them; nullopt for --help or --version,
// which have been answered.
std::optional<Command> parse(int argc, char** argv, UsageError& error)
{
    Command command;
    auto choose = [&]<typename Choice>(std::string_view option, std::string_view value,
                                       std::string_view first, Choice firstChoice,
                                       std::string_view second, Choice secondChoice,
                                       Choice& field) {
        if (value == first)
            field = firstChoice;
        else if (value == second)
            field = secondChoice;
        else
            error.message = std::string(option) + " takes " + std::string(first) + " or " +
                            std::string(second) + ", not \"" + std::string(value) + "\"";
    };
    bool onlyPaths = false;
    std::string conversionOption; // the first option given that only a conversion takes
    for (int i = 1; i < argc && error.message.empty(); ++i) {
        const std::string_view arg = argv[i];
        if (arg.empty()) {
            error.message = "an empty path names no file or folder";
            break;
        }
        if (onlyPaths || arg[0] != '-') {
            command.paths.emplace_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            onlyPaths = true;
            continue;
        }
        if (arg == "--help") {
            g_out.write(kUsage);
            return std::nullopt;
        }
        if (arg == "--version") {
            g_out.write("korvane-cli " KORVANE_VERSION "\n");
            return std::nullopt;
        }
        if (arg == "--check") {
            command.check = true;
            continue;
        }
        if (conversionOption.empty())
            conversionOption = arg;
        if (arg == "--reduce16") {
            command.options.Convert16 = true;
            continue;
        }
        if (arg == "--reencode") {
            command.options.ReencodeJpeg = true;
            continue;
        }
        if (arg == "--lossless") {
            command.options.Lossless = true;
            continue;
        }
        if (arg == "--json") {
            command.json = true;
            continue;
        }
        const bool takesValue = arg == "--mode" || arg == "--threshold" || arg == "--binding" ||
                                arg == "--percent" || arg == "--format" || arg == "--jobs";
        if (!takesValue) {
            error.message = "unknown option " + std::string(arg);
            break;
        }
        if (i + 1 >= argc) {
            error.message = std::string(arg) + " needs a value";
            break;
        }
        const std::string_view value = argv[++i];
        if (arg == "--mode")
            choose(arg, value, "resize", batch::Mode::Resize, "split", batch::Mode::Split,
                   command.options.SelectType);
        else if (arg == "--binding")
            choose(arg, value, "left", batch::Binding::Left, "right", batch::Binding::Right,
                   command.options.OpenType);
        else if (arg == "--format")
            choose(arg, value, "png", batch::OutputFormat::Png, "jpg", batch::OutputFormat::Jpeg,
                   command.options.OutputType);
        else if (arg == "--threshold")
            command.options.DivSize = value;
        else if (arg == "--percent")
            command.options.ScalePercent = value;
        else if (arg == "--jobs") {
            if (const auto jobs = parseJobs(value))
                command.jobs = *jobs;
            else
                error.message = "--jobs takes a whole number of at least 1, not \"" +
                                std::string(value) + "\"";
        }
    }
    if (error.message.empty() && command.check && !conversionOption.empty())
        error.message = "--check takes only folders, not " + conversionOption;
    if (error.message.empty() && command.paths.empty())
        error.message = "no file or folder given";
    return command;
}

// Points descriptors 0 to 2, where closed, at /dev/null, so that no file this program opens
// takes their place and receives what is meant for them. Returns whether standard output was
// open.
bool occupyStandardDescriptors()
{
    bool outputOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (fd == STDOUT_FILENO)
            outputOpen = false;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return outputOpen;
}

// Standard error as this program writes it. The libraries' own descriptor 2 is pointed
// elsewhere during the run: decoders below libvips print to it directly (libaom's "Unknown OBU
// type", for one), and a line of theirs would break one report line per input.
FILE* g_report = stderr;

// Keeps the real standard error for this program's own lines and sends whatever the libraries
// write to descriptor 2 to /dev/null.
void keepStandardErrorForTheReport()
{
    const int ours = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (ours < 0 || null < 0)
        return;
    if (FILE* report = ::fdopen(ours, "w")) {
        std::setvbuf(report, nullptr, _IOLBF, 0);
        g_report = report;
        ::dup2(null, STDERR_FILENO);
    }
    ::close(null);
}

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), g_report);
}

// Whether the progress line on stderr is drawn and not yet ended.
bool g_progressLineOpen = false;

// Redraws one line on stderr: which run of how many (when there are several), a bar, the
// count and the total.
void drawProgress(std::size_t run, std::size_t runs, std::size_t done, std::size_t total)
{
    constexpr int width = 30;
    const int filled = total ? static_cast<int>(done * width / total) : width;
    const std::string which = runs > 1 ? std::to_string(run + 1) + "/" + std::to_string(runs) + " " : "";
    std::fprintf(g_report, "\r%s[%s%s] %zu/%zu", which.c_str(), std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, total);
    g_progressLineOpen = done != total;
    if (done == total)
        std::fputc('\n', g_report);
    std::fflush(g_report);
}

// Every input of a run that made no output folder, as not processed for the reason given.
void reportNotProcessed(batch::RunReport& report, const batch::InputList& inputs, const std::string& reason)
{
    report.outcomes.clear();
    for (const auto& input : inputs.inputs) {
        batch::InputOutcome outcome;
        outcome.input = input;
        outcome.status = batch::Status::Cancelled;
        outcome.reason = reason;
        report.outcomes.push_back(std::move(outcome));
    }
}

// Converts one run of the command line, writes what it has to say on stdout and stderr, and
// returns its exit status.
int convertRun(const Command& command, const std::vector<std::filesystem::path>& paths,
               std::size_t index, std::size_t runs, std::stop_token stop)
{
    batch::RunSettings settings{
        .readOptions = [&] { return command.options; },
        .onProgress = nullptr,
        .onInputStarted = nullptr,
        .workers = command.jobs,
    };
    if (::isatty(::fileno(g_report)))
        settings.onProgress = [index, runs](std::size_t done, std::size_t total) {
            drawProgress(index, runs, done, total);
        };
    batch::BatchRun run(paths, std::move(settings));
    const batch::InputList& inputs = run.inputs();

    batch::RunReport report;
    std::string error;
    int status = 0;
    if (stop.stop_requested()) {
        // Stopped before this run began: nothing is made for it, not even its output folder.
        error = inputs.failure ? *inputs.failure : "not started: the command was stopped";
        reportNotProcessed(report, inputs, "not processed: the command was stopped before its run");
        say("korvane-cli: stopped; " + cli::oneLine(inputs.sourceFolder.string()) + " was not started");
        status = kExitStopped;
    } else {
        report = run.run(stop);
        if (g_progressLineOpen) {
            std::fputc('\n', g_report);
            g_progressLineOpen = false;
        }
        if (report.inputsFailure) {
            error = *report.inputsFailure;
            say("korvane-cli: " + cli::oneLine(error));
            status = kExitUsage;
        } else if (report.outputFolder.failure) {
            error = *report.outputFolder.failure;
            reportNotProcessed(report, inputs, "not processed: " + error);
            say("korvane-cli: " + cli::oneLine(error));
            status = kExitUsage;
        } else {
            for (const auto& outcome : report.outcomes)
                if (outcome.status == batch::Status::Skipped || outcome.status == batch::Status::Failed)
                    say(cli::oneLine(outcome.input.string()) + ": " + cli::oneLine(outcome.reason));
            const auto pages = cli::countJpegPages(report);
            if (command.options.SelectType == batch::Mode::Split &&
                command.options.OutputType == batch::OutputFormat::Jpeg &&
                pages.fromCompressedData + pages.reencoded > 0)
                say("korvane-cli: " + cli::oneLine(report.outputFolder.path.string()) + ": " +
                    std::to_string(pages.fromCompressedData) + " pages cut from the compressed data, " +
                    std::to_string(pages.reencoded) + " re-encoded");
            if (report.outputFolderRemoved)
                say("korvane-cli: " + cli::oneLine(report.outputFolder.path.string()) +
                    ": nothing was written, so the folder was removed again");
            if (const auto cancelled = report.count(batch::Status::Cancelled)) {
                say("korvane-cli: stopped; " + std::to_string(cancelled) + " of " +
                    std::to_string(report.outcomes.size()) + " inputs were not processed");
                status = kExitStopped;
            } else {
                status = report.count(batch::Status::Failed) > 0 ? kExitFailed : 0;
            }
        }
    }

    if (!command.json) {
        if (!report.outputFolder.path.empty())
            g_out.write(report.outputFolder.path.native() + "\n");
        return status;
    }
    std::string lines;
    for (const auto& outcome : report.outcomes)
        lines += cli::inputObject(outcome) + "\n";
    lines += cli::runObject({.source = inputs.sourceFolder,
                             .output = report.outputFolder.path,
                             .error = error,
                             .report = report,
                             .exitStatus = status}) +
             "\n";
    g_out.write(lines);
    return status;
}

// --check: one line on standard output for each result a run left unnamed, then a summary on
// standard error. Returns the exit status.
int checkFolders(const std::vector<std::filesystem::path>& folders)
{
    int status = 0;
    std::size_t checked = 0;
    std::size_t found = 0;
    for (const auto& folder : folders) {
        for (const auto& check : batch::checkOutputFolders(folder)) {
            if (check.failure) {
                say("korvane-cli: " + cli::oneLine(*check.failure));
                status = kExitUsage;
                continue;
            }
            ++checked;
            for (const auto& leftover : check.leftovers) {
                std::string what;
                if (leftover.writerRunning)
                    what = "written by korvane process " + std::to_string(leftover.processId) +
                           ", which is still running: check again once it has ended";
                else if (!leftover.resultName.empty())
                    what = cli::oneLine(leftover.resultName) +
                           " was never named: the run ended while naming the pages of one image, "
                           "so its other pages may be named";
                else
                    what = "a result that was never named: the run ended before naming it";
                g_out.write(cli::oneLine(leftover.file.string()) + ": " + what + "\n");
                ++found;
            }
        }
    }
    say("korvane-cli: " + std::to_string(checked) + (checked == 1 ? " folder" : " folders") +
        " checked, " + std::to_string(found) + (found == 1 ? " result" : " results") + " never named");
    if (found > 0)
        status = std::max(status, kExitFailed);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const bool outputOpen = occupyStandardDescriptors();
    // A reader that goes away is a failed write with its reason (EPIPE), reported like any
    // other, not the end of the process in the middle of writing an image.
    std::signal(SIGPIPE, SIG_IGN);

    UsageError usage;
    const auto command = parse(argc, argv, usage);
    if (!usage.message.empty()) {
        std::fputs(("korvane-cli: " + usage.message + "\n\n").c_str(), stderr);
        std::fputs(std::string(kUsage).c_str(), stderr);
        return kExitUsage;
    }
    if (!outputOpen) {
        // Nothing is converted whose output folder could not be named, and nothing checked
        // whose findings could not be listed.
        std::fputs(command && command->check
                       ? "korvane-cli: standard output is closed; the findings could not be listed\n"
                       : "korvane-cli: standard output is closed; the output folders could not be named\n",
                   stderr);
        return kExitUsage;
    }
    if (!command) {
        if (g_out.error) {
            std::fprintf(stderr, "korvane-cli: cannot write to standard output: %s\n",
                         std::strerror(*g_out.error));
            return kExitUsage;
        }
        return 0;
    }

    if (command->check) {
        int status = checkFolders(command->paths);
        if (g_out.error) {
            say(std::string("korvane-cli: cannot write to standard output: ") + std::strerror(*g_out.error));
            status = std::max(status, kExitUsage);
        }
        return status;
    }

    // Ctrl-C or a termination request stops the run the way the window's close does: the
    // images being written are finished, so no partial file or temporary file is left, and no
    // further run is started. The signals are taken by a thread of their own, where stopping
    // is not restricted to async-signal-safe calls; they are blocked before any other thread
    // exists, libvips's included, so that no other thread receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP); // the terminal was closed
    sigaddset(&stopSignals, SIGUSR1); // wakes the watcher when the runs are over
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A result past the file-size limit is a failed write with its reason (EFBIG), not the end
    // of the process with a temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::stop_source stop;
    std::jthread signalWatcher([&] {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) == 0 && signal != SIGUSR1)
            stop.request_stop();
    });

    imaging::initialise(argv[0]);
    keepStandardErrorForTheReport();

    const auto runs = batch::groupIntoRuns(command->paths);
    int worst = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
        worst = std::max(worst, convertRun(*command, runs[i], i, runs.size(), stop.get_token()));
    pthread_kill(signalWatcher.native_handle(), SIGUSR1);
    signalWatcher.join();

    if (g_out.error) {
        say(std::string("korvane-cli: cannot write to standard output: ") + std::strerror(*g_out.error));
        worst = std::max(worst, kExitUsage);
    }
    return worst;
}
