// korvane-cli: splits scanned spreads into pages, or resizes scans, from the command line.

#include "batch/batch_run.h"
#include "batch/leftovers.h"
#include "book/recut_run.h"
#include "book/run_book.h"
#include "batch/run_record.h"
#include "cli/command_line.h"
#include "cli/contact_sheet.h"
#include "cli/cuts_file.h"
#include "cli/json_report.h"
#include "cli/text_line.h"
#include "imaging/image_library.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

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

// "1 page", "2 pages".
std::string counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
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

// A book asked for but not made because its run made no output folder: the run's report still
// says what became of it.
void reportBookNotMade(batch::RunReport& report, const cli::Command& command, const std::string& why)
{
    if (command.options.Book != batch::BookFormat::None && !report.book)
        report.book.emplace().failure = "not made: " + why;
}

// "12 spreads cut at the gutter found, 2 at the run's typical gutter, 1 at the middle; 3 images
// kept whole as single pages": images, not pages, so that it matches what the user checks.
std::string cutSummary(const cli::CutCounts& cuts)
{
    return std::to_string(cuts.atGutter) + (cuts.atGutter == 1 ? " spread" : " spreads") + " cut at the gutter found, " +
           std::to_string(cuts.atRunTypical) + " at the run's typical gutter, " + std::to_string(cuts.atMiddle) +
           " at the middle; " + (cuts.given ? std::to_string(cuts.given) + " where the cuts file said; " : "") +
           std::to_string(cuts.singlePages) +
           (cuts.singlePages == 1 ? " image kept whole as a single page" : " images kept whole as single pages");
}

// "/books/Tale/Output0/Tale.pdf: a book of 38 pages, 41203957 bytes; 1 input that failed is
// not in it", or why the book was not made.
std::string bookSummary(const batch::BookOutcome& book, std::size_t failed)
{
    const std::string path = cli::oneLine(book.path.string());
    if (book.failure)
        return path + ": " + cli::oneLine(*book.failure);
    std::string line = path + ": a book of " + std::to_string(book.pages) + (book.pages == 1 ? " page, " : " pages, ") +
                       std::to_string(book.bytes) + " bytes";
    if (failed > 0)
        line += "; " + std::to_string(failed) + (failed == 1 ? " input that failed is" : " inputs that failed are") +
                " not in it";
    if (book.pagesRemoved)
        line += "; only the book was kept";
    return line;
}

// Whether the run's report counts its cuts by place and its single pages: a split asked to look
// for gutters or single pages.
bool reportsCuts(const cli::Command& command)
{
    return command.options.SelectType == batch::Mode::Split &&
           (command.options.FindGutter || command.options.KeepSinglePages || command.cutsFile);
}

// Converts one run of the command line, writes what it has to say on stdout and stderr, adds
// its outcomes to `all`, and returns its exit status. `cuts` decides the inputs it names.
int convertRun(const cli::Command& command, const std::vector<std::filesystem::path>& paths,
               std::size_t index, std::size_t runs, std::stop_token stop, cli::CutsMatcher* cuts,
               std::vector<batch::InputOutcome>& all)
{
    batch::RunSettings settings{
        .readOptions = [&] { return command.options; },
        .onProgress = nullptr,
        .onInputStarted = nullptr,
        .workers = command.jobs,
        .cutChoice = nullptr,
    };
    if (cuts)
        settings.cutChoice = [cuts](const std::filesystem::path& input) { return cuts->choiceFor(input); };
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
        reportBookNotMade(report, command, "the command was stopped before its run");
        say("korvane-cli: stopped; " + cli::oneLine(inputs.sourceFolder.string()) + " was not started");
        status = kExitStopped;
    } else {
        report = run.run(stop);
        if (!report.inputsFailure && !report.outputFolder.failure)
            book::makeBook(report, inputs, command.options, stop);
        if (g_progressLineOpen) {
            std::fputc('\n', g_report);
            g_progressLineOpen = false;
        }
        if (report.inputsFailure) {
            error = *report.inputsFailure;
            reportBookNotMade(report, command, "its inputs could not be listed");
            say("korvane-cli: " + cli::oneLine(error));
            status = kExitUsage;
        } else if (report.outputFolder.failure) {
            error = *report.outputFolder.failure;
            reportNotProcessed(report, inputs, "not processed: " + error);
            reportBookNotMade(report, command, "the output folder could not be made");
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
                    counted(pages.fromCompressedData, "page", "pages") + " cut from the compressed data, " +
                    std::to_string(pages.reencoded) + " re-encoded");
            if (reportsCuts(command))
                say("korvane-cli: " + cli::oneLine(report.outputFolder.path.string()) + ": " +
                    cutSummary(cli::countCuts(report)));
            if (report.outputFolderRemoved)
                say("korvane-cli: " + cli::oneLine(report.outputFolder.path.string()) +
                    ": nothing was written, so the folder was removed again");
            if (report.book)
                say("korvane-cli: " + bookSummary(*report.book, report.count(batch::Status::Failed)));
            // What --recut and the window's review read to cut the run's images again later.
            if (batch::hasCutsToReview(report))
                if (auto failure = batch::writeRunRecord({command.options, report}))
                    say("korvane-cli: " + cli::oneLine(report.outputFolder.path.string()) +
                        ": the record of the run could not be written, so --recut cannot use it: " + cli::oneLine(*failure));
            if (const auto cancelled = report.count(batch::Status::Cancelled)) {
                say("korvane-cli: stopped; " + std::to_string(cancelled) + " of " +
                    counted(report.outcomes.size(), "input", "inputs") + (cancelled == 1 ? " was" : " were") +
                    " not processed");
                status = kExitStopped;
            } else if (stop.stop_requested() && report.book && report.book->failure) {
                status = kExitStopped;
            } else {
                const bool bookFailed = report.book && report.book->failure;
                status = report.count(batch::Status::Failed) > 0 || bookFailed ? kExitFailed : 0;
            }
        }
    }

    all.insert(all.end(), report.outcomes.begin(), report.outcomes.end());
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
                             .exitStatus = status,
                             .cutCounts = reportsCuts(command)}) +
             "\n";
    g_out.write(lines);
    return status;
}

// Written to by the signal watcher when a stop is asked for: a wait on a descriptor polls its
// read end too, so that no wait outlasts a stop.
int g_stopPipe[2] = {-1, -1};

struct ReadFailure {
    std::string reason;
    bool stopped = false; // a stop was asked for while the file was awaited
};

// Reads a whole regular file, or what a pipe or FIFO carries until its writer closes it, into
// text; why not when it cannot. A FIFO is opened without waiting for its writer, and its data
// is awaited together with a stop, never alone: a FIFO no one writes to, or a pipe whose writer
// stalls, holds the command only until it is stopped.
std::optional<ReadFailure> readWholeFile(const std::filesystem::path& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return ReadFailure{std::strerror(errno)};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        const int error = errno;
        ::close(fd);
        return ReadFailure{S_ISDIR(status.st_mode) ? "it is a folder"
                           : status.st_mode       ? "not a regular file or a pipe"
                                                  : std::strerror(error)};
    }
    const bool pipe = S_ISFIFO(status.st_mode);
    // A cuts file of a book is a few kilobytes; this much is a wrong file, not a longer list.
    constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
    char buffer[65536];
    std::optional<ReadFailure> failure;
    for (;;) {
        if (text.size() > kMaxBytes) {
            failure = ReadFailure{"it is larger than 64 MiB, too large for a cuts file"};
            break;
        }
        if (pipe) {
            // Linux reports no hang-up on a FIFO that never had a writer: poll waits for one.
            pollfd waits[2] = {{fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
            if (::poll(waits, g_stopPipe[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                failure = ReadFailure{std::strerror(errno)};
                break;
            }
            if (waits[1].revents) {
                failure = ReadFailure{"the command was stopped while it waited for it", true};
                break;
            }
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || (pipe && errno == EAGAIN)))
            continue;
        if (n < 0) {
            failure = ReadFailure{std::strerror(errno)};
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return failure;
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

// --recut: the images the cuts file lists cut again in the run's output folder, all or nothing
// as far as the file is concerned. Returns the exit status.
int recutFolder(const cli::Command& command, std::stop_token stop)
{
    const std::filesystem::path& folder = *command.recutFolder;
    const std::string shown = cli::oneLine(folder.string());
    std::string text;
    if (auto failure = readWholeFile(*command.cutsFile, text)) {
        say(failure->stopped ? "korvane-cli: stopped; the cuts file " + cli::oneLine(command.cutsFile->string()) +
                                   " was not read whole, so nothing was changed"
                             : "korvane-cli: cannot read the cuts file " + cli::oneLine(command.cutsFile->string()) +
                                   ": " + failure->reason + "; nothing was changed");
        return failure->stopped ? kExitStopped : kExitUsage;
    }
    batch::ReadRecord read = batch::readRunRecord(folder);
    if (!read.record) {
        say("korvane-cli: " + cli::oneLine(read.failure) + "; nothing was changed");
        return kExitUsage;
    }
    batch::RunRecord& record = *read.record;
    cli::CutsFile parsed = cli::parseCuts(text, command.cutsFile->string());
    std::vector<std::string> problems = parsed.problems;
    cli::CutsMatcher matcher(std::move(parsed));
    std::vector<batch::Recut> requests;
    for (const batch::InputOutcome& outcome : record.report.outcomes) {
        const std::optional<batch::CutChoice> choice = matcher.choiceFor(outcome.input);
        if (!choice)
            continue;
        const std::string name = cli::oneLine(outcome.input.filename().string());
        if (choice->kind == batch::CutChoice::Kind::Refused)
            problems.push_back(name + ": " + choice->reason);
        else if (outcome.status != batch::Status::Converted || outcome.mode != batch::Mode::Split)
            problems.push_back(name + ": the run made no pages of it to cut again (" +
                               (outcome.reason.empty() ? std::string("not converted in split mode") : outcome.reason) + ")");
        else if (choice->kind == batch::CutChoice::Kind::Column && outcome.cut && outcome.cut->width > 0 &&
                 choice->column >= outcome.cut->width)
            problems.push_back(name + ": column " + std::to_string(choice->column) + " is not inside the image, " +
                               std::to_string(outcome.cut->width) + " pixels wide");
        else
            requests.push_back({outcome, *choice});
    }
    for (const auto& line : matcher.unmatched())
        problems.push_back(line + " (no image of the run " + shown + " has that name)");
    if (!problems.empty()) {
        for (const auto& problem : problems)
            say("korvane-cli: " + cli::oneLine(problem));
        say("korvane-cli: " + shown + ": nothing was changed");
        return kExitFailed;
    }
    if (requests.empty()) {
        say("korvane-cli: " + shown + ": the cuts file names no image; nothing was changed");
        return kExitFailed;
    }

    const book::RecutRun made = book::recutRun(record, requests, stop);
    int status = 0;
    std::string lines;
    for (const batch::InputOutcome& outcome : made.outcomes) {
        const std::string name = cli::oneLine(outcome.input.filename().string());
        if (outcome.status == batch::Status::Converted) {
            std::string pages;
            for (const auto& page : outcome.written)
                pages += (pages.empty() ? "" : ", ") + cli::oneLine(page.filename().string());
            say("korvane-cli: " + name + ": " + (outcome.cut ? "cut at column " + std::to_string(outcome.cut->column)
                                                               : std::string("kept whole")) + ": " + pages);
        } else {
            say("korvane-cli: " + name + ": not cut again: " + cli::oneLine(outcome.reason));
            status = std::max(status, outcome.status == batch::Status::Cancelled ? kExitStopped : kExitFailed);
        }
        if (command.json)
            lines += cli::inputObject(outcome) + "\n";
    }
    if (made.book) {
        if (made.book->failure) {
            say("korvane-cli: " + cli::oneLine(made.book->path.string()) + " was not made again, and is as it was: " +
                cli::oneLine(*made.book->failure));
            status = std::max(status, stop.stop_requested() ? kExitStopped : kExitFailed);
        } else {
            say("korvane-cli: " + cli::oneLine(made.book->path.string()) + " made again: " +
                std::to_string(made.book->pages) + " pages");
        }
    }
    if (made.recordFailure) {
        say("korvane-cli: " + shown + ": the record of the run could not be brought up to date: " +
            cli::oneLine(*made.recordFailure));
        status = std::max(status, kExitFailed);
    }
    g_out.write(lines + (command.json ? "" : folder.native() + "\n"));
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const bool outputOpen = occupyStandardDescriptors();
    // A reader that goes away is a failed write with its reason (EPIPE), reported like any
    // other, not the end of the process in the middle of writing an image.
    std::signal(SIGPIPE, SIG_IGN);

    const cli::ParsedArguments parsed = cli::parseArguments(argc, argv);
    if (!parsed.usageError.empty()) {
        // One line, so that a script can show it as it is, whatever the argument it quotes holds.
        std::fputs(("korvane-cli: " + cli::oneLine(parsed.usageError) + "\n").c_str(), stderr);
        return kExitUsage;
    }
    const cli::Command& command = parsed.command;
    using Action = cli::Command::Action;
    if (!outputOpen) {
        // Nothing is converted whose output folder could not be named, and nothing checked
        // whose findings could not be listed.
        std::fputs(command.action == Action::Check
                       ? "korvane-cli: standard output is closed; the findings could not be listed\n"
                       : "korvane-cli: standard output is closed; the output folders could not be named\n",
                   stderr);
        return kExitUsage;
    }
    if (command.action == Action::Help || command.action == Action::Version) {
        g_out.write(command.action == Action::Help ? cli::usageText() : "korvane-cli " KORVANE_VERSION "\n");
        if (g_out.error) {
            std::fprintf(stderr, "korvane-cli: cannot write to standard output: %s\n",
                         std::strerror(*g_out.error));
            return kExitUsage;
        }
        return 0;
    }

    if (command.action == Action::Check) {
        int status = checkFolders(command.paths);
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
    if (::pipe2(g_stopPipe, O_CLOEXEC) != 0)
        g_stopPipe[0] = g_stopPipe[1] = -1;
    // A second stop signal ends the program at once, whatever it waits for: results being
    // written are left under their temporary names, which --check lists.
    std::jthread signalWatcher([&] {
        int signal = 0;
        bool stopping = false;
        while (sigwait(&stopSignals, &signal) == 0 && signal != SIGUSR1) {
            if (stopping)
                ::_exit(kExitStopped);
            stopping = true;
            stop.request_stop();
            if (g_stopPipe[1] >= 0 && ::write(g_stopPipe[1], "s", 1) < 0) {
                // A full pipe holds a stop already.
            }
        }
    });

    imaging::initialise(argv[0]);
    keepStandardErrorForTheReport();

    // The sheet is renamed into place when the runs are over: checked now, so that a FIFO or a
    // device there is neither replaced nor waited for, and nothing is converted for a sheet that
    // cannot be written.
    if (command.contactSheet) {
        struct stat status {};
        if (::stat(command.contactSheet->c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            const char* what = S_ISDIR(status.st_mode)    ? "a folder"
                               : S_ISFIFO(status.st_mode) ? "a FIFO"
                               : S_ISSOCK(status.st_mode) ? "a socket"
                                                          : "a device";
            say("korvane-cli: the contact sheet " + cli::oneLine(command.contactSheet->string()) + " is " + what +
                ", not a regular file; nothing was converted");
            pthread_kill(signalWatcher.native_handle(), SIGUSR1);
            signalWatcher.join();
            return kExitUsage;
        }
    }

    if (command.action == Action::Recut) {
        int status = recutFolder(command, stop.get_token());
        pthread_kill(signalWatcher.native_handle(), SIGUSR1);
        signalWatcher.join();
        if (g_out.error) {
            say(std::string("korvane-cli: cannot write to standard output: ") + std::strerror(*g_out.error));
            status = std::max(status, kExitUsage);
        }
        return status;
    }

    int worst = 0;
    std::unique_ptr<cli::CutsMatcher> cuts;
    if (command.cutsFile) {
        std::string text;
        if (auto failure = readWholeFile(*command.cutsFile, text)) {
            say(failure->stopped ? "korvane-cli: stopped; the cuts file " + cli::oneLine(command.cutsFile->string()) +
                                       " was not read whole, so nothing was converted"
                                 : "korvane-cli: cannot read the cuts file " +
                                       cli::oneLine(command.cutsFile->string()) + ": " + failure->reason);
            pthread_kill(signalWatcher.native_handle(), SIGUSR1);
            signalWatcher.join();
            return failure->stopped ? kExitStopped : kExitUsage;
        }
        cli::CutsFile parsed = cli::parseCuts(text, command.cutsFile->string());
        for (const auto& problem : parsed.problems)
            say("korvane-cli: " + cli::oneLine(problem));
        if (!parsed.problems.empty())
            worst = kExitFailed;
        cuts = std::make_unique<cli::CutsMatcher>(std::move(parsed));
    }

    const auto runs = batch::groupIntoRuns(command.paths);
    std::vector<batch::InputOutcome> all;
    for (std::size_t i = 0; i < runs.size(); ++i)
        worst = std::max(worst, convertRun(command, runs[i], i, runs.size(), stop.get_token(), cuts.get(), all));
    if (cuts)
        for (const auto& line : cuts->unmatched()) {
            say("korvane-cli: " + cli::oneLine(line));
            worst = std::max(worst, kExitFailed);
        }
    if (command.contactSheet) {
        const std::filesystem::path& sheet = *command.contactSheet;
        // Never in place of a scan or a page: a contact sheet is worth less than either.
        std::optional<std::filesystem::path> replaced;
        for (const auto& outcome : all) {
            std::vector<std::filesystem::path> files = outcome.written;
            files.push_back(outcome.input);
            for (const auto& file : files) {
                std::error_code error;
                if (!replaced && std::filesystem::equivalent(file, sheet, error))
                    replaced = file;
            }
        }
        std::optional<std::string> failure;
        if (stop.stop_requested())
            failure = "the contact sheet " + sheet.string() + " was not drawn: the command was stopped";
        else if (replaced)
            failure = "the contact sheet " + sheet.string() + " would replace " + replaced->string() +
                      ", so it was not written";
        else
            failure = cli::writeContactSheet(
                sheet, all,
                std::clamp(command.jobs ? command.jobs : std::thread::hardware_concurrency(), 1u, batch::kMaxWorkers),
                stop.get_token());
        if (failure) {
            say("korvane-cli: " + cli::oneLine(*failure));
            worst = std::max(worst, kExitFailed);
        }
    }
    pthread_kill(signalWatcher.native_handle(), SIGUSR1);
    signalWatcher.join();
    if (stop.stop_requested())
        worst = std::max(worst, kExitStopped);

    if (g_out.error) {
        say(std::string("korvane-cli: cannot write to standard output: ") + std::strerror(*g_out.error));
        worst = std::max(worst, kExitUsage);
    }
    return worst;
}
