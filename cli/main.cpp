// korvane-cli: splits scanned spreads into pages, or resizes scans, from the command line.

#include "batch/batch_run.h"
#include "imaging/image_library.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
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
    "                   [--percent TEXT] [--reduce16] [--format jpg|png] [--jobs N] PATH...\n"
    "\n"
    "Converts the image files given, or every file in the folder given first, into a new\n"
    "folder Output0, Output1, ... next to them, and prints that folder's path.\n"
    "\n"
    "  --mode split      cut images wider than the threshold into two pages (default)\n"
    "  --mode resize     scale images by the percentage\n"
    "  --threshold TEXT  split images wider than this many pixels (default 1000)\n"
    "  --binding right   right-opening book: the left half is page \"a\" (default)\n"
    "  --binding left    left-opening book: the right half is page \"a\"\n"
    "  --percent TEXT    resize percentage (default 50)\n"
    "  --reduce16        reduce resized images to 16-bit colour\n"
    "  --format jpg|png  output format (default jpg)\n"
    "  --reencode        decode every JPEG result and encode it at quality 100 without chroma\n"
    "                    subsampling; by default JPEG pages are cut from the scan's own\n"
    "                    compressed data wherever the cut falls on its block grid\n"
    "  --jobs N          images converted at once (default: one per hardware thread,\n"
    "                    at most 8)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when nothing failed (files that are not images are skipped),\n"
    "1 when an input failed, 2 for a usage error or an output folder that could not be made,\n"
    "130 when stopped by Ctrl-C (images being written are finished first; no partial files).\n";

struct Command {
    batch::ConversionOptions options;
    unsigned jobs = 0;
    std::vector<std::filesystem::path> paths;
};

struct UsageError {
    std::string message;
};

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
            std::cout << kUsage;
            return std::nullopt;
        }
        if (arg == "--version") {
            std::cout << "korvane-cli " KORVANE_VERSION "\n";
            return std::nullopt;
        }
        if (arg == "--reduce16") {
            command.options.Convert16 = true;
            continue;
        }
        if (arg == "--reencode") {
            command.options.ReencodeJpeg = true;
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
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), command.jobs);
            if (ec != std::errc() || end != value.data() + value.size() || command.jobs == 0)
                error.message = "--jobs takes a whole number of at least 1, not \"" +
                                std::string(value) + "\"";
        }
    }
    if (error.message.empty() && command.paths.empty())
        error.message = "no file or folder given";
    return command;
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

// Whether the progress line on stderr is drawn and not yet ended.
bool g_progressLineOpen = false;

// Redraws one line on stderr: a bar, the count and the total.
void drawProgress(std::size_t done, std::size_t total)
{
    constexpr int width = 30;
    const int filled = total ? static_cast<int>(done * width / total) : width;
    std::fprintf(g_report, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, total);
    g_progressLineOpen = done != total;
    if (done == total)
        std::fputc('\n', g_report);
    std::fflush(g_report);
}

// A path as one line of text: control characters, a newline above all, are written as escapes
// so that every input keeps exactly one report line.
std::string oneLine(const std::string& text)
{
    std::string line;
    for (const unsigned char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\\')
            line += "\\\\";
        else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            line += escape;
        } else
            line += static_cast<char>(c);
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    UsageError usage;
    const auto command = parse(argc, argv, usage);
    if (!usage.message.empty()) {
        std::cerr << "korvane-cli: " << usage.message << "\n\n" << kUsage;
        return kExitUsage;
    }
    if (!command)
        return 0;

    // Ctrl-C or a termination request stops the run the way the window's close does: the
    // images being written are finished, so no partial file or temporary file is left.
    // The signals are taken by a thread of their own, where stopping is not restricted to
    // async-signal-safe calls; they are blocked before any other thread exists, libvips's
    // included, so that no other thread receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP); // the terminal was closed
    sigaddset(&stopSignals, SIGUSR1); // wakes the watcher when the run is over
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
    batch::RunSettings settings{
        .readOptions = [&] { return command->options; },
        .onProgress = nullptr,
        .workers = command->jobs,
    };
    if (::isatty(STDERR_FILENO))
        settings.onProgress = drawProgress;
    keepStandardErrorForTheReport();

    batch::BatchRun run(command->paths, std::move(settings));
    const batch::RunReport report = run.run(stop.get_token());
    pthread_kill(signalWatcher.native_handle(), SIGUSR1);
    signalWatcher.join();
    if (g_progressLineOpen)
        std::fputc('\n', g_report);
    const auto say = [](const std::string& line) {
        std::fputs((line + "\n").c_str(), g_report);
    };
    if (report.inputsFailure) {
        say("korvane-cli: " + oneLine(*report.inputsFailure));
        return kExitUsage;
    }
    if (report.outputFolder.failure) {
        say("korvane-cli: " + oneLine(*report.outputFolder.failure));
        return kExitUsage;
    }
    std::cout << report.outputFolder.path.string() << "\n";
    for (const auto& outcome : report.outcomes)
        if (outcome.status == batch::Status::Skipped || outcome.status == batch::Status::Failed)
            say(oneLine(outcome.input.string()) + ": " + oneLine(outcome.reason));
    if (const auto cancelled = report.count(batch::Status::Cancelled)) {
        say("korvane-cli: stopped; " + std::to_string(cancelled) + " of " +
            std::to_string(report.outcomes.size()) + " inputs were not processed");
        return kExitStopped;
    }
    return report.count(batch::Status::Failed) > 0 ? kExitFailed : 0;
}
