// korvane-cli as a user runs it: the real binary, real files.

#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_images;

// Puts the binary's path in front of the arguments and returns without waiting, so that a test can
// send a signal to the process before it calls waitForProgram. The arguments are taken by value
// because the list is changed here.
pid_t startCli(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), KORVANE_CLI);
    return startProgram(dir, std::move(args));
}

// Starts korvane-cli and waits for it, giving its exit status and what it wrote to both streams.
Finished runCli(const TempDir& dir, std::vector<std::string> args)
{
    return waitForProgram(dir, startCli(dir, std::move(args)));
}

// Here args[0] is the program itself. Tests use this when korvane-cli has to be started through
// setpriv or a shell, or when another program looks at the results.
Finished runProgram(const TempDir& dir, std::vector<std::string> args)
{
    return waitForProgram(dir, startProgram(dir, std::move(args)));
}

// A line that does not parse is recorded as a failure and gives a null value, so the caller still
// gets one entry per line and the test goes on to its other checks.
nlohmann::json parseLine(const std::string& line)
{
    try {
        return nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << "not JSON: " << line << ": " << error.what();
        return {};
    }
}

// The lines of a --json report, each parsed.
std::vector<nlohmann::json> jsonLines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    // start is left just past the last newline found. For "a\nb\n" it goes 0, 2, 4 and ends equal
    // to the size; text after the last newline is not parsed, and leaves start short of the size,
    // which the check below reports. Empty output gives no lines and passes.
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(parseLine(out.substr(start, end - start)));
    EXPECT_EQ(start, out.size()) << "the report ends with a newline";
    return lines;
}

// A file that is not an image is skipped with a line on standard error and leaves the exit status
// at 0, while standard output holds nothing but the folder, so a script can read it as it is.
TEST(Cli, SplitsAFolderAndPrintsOnlyTheOutputFolder)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    save(positionImage(2401, 30), book / "p001.png");
    writeBytes(book / "notes.txt", "not an image");

    const auto run = runCli(dir, {"--binding", "left", "--format", "png", book.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (book / "Output0").string() + "\n");
    EXPECT_EQ(run.err, (book / "notes.txt").string() + ": not a JPEG, PNG, TIFF, BMP, GIF, WebP or HEIF image\n");
    // With left binding page a is the right half. Of 2401 columns the left half takes the odd one,
    // columns 0 to 1200, so the first pixel of page a comes from column 1201.
    EXPECT_EQ(columnAt(load(book / "Output0" / "p001a.png"), 0, 0), 1201);
}

// The percentage is read past a leading space and up to the first character that is not part of a
// number, so " 40abc" means 40. Of 1001 x 1501 that is 400.4 x 600.4, which gives 400 x 600
// pixels.
TEST(Cli, ResizesWithTheOptionsGiven)
{
    TempDir dir;
    save(positionImage(1001, 1501), dir / "scan.tif");
    const auto run = runCli(dir, {"--mode", "resize", "--percent", " 40abc", "--reduce16", "--jobs", "1",
                                  (dir / "scan.tif").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto result = load(dir / "Output0" / "scan.jpg");
    EXPECT_EQ(result.width(), 400);
    EXPECT_EQ(result.height(), 600);
}

// The middle of 480 columns is 240, which is 15 blocks of 16, so this cut falls on a block edge
// and the default run can take both pages from the compressed data. The threshold of 100 lets a
// scan this narrow be split at all.
TEST(Cli, JpegPagesAreCutFromTheScanUnlessReencodeIsAsked)
{
    TempDir dir;
    writeJpeg(positionImage(480, 64), dir / "p1.jpg", {});
    // The quantisation tables and sampling of the scan are the evidence: a page cut from the
    // compressed data must still carry them, and a re-encoded one has its own.
    const auto input = jpegStructure(readBytes(dir / "p1.jpg"));
    for (const bool reencode : {false, true}) {
        SCOPED_TRACE(reencode ? "--reencode" : "default");
        std::vector<std::string> args{"--threshold", "100", (dir / "p1.jpg").string()};
        if (reencode)
            args.insert(args.begin(), "--reencode");
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The first run leaves Output0 in place, so the second one makes Output1 beside it.
        const auto folder = dir / (reencode ? "Output1" : "Output0");
        for (const char* name : {"p1a.jpg", "p1b.jpg"}) {
            SCOPED_TRACE(name);
            const auto page = jpegStructure(readBytes(folder / name));
            if (reencode) {
                // Re-encoding writes quantisation tables of ones and keeps all three components at
                // full resolution, which the 4:2:0 scan does not have.
                EXPECT_TRUE(page.allTablesOne);
                EXPECT_EQ(page.sampling, (std::vector<std::pair<int, int>>(3, {1, 1})));
            } else {
                EXPECT_EQ(page.quantisationTables, input.quantisationTables);
                EXPECT_EQ(page.sampling, input.sampling);
            }
        }
        // Standard error is compared whole, so any further line would fail the test as well as a
        // wrong count.
        EXPECT_EQ(run.err, "korvane-cli: " + folder.string() +
                               (reencode ? ": 0 pages cut from the compressed data, 2 re-encoded\n"
                                         : ": 2 pages cut from the compressed data, 0 re-encoded\n"));
    }
}

TEST(Cli, LosslessMovesTheCutToTheBlockGridAndTheSummarySaysSo)
{
    TempDir dir;
    // 4:2:0, so blocks of 16 columns: the middle, 244, is inside one; the nearest edge is 240.
    writeJpeg(positionImage(488, 64), dir / "p1.jpg", {});
    // The block edges around 244 are 240 and 256, at distances 4 and 12. With --lossless the cut
    // moves to 240, so the pages are 240 and 248 wide and still add up to 488; by default the cut
    // stays at 244 and both pages are re-encoded.
    const struct {
        std::vector<std::string> options;
        int widthA, widthB;
        const char* summary;
    } cases[] = {
        {{}, 244, 244, ": 0 pages cut from the compressed data, 2 re-encoded\n"},
        {{"--lossless"}, 240, 248, ": 2 pages cut from the compressed data, 0 re-encoded\n"},
    };
    // Both runs convert the same file and each makes a new folder, so this counter follows the
    // numbers of the Output folders.
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        auto args = c.options;
        args.insert(args.end(), {"--threshold", "100", (dir / "p1.jpg").string()});
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto folder = dir / ("Output" + std::to_string(number++));
        EXPECT_EQ(load(folder / "p1a.jpg").width(), c.widthA);
        EXPECT_EQ(load(folder / "p1b.jpg").width(), c.widthB);
        EXPECT_EQ(run.err, "korvane-cli: " + folder.string() + c.summary);
    }
}

TEST(Cli, AFolderThatCannotBeListedIsAnError)
{
    TempDir dir;
    const auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    save(positionImage(1200, 20), locked / "p1.png");
    // Its files can be reached but not listed; root lists anything, so as root the command runs
    // as nobody.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Without the read bit a folder cannot be listed, while the execute bit still lets its files
    // be opened by name. The owner's bits matter for an ordinary user and the others' bits for
    // nobody. Writing stays allowed, so a missing Output0 at the end means that the command did
    // not try to make one, not that it was refused.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_write | std::filesystem::perms::others_exec);
    std::vector<std::string> args{locked.string()};
    if (::geteuid() == 0)
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KORVANE_CLI, locked.string()};
    const auto run = runProgram(dir, args);
    // The owner's rights come back before any check, so that the folder can be listed and removed
    // again however the checks turn out.
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("cannot list the folder " + locked.string() + ": Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(locked / "Output0"));
}

// Status 1 means that the run took place but an image failed, and 2 that the command could not be
// carried out as given. A good image beside a failed one still gives 1. All the cases share one
// folder, so later runs find the Output folders of earlier ones.
TEST(Cli, ExitStatusTellsWhatHappened)
{
    TempDir dir;
    save(positionImage(1200, 20), dir / "good.png");
    writeBytes(dir / "huge.png", pngDeclaring(100000, 100000));
    // A regular file used as a folder in a path makes creating anything below it fail, whoever
    // runs the test, root included.
    writeBytes(dir / "file", "x");
    // The large job counts are 2^31, 2^32 and ten times 2^64. Read into 32 bits the first would
    // turn negative and the second into 0, and the third would wrap to 0 even in 64 bits; each of
    // those would then be refused like "--jobs 0" or "--jobs -1" instead of being taken as very
    // many.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* errPart;
    } cases[] = {
        {{(dir / "good.png").string(), (dir / "huge.png").string()}, 1, "huge.png: image of 100000 x 100000"},
        {{"--mode", "sideways", (dir / "good.png").string()}, 2, "--mode takes resize or split"},
        {{"--jobs", "0", (dir / "good.png").string()}, 2, "--jobs takes"},
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        {{}, 2, "no file or folder given"},
        {{""}, 2, "an empty path"},
        {{(dir / "file" / "x.jpg").string()}, 2, "cannot create the output folder"},
        // Any number of jobs past the most a run uses means that most, however many digits.
        {{"--jobs", "2147483648", (dir / "good.png").string()}, 0, ""},
        {{"--jobs", "4294967296", (dir / "good.png").string()}, 0, ""},
        {{"--jobs", "184467440737095516160", (dir / "good.png").string()}, 0, ""},
        {{"--jobs", "-1", (dir / "good.png").string()}, 2, "--jobs takes"},
        // Text is read with a sign, as the window reads its boxes.
        {{"--mode", "resize", "--percent", "-5", (dir / "good.png").string()}, 1,
         "good.png: resizing to -5 % gives less than one pixel (the percentage is below 0)\n"},
        {{"--mode", "resize", "--percent", "abc", (dir / "good.png").string()}, 1,
         "good.png: resizing to 0 % gives 0 x 0 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errPart);
        const auto run = runCli(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
        // Standard output names folders that were made, so a command that ends with status 2 here
        // must leave it empty.
        if (c.status == 2)
            EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(runCli(dir, {"--version"}).status, 0);
    EXPECT_NE(runCli(dir, {"--help"}).out.find("usage: korvane-cli"), std::string::npos);
}

// Every way people write options gives the same run as the long options before the paths.
TEST(Cli, OptionsAreReadAsGnuProgramsReadThem)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    save(positionImage(2401, 30), book / "p001.png");
    const std::string b = book.string();
    // An option given more than once takes its last value, whichever way it is spelled: in the
    // seventh form jpg gives way to png, right to left and 9 to 100. Options may also come after
    // the path, and a short option may have its value attached.
    const std::vector<std::string> forms[] = {
        {"--binding", "left", "--format", "png", "--threshold", "100", "--jobs", "2", b},
        {"--binding=left", "--format=png", "--threshold=100", "--jobs=2", b},
        {"-b", "left", "-f", "png", "-t", "100", "-j", "2", b},
        {"-bleft", "-fpng", "-t100", "-j2", b},
        {b, "-j2", "--format=png", "-b", "left", "--threshold", "100"},
        {"-f", "png", b, "--binding", "left", "-t", "100"},
        {"--format", "jpg", "-f", "png", "-b", "right", "--binding=left", "-t", "9", "-t100", b},
        {"-b", "left", "-f", "png", "-t", "100", "--", b},
    };
    for (const auto& args : forms) {
        std::string line;
        for (const auto& arg : args)
            line += arg + " ";
        SCOPED_TRACE(line);
        // Each form has to write to Output0 again; with the folder of the form before still there,
        // the run would make Output1 and the expected path would be wrong.
        std::filesystem::remove_all(book / "Output0");
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, (book / "Output0").string() + "\n");
        // The names show that png was taken as the format and that the spread was split, and the
        // columns below show that the binding was taken as left.
        ASSERT_EQ(fileNames(book / "Output0"), (std::vector<std::string>{"p001a.png", "p001b.png"}));
        EXPECT_EQ(columnAt(load(book / "Output0" / "p001a.png"), 0, 0), 1201) << "left binding: a is the right half";
        EXPECT_EQ(columnAt(load(book / "Output0" / "p001b.png"), 0, 0), 0);
    }

    // Resize mode through short options, its percentage given with the sign the window reads.
    save(positionImage(1001, 1501), dir / "scan.tif");
    // The scan lies directly in the temporary folder, so its results go to Output0 there, and the
    // run after this one gets Output1.
    auto run = runCli(dir, {"-mresize", "-p", " 40abc", "--reduce16", (dir / "scan.tif").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(load(dir / "Output0" / "scan.jpg").width(), 400);

    // After "--", an argument that starts with a dash is a file, not an option.
    save(positionImage(2400, 30), dir / "-p002.png");
    // The shell takes the folder as $0, changes into it and replaces itself with korvane-cli, so
    // the exit status is that of korvane-cli. This way the file can be given by its bare name,
    // which starts with a dash; a full path would start with a slash and prove nothing.
    run = runProgram(dir, {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path().string(), KORVANE_CLI, "-fpng",
                           "--", "-p002.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileNames(dir / "Output1"), (std::vector<std::string>{"-p002a.png", "-p002b.png"}));
}

// A usage error is exit status 2 and one line on standard error that names the problem, and
// nothing is converted.
TEST(Cli, AUsageErrorIsOneLineNamingTheProblem)
{
    TempDir dir;
    save(positionImage(1200, 20), dir / "good.png");
    const std::string good = (dir / "good.png").string();
    // Short options are reported under their long names, and "-bup" is -b with the value "up".
    // Control characters in what the user typed are written as escapes, a newline as \n and an
    // escape byte as \x1b, so the message stays on one line and cannot steer the terminal. An
    // option that needs a value is refused when it is the last argument or ends in "=".
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"--frobnicate", good}, "unknown option --frobnicate"},
        {{good, "--frobnicate=3"}, "unknown option --frobnicate"},
        {{"-jx", good}, "--jobs takes a whole number of at least 1, not \"x\""},
        {{"-x2", good}, "unknown option -x2"},
        {{"-", good}, "unknown option -"},
        {{"-5", good}, "unknown option -5"},
        {{"---jobs", "2", good}, "unknown option ---jobs"},
        {{good, "--jobs"}, "--jobs needs a value"},
        {{good, "-j"}, "--jobs needs a value"},
        {{"--threshold=", good}, "--threshold needs a value"},
        {{"--json=yes", good}, "--json takes no value"},
        {{"--mode=sideways", good}, "--mode takes resize or split, not \"sideways\""},
        {{"--mode", "split\nresize", good}, "--mode takes resize or split, not \"split\\nresize\""},
        {{"--fro\x1b[2J", good}, "unknown option --fro\\x1b[2J"},
        {{"-bup", good}, "--binding takes left or right, not \"up\""},
        {{"--format", "gif", good}, "--format takes png or jpg, not \"gif\""},
        {{"-j0", good}, "--jobs takes a whole number of at least 1, not \"0\""},
        {{"--check", "-j2", dir.path().string()}, "--check takes only folders, not --jobs"},
        {{"--check", "--find-gutter", dir.path().string()}, "--check takes only folders, not --find-gutter"},
        {{"--json", "--", ""}, "an empty path names no file or folder"},
        {{"--json", "--"}, "no file or folder given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto run = runCli(dir, c.args);
        EXPECT_EQ(run.status, 2);
        // Comparing the whole stream proves both the wording and that there is just one line.
        EXPECT_EQ(run.err, std::string("korvane-cli: ") + c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
    // Checked once after all the cases: most of them name a good image, so any run that went ahead
    // would have left this folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "Output0"));
    const struct {
        const char* option;
        const char* outPart;
    } answers[] = {{"-h", "usage: korvane-cli"}, {"-V", "korvane-cli "}};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.option);
        // The request for help or the version comes after a file that could be converted, and
        // still wins over it.
        const auto run = runCli(dir, {good, answer.option});
        EXPECT_EQ(run.status, 0);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output begins with the text.
        EXPECT_EQ(run.out.rfind(answer.outPart, 0), 0u) << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Output0")) << "--help and --version convert nothing";
}

// A stop lets the spreads already started finish and starts no more. The test therefore expects
// fewer files than a full run would write, in pairs, each a complete image, and exit status 130
// for either signal.
TEST(Cli, AStopSignalFinishesTheImagesInProgressAndLeavesNoPartialFile)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    // The spreads are large and there are 24 of them so that plenty of work is left when the
    // signal arrives; a run that had already finished would not show a stop.
    const auto spread = positionImage(2400, 1700);
    for (int i = 0; i < 24; ++i)
        save(spread, book / ("p" + std::to_string(100 + i) + ".png"));

    // Ctrl-C, and the terminal being closed.
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t cli = startCli(dir, {"--format", "png", "--jobs", "2", book.string()});
        ASSERT_GT(cli, 0);
        // The signals are tried in this order in the same folder, so the SIGHUP run finds Output0
        // taken and writes to Output1.
        const auto out = book / (signal == SIGINT ? "Output0" : "Output1");
        // Waiting for the first file in the output folder makes sure that the signal reaches a
        // program that is already converting. Sent earlier, it could arrive before the program is
        // ready to handle it and simply end the process.
        while (!std::filesystem::exists(out) || std::filesystem::is_empty(out))
            usleep(1000);
        kill(cli, signal);
        const auto run = waitForProgram(dir, cli);

        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.err.find("stopped;"), std::string::npos) << run.err;
        const auto names = fileNames(out);
        // 24 spreads make 48 pages when nothing stops the run.
        EXPECT_LT(names.size(), 48u);
        EXPECT_EQ(names.size() % 2, 0u) << "both halves of every started spread";
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(name.find(".part"), std::string::npos);
            // Each page is half of a 2400-column spread, and loading it shows that the file can be
            // read as an image.
            EXPECT_EQ(load(out / name).width(), 1200) << "a complete image";
        }
    }
}

// Two folders are two runs, and the signal arrives during the first. The second must leave nothing
// on disk, yet the report still has a line for each of its inputs and one for the run, so a reader
// of the JSON can account for everything that was asked for.
TEST(Cli, AStopInOneRunLeavesTheRunsAfterItUnstarted)
{
    TempDir dir;
    const auto first = dir / "first";
    const auto second = dir / "second";
    std::filesystem::create_directory(first);
    std::filesystem::create_directory(second);
    // One spread is encoded once and then copied, which is much quicker than drawing and saving 26
    // of them.
    save(positionImage(2400, 1700), dir / "spread.png");
    for (int i = 0; i < 24; ++i)
        std::filesystem::copy_file(dir / "spread.png", first / ("p" + std::to_string(100 + i) + ".png"));
    std::filesystem::copy_file(dir / "spread.png", second / "q1.png");
    std::filesystem::copy_file(dir / "spread.png", second / "q2.png");

    // A single job keeps the first run slow enough to be caught in the middle.
    const pid_t cli = startCli(dir, {"--json", "--format", "png", "--jobs", "1", first.string(), second.string()});
    ASSERT_GT(cli, 0);
    while (!std::filesystem::exists(first / "Output0") || std::filesystem::is_empty(first / "Output0"))
        usleep(1000);
    kill(cli, SIGTERM);
    const auto run = waitForProgram(dir, cli);

    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(std::filesystem::exists(second / "Output0")) << "nothing made for a run not started";
    EXPECT_NE(run.err.find("korvane-cli: stopped; " + second.string() + " was not started\n"), std::string::npos)
        << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 24u + 1 + 2 + 1) << run.out;
    EXPECT_EQ(lines[24]["type"], "run");
    EXPECT_EQ(lines[24]["exit_status"], 130);
    EXPECT_GT(lines[24]["not_processed"], 0);
    // Converted and not processed together make up all 24 inputs, so the stop caused no image to
    // be reported as failed or skipped.
    EXPECT_EQ(lines[24]["not_processed"].get<int>() + lines[24]["converted"].get<int>(), 24);
    for (const std::size_t i : {25, 26}) {
        EXPECT_EQ(lines[i]["status"], "not processed");
        EXPECT_TRUE(lines[i]["results"].empty());
    }
    // The whole object is compared, so the run that was not started must carry the same fields as
    // any other, with a null output and zero counts, and any extra field fails the test.
    EXPECT_EQ(lines[27], (nlohmann::json{{"type", "run"}, {"source", second.string()}, {"output", nullptr}, {"output_removed", false},
                                         {"error", "not started: the command was stopped"}, {"inputs", 2},
                                         {"converted", 0}, {"skipped", 0}, {"failed", 0}, {"not_processed", 2},
                                         {"pages_from_compressed_data", 0}, {"pages_reencoded", 0},
                                         {"exit_status", 130}}));
}

// File names can hold newlines, control characters and bytes that are not UTF-8. Each is written
// as an escape, so that one input stays one line and a name cannot send commands to the terminal.
TEST(Cli, EveryInputHasOneLineOnStandardError)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    save(positionImage(300, 20), book / "good.png");
    // The eight bytes are the PNG signature with nothing after it, so the file is recognised as a
    // PNG and then fails as damaged, rather than being skipped as no image. In the csi name below,
    // the literal is divided after \x9b because a hex escape would otherwise take the 2 as another
    // digit.
    writeBytes(book / "two\nlines.png", "\x89PNG\r\n\x1A\n");
    // U+009B, a C1 control that terminals taking 8-bit controls read as the start of a command,
    // and a Latin-1 byte that is not UTF-8.
    writeBytes(book / "csi\xc2\x9b" "2J.txt", "x");
    writeBytes(book / "caf\xe9.txt", "x");
    // Opening a pipe for reading waits until something opens it for writing, and nothing does
    // here. The run has to see that it is not a regular file before it tries to read it, or this
    // test would hang.
    ASSERT_EQ(::mkfifo((book / "pipe").c_str(), 0600), 0);
    const auto run = runCli(dir, {book.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    // Four of the inputs have something to report, namely the damaged PNG, the two text files and
    // the pipe. The summary is the fifth line, and the good image has none.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 5) << run.err;
    EXPECT_NE(run.err.find((book / "pipe").string() + ": not a regular file\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("two\\nlines.png: damaged image"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/csi\\xc2\\x9b2J.txt: not a"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/caf\\xe9.txt: not a"), std::string::npos) << run.err;
    // This looks for either of the two raw bytes anywhere in the output, beyond the two names
    // checked above.
    EXPECT_EQ(run.err.find_first_of("\x9b\xe9"), std::string::npos) << "no raw control or stray byte";
    EXPECT_NE(run.err.find("korvane-cli: " + (book / "Output0").string() +
                           ": 0 pages cut from the compressed data, 1 re-encoded\n"),
              std::string::npos)
        << run.err;
}

// The counts on standard error agree with their number: one page, two pages.
TEST(Cli, CountsAreWordedForTheirNumber)
{
    // The 800-column image stays whole and still counts as a page taken from the compressed data.
    // The 2400-column spread is cut at 1200, which is 75 blocks of 16, so both of its pages are
    // taken from the compressed data too.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, int>> jpegs; // name, width
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {"one page", {{"narrow.jpg", 800}}, {}, ": 1 page cut from the compressed data, 0 re-encoded\n"},
        {"two pages", {{"spread.jpg", 2400}}, {}, ": 2 pages cut from the compressed data, 0 re-encoded\n"},
        {"one page re-encoded", {{"narrow.jpg", 800}}, {"--reencode"}, ": 0 pages cut from the compressed data, 1 re-encoded\n"},
        {"a book of one page", {{"narrow.jpg", 800}}, {"--book", "cbz"}, ": a book of 1 page, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps the images and Output folders of one case from being
        // counted in the next.
        TempDir dir;
        std::filesystem::create_directory(dir / "book");
        for (const auto& [name, width] : c.jpegs)
            writeJpeg(positionImage(width, 64), dir / "book" / name, {});
        auto args = c.options;
        args.push_back((dir / "book").string());
        const auto run = runCli(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// A run that makes no output folder makes no book, and its report says so as for any book not made.
TEST(Cli, ARunWithoutItsOutputFolderReportsItsBookNotMade)
{
    TempDir dir;
    writeBytes(dir / "file", "a file where a folder would be");
    const auto run = runCli(dir, {"--json", "--book", "pdf", (dir / "file" / "x.jpg").string()});
    EXPECT_EQ(run.status, 2) << run.err;
    const auto lines = jsonLines(run.out);
    // One line for the input that could not be processed and one for the run; the book is reported
    // on the run's line, as an object with a null path and an error rather than left out.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1]["book"], (nlohmann::json{{"path", nullptr},
                                                {"pages", 0},
                                                {"bytes", 0},
                                                {"error", "not made: the output folder could not be made"}}));
}

// Several folders on one command line, each its own run; as root, run as nobody so that a folder
// without read permission cannot be listed.
TEST(Cli, EachFolderGivenGetsItsOwnOutputFolderInOrder)
{
    TempDir dir;
    const auto shelf = dir / "shelf";
    const auto book1 = shelf / "book1";
    const auto book2 = shelf / "book2";
    const auto book3 = shelf / "vol.3";
    const auto damaged = shelf / "damaged";
    const auto locked = shelf / "locked";
    const auto loose = shelf / "loose";
    for (const auto& folder : {book1, book2, book3, damaged, locked, loose})
        std::filesystem::create_directories(folder);
    save(positionImage(240, 20), book1 / "p1.png");
    save(positionImage(240, 20), book2 / "p2.png");
    save(positionImage(240, 20), book3 / "p3.png");
    save(positionImage(240, 20), locked / "p4.png");
    save(positionImage(240, 20), loose / "a.png");
    save(positionImage(240, 20), loose / "b.png");
    // Only the PNG signature, so this folder has one input, which fails, and its run writes
    // nothing.
    writeBytes(damaged / "d.png", "\x89PNG\r\n\x1A\n");
    const auto a = loose / "a.png";
    const auto b = loose / "b.png";
    // Each case starts with these folders removed, so every run that writes is expected to use the
    // number 0.
    const auto out = [](const std::filesystem::path& folder) { return folder / "Output0"; };

    using Paths = std::vector<std::filesystem::path>;
    // The runs come in the order of the arguments. Loose files form one run, at the place of the
    // first of them: book1, a, book2, b gives book1, loose, book2. A folder given again under
    // another spelling, here with "." and a trailing slash, is not run a second time. In the last
    // case one folder fails with 1 and one with 2, and the command ends with the higher.
    const struct {
        const char* what;
        Paths args;
        Paths outputs;                          // the lines of stdout
        std::vector<std::vector<std::string>> results; // each output folder's files
        int status;
        const char* errPart;
    } cases[] = {
        {"one folder", {book1}, {out(book1)}, {{"p1a.png", "p1b.png"}}, 0, ""},
        {"three folders", {book3, book1, book2}, {out(book3), out(book1), out(book2)},
         {{"p3a.png", "p3b.png"}, {"p1a.png", "p1b.png"}, {"p2a.png", "p2b.png"}}, 0, ""},
        {"folders and files mixed", {book1, a, book2, b}, {out(book1), out(loose), out(book2)},
         {{"p1a.png", "p1b.png"}, {"aa.png", "ab.png", "ba.png", "bb.png"}, {"p2a.png", "p2b.png"}}, 0, ""},
        {"files only", {b, a}, {out(loose)}, {{"aa.png", "ab.png", "ba.png", "bb.png"}}, 0, ""},
        {"a folder named twice", {book1, book2, shelf / "." / "book1" / ""}, {out(book1), out(book2)},
         {{"p1a.png", "p1b.png"}, {"p2a.png", "p2b.png"}}, 0, ""},
        {"a failed input in one folder", {damaged, book1}, {out(damaged), out(book1)},
         {{}, {"p1a.png", "p1b.png"}}, 1, "d.png: damaged image"},
        {"an unlistable folder among good ones", {book1, locked, damaged, book2},
         {out(book1), out(damaged), out(book2)}, {{"p1a.png", "p1b.png"}, {}, {"p2a.png", "p2b.png"}}, 2,
         "cannot list the folder"},
    };
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This undoes the case before: old results go, and everyone may write again, since nobody
        // has to create the Output folders. It also opens the locked folder, so the read bit has
        // to be taken away after this loop and not before it.
        for (const auto& folder : {book1, book2, book3, damaged, locked, loose}) {
            std::filesystem::remove_all(out(folder));
            std::filesystem::permissions(folder, std::filesystem::perms::all);
        }
        std::filesystem::permissions(shelf, std::filesystem::perms::all);
        std::filesystem::permissions(locked, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                                                 std::filesystem::perms::others_write |
                                                 std::filesystem::perms::others_exec);
        std::vector<std::string> args{"--format", "png", "--threshold", "100"};
        for (const auto& path : c.args)
            args.push_back(path.string());
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        // As root the four words of setpriv are already in front, so the program goes in at index
        // 4, right after them; otherwise it goes first. Either way it is followed by the options
        // and then the paths.
        args.insert(args.begin() + (::geteuid() == 0 ? 4 : 0), KORVANE_CLI);
        const auto run = runProgram(dir, args);
        // Given back before the checks, because the next case has to clear this folder again.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);

        EXPECT_EQ(run.status, c.status) << run.err;
        // A folder that was removed for lack of results is still named on standard output, in its
        // place, so the lines match the runs one for one; the folder that cannot be listed has no
        // line.
        std::string expectedOut;
        for (const auto& output : c.outputs)
            expectedOut += output.string() + "\n";
        EXPECT_EQ(run.out, expectedOut);
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
        // A run that wrote nothing leaves no folder behind, and says so.
        for (std::size_t i = 0; i < c.outputs.size(); ++i)
            if (c.results[i].empty()) {
                EXPECT_FALSE(std::filesystem::exists(c.outputs[i])) << c.outputs[i];
                EXPECT_NE(run.err.find(c.outputs[i].string() + ": nothing was written"), std::string::npos)
                    << run.err;
            } else
                EXPECT_EQ(fileNames(c.outputs[i]), c.results[i]) << c.outputs[i];
        // Output1 would appear if the folder named twice had been converted twice.
        EXPECT_FALSE(std::filesystem::exists(book1 / "Output1")) << "a folder converted once";
        EXPECT_FALSE(std::filesystem::exists(out(locked)));
        // The third book is part of one case only; in the others this shows that a folder that was
        // not named is left alone.
        if (std::find(c.outputs.begin(), c.outputs.end(), out(book3)) == c.outputs.end())
            EXPECT_FALSE(std::filesystem::exists(out(book3)));
    }
}

// Every input has a line of its own, followed by a line for the run with the totals. The first
// command covers a converted, a skipped and a failed input in one folder, and the second a run
// that cannot start beside one that can.
TEST(Cli, JsonReportsEveryInputThenItsRun)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    writeJpeg(positionImage(480, 64), book / "p1.jpg", {});       // cut on the block grid
    save(positionImage(80, 20), book / "cover.png");              // narrow: re-encoded whole
    writeBytes(book / "notes.txt", "not an image");
    writeBytes(book / "broken.png", "\x89PNG\r\n\x1A\n");
    const std::string latin1 = "caf\xe9.png"; // a name from a Latin-1 system
    writeBytes(book / latin1, "not an image either");
    writeBytes(dir / "file", "x");

    // One folder: a converted, a skipped and a failed input.
    auto run = runCli(dir, {"--json", "--threshold", "100", book.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    // The lines are looked up by file name, so the test does not depend on the order of the
    // inputs. The name is the one in the report, where the Latin-1 byte has become U+FFFD, written
    // \xef\xbf\xbd in UTF-8.
    std::map<std::string, nlohmann::json> byName;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i]["type"], "input");
        byName[std::filesystem::path(lines[i]["path"].get<std::string>()).filename()] = lines[i];
    }
    const auto output = book / "Output0";
    // The two crops of p1.jpg meet at column 240 and together cover the 480 columns. The cover is
    // 80 wide, below the threshold of 100, so its single crop is the whole image.
    const struct {
        std::string name;
        const char* status;
        nlohmann::json kind;
        nlohmann::json results;
    } inputs[] = {
        {"p1.jpg", "converted", nullptr,
         {{{"path", (output / "p1a.jpg").string()},
           {"from_compressed_data", true},
           {"crop", {{"x", 0}, {"y", 0}, {"width", 240}, {"height", 64}}}},
          {{"path", (output / "p1b.jpg").string()},
           {"from_compressed_data", true},
           {"crop", {{"x", 240}, {"y", 0}, {"width", 240}, {"height", 64}}}}}},
        {"cover.png", "converted", nullptr,
         {{{"path", (output / "cover.jpg").string()},
           {"from_compressed_data", false},
           {"crop", {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 20}}}}}},
        {"notes.txt", "skipped", "not_an_image", nlohmann::json::array()},
        {"broken.png", "failed", "damaged", nlohmann::json::array()},
        {"caf\xef\xbf\xbd.png", "skipped", "not_an_image", nlohmann::json::array()},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const auto& line = byName[input.name];
        EXPECT_EQ(line["status"], input.status);
        EXPECT_EQ(line["kind"], input.kind);
        // Sorted in a copy, so that page a comes before page b whatever order they were reported
        // in.
        auto results = line["results"];
        std::sort(results.begin(), results.end(),
                  [](const auto& a, const auto& b) { return a["path"] < b["path"]; });
        EXPECT_EQ(results, input.results);
        // A kind and a reason come together: both are null for a converted input and both are set
        // for the others.
        EXPECT_EQ(line["reason"].is_null(), input.kind.is_null());
    }
    EXPECT_EQ(byName["broken.png"]["reason"].get<std::string>().rfind("damaged image", 0), 0u);
    // JSON text must be Unicode, so the replaced name no longer leads to the file; path_hex gives
    // the exact bytes of the whole path, two digits each. The bytes are taken as unsigned char
    // because a negative char would be widened and 0xe9 would print as ffffffe9.
    std::string hex;
    for (const unsigned char c : (book / latin1).string()) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    EXPECT_EQ(byName["caf\xef\xbf\xbd.png"]["path_hex"], hex);
    EXPECT_FALSE(byName["notes.txt"].contains("path_hex"));
    // Five inputs are two converted, two skipped and one failed. Of the three pages, two come from
    // the compressed data of p1.jpg and one is the re-encoded cover.
    EXPECT_EQ(lines[5], (nlohmann::json{{"type", "run"}, {"source", book.string()}, {"output", output.string()}, {"output_removed", false},
                                        {"error", nullptr}, {"inputs", 5}, {"converted", 2}, {"skipped", 2},
                                        {"failed", 1}, {"not_processed", 0},
                                        {"pages_from_compressed_data", 2}, {"pages_reencoded", 1},
                                        {"exit_status", 1}}));
    EXPECT_NE(run.err.find("broken.png: damaged image"), std::string::npos) << "the human lines stay";

    // Files whose output folder cannot be made: not processed; then a folder that converts.
    const auto cover = book / "cover.png";
    // The two loose files form one run although they lie in different folders. Its output folder
    // cannot be made because "file" is not a folder, so the cover is not processed in this run
    // even though it is a good image. The book is a second run and converts as before.
    run = runCli(dir, {"--json", (dir / "file" / "x.jpg").string(), book.string(), cover.string()});
    EXPECT_EQ(run.status, 2) << run.err;
    lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 9u) << run.out;
    for (const std::size_t i : {0, 1}) {
        EXPECT_EQ(lines[i]["status"], "not processed");
        EXPECT_TRUE(lines[i]["kind"].is_null());
        EXPECT_NE(lines[i]["reason"].get<std::string>().find("cannot create the output folder"), std::string::npos);
    }
    EXPECT_EQ(lines[1]["path"], cover.string());
    EXPECT_EQ(lines[2]["type"], "run");
    EXPECT_TRUE(lines[2]["output"].is_null());
    EXPECT_EQ(lines[2]["not_processed"], 2);
    EXPECT_EQ(lines[2]["exit_status"], 2);
    // The first command left Output0 in the book, and the broken PNG still makes this run end with
    // 1.
    EXPECT_EQ(lines[8]["output"], (book / "Output1").string());
    EXPECT_EQ(lines[8]["exit_status"], 1);
}


// Each split says in the report where it was cut and how that column was chosen, and the pages
// written meet there; an image kept whole says so.
TEST(Cli, EachSplitSaysWhereItWasCutAndTheSinglePagesKeptWhole)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    // Its blank gutter is columns 1230 to 1370: off the middle, 1200, which crosses words.
    save(drawnScan(2400, 1600, {{120, 1230}, {1370, 2280}}), book / "spread.png");
    save(drawnScan(1200, 1700, {{100, 1100}}), book / "page.png"); // taller than wide: one page

    // What one image should report: how its cut was placed and the columns it may lie in. Where
    // low equals high, the column is fixed.
    struct Expected {
        const char* place; // nullptr: kept whole
        int low, high;     // the range the column must fall in
        double confidence; // for the middle; a gutter found is sure to some degree above 0
    };
    // Without options both images are cut exactly in half, at 1200 and 600, even the tall page,
    // and no summary is printed. With both options the spread is cut somewhere in its blank strip
    // and the tall page is kept whole.
    const struct {
        std::vector<std::string> options;
        Expected spread, page;
        const char* summary; // nullptr: none
    } cases[] = {
        {{}, {"middle", 1200, 1200, 0}, {"middle", 600, 600, 0}, nullptr},
        {{"--find-gutter", "--keep-single-pages"},
         {"gutter", 1230, 1370, 0},
         {nullptr, 0, 0, 0},
         "1 spread cut at the gutter found, 0 at the run's typical gutter, 0 at the middle; 1 image kept whole "
         "as a single page\n"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "plain split" : "gutter and single pages");
        auto args = c.options;
        args.insert(args.end(), {"--json", "-fpng", book.string()});
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto output = book / ("Output" + std::to_string(number++));
        const auto lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        // page.png is reported before spread.png, and each line is paired here with what is
        // expected of it and with the width of its image.
        for (const auto& [line, expected, stem, width] :
             {std::tuple{lines[0], c.page, "page", 1200}, std::tuple{lines[1], c.spread, "spread", 2400}}) {
            SCOPED_TRACE(stem);
            if (!expected.place) {
                EXPECT_FALSE(line.contains("cut")) << line;
                EXPECT_EQ(line["single_page"], true) << line;
                // An image kept whole keeps its own name, without the letter that marks a half,
                // and its full width.
                EXPECT_EQ(load(output / (std::string(stem) + ".png")).width(), width);
                continue;
            }
            EXPECT_FALSE(line.contains("single_page")) << line;
            const auto& cut = line["cut"];
            EXPECT_EQ(cut["place"], expected.place) << line;
            EXPECT_EQ(cut["width"], width);
            const int column = cut["column"].get<int>();
            EXPECT_GE(column, expected.low);
            EXPECT_LE(column, expected.high);
            // The std::string makes this compare the text; two plain literals would be compared by
            // address.
            if (expected.place == std::string("middle"))
                EXPECT_EQ(cut["confidence"], 0);
            else
                EXPECT_GT(cut["confidence"].get<double>(), 0);
            // Right-opening: the left page is "a".
            EXPECT_EQ(load(output / (std::string(stem) + "a.png")).width(), column);
            EXPECT_EQ(load(output / (std::string(stem) + "b.png")).width(), width - column);
        }
        // With PNG output there is no line about compressed data, so a plain split leaves standard
        // error empty.
        EXPECT_EQ(run.err, c.summary ? "korvane-cli: " + output.string() + ": " + c.summary : "");
    }
}

// Asked to look for gutters or single pages, a split run counts its images by how they were cut,
// in one more summary line and in its JSON run object, and the two agree; otherwise neither
// changes.
TEST(Cli, GutterAndSinglePageChoicesAddTheirCountsToTheSummaryAndTheReport)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    // The first image is wide enough to be split. The second, at 300 columns, is below the default
    // threshold and stays whole for that reason, so it counts neither as a cut nor as a single
    // page kept.
    save(positionImage(2400, 40), book / "p1.png");
    save(positionImage(300, 40), book / "p2.png");
    const std::vector<std::string> choices[] = {{}, {"--find-gutter"}, {"--keep-single-pages"},
                                                {"--find-gutter", "--keep-single-pages"}};
    int number = 0;
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.empty() ? "neither" : choice.back());
        auto args = choice;
        args.insert(args.end(), {"--json", "-fpng", book.string()});
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        const auto& runObject = lines[2];
        const auto output = book / ("Output" + std::to_string(number++));
        const char* fields[] = {"cut_at_gutter", "cut_at_run_typical", "cut_at_middle", "single_pages"};
        if (choice.empty()) {
            for (const char* field : fields)
                EXPECT_FALSE(runObject.contains(field)) << field;
            EXPECT_EQ(run.err.find("cut at the gutter"), std::string::npos) << run.err;
            continue;
        }
        std::size_t counts[4];
        // at() throws when a field is absent, so all four have to be there even when only one of
        // the two options was given.
        for (int i = 0; i < 4; ++i)
            counts[i] = runObject.at(fields[i]).get<std::size_t>();
        // Where the cut was placed is left open, since this image is not a drawn page with a known
        // gutter; whichever way it was handled, it may be counted once at most.
        EXPECT_LE(counts[0] + counts[1] + counts[2] + counts[3], 1u) << "the narrow image is neither";
        const auto plural = [](std::size_t n, const char* one, const char* many) {
            return std::to_string(n) + (n == 1 ? one : many);
        };
        // The expected sentence is built from the numbers in the JSON, so the test fails if the
        // two reports disagree, and also if a count of one is worded as several.
        EXPECT_EQ(run.err, "korvane-cli: " + output.string() + ": " +
                               plural(counts[0], " spread", " spreads") + " cut at the gutter found, " +
                               std::to_string(counts[1]) + " at the run's typical gutter, " +
                               std::to_string(counts[2]) + " at the middle; " +
                               plural(counts[3], " image kept whole as a single page",
                                      " images kept whole as single pages") +
                               "\n");
    }

    // A resize cuts nothing: nothing to count.
    const auto run = runCli(dir, {"--find-gutter", "-m", "resize", "--json", book.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The run's object is the last line of the report, after its inputs.
    EXPECT_FALSE(jsonLines(run.out).back().contains("cut_at_gutter")) << run.out;
    EXPECT_EQ(run.err.find("cut at the gutter"), std::string::npos) << run.err;
}

// The name of the output folder is the result a script waits for, so failing to print it is an
// error with status 2, even when the images were converted.
TEST(Cli, AStandardOutputThatCannotBeWrittenIsReported)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    save(positionImage(240, 20), book / "p1.png");

    // Every write to /dev/full fails as if the disk were full. That shows up when the folder's
    // name is printed, after the conversion, so the results are there.
    auto full = waitForProgram(dir, startProgram(dir, {KORVANE_CLI, book.string()}, "/dev/full"));
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("korvane-cli: cannot write to standard output: No space left on device\n"),
              std::string::npos) << full.err;
    EXPECT_TRUE(std::filesystem::exists(book / "Output0" / "p1.jpg")) << "the run itself is done";

    // A closed standard output can be noticed before any work is done, so this run stops before it
    // makes a folder.
    auto closed = waitForProgram(dir, startProgram(dir, {KORVANE_CLI, book.string()}, ""));
    EXPECT_EQ(closed.status, 2);
    EXPECT_NE(closed.err.find("standard output is closed"), std::string::npos) << closed.err;
    EXPECT_FALSE(std::filesystem::exists(book / "Output1")) << "nothing converted unnamed";

    // The help text has the same rule: if it cannot be written, the status is 2 and not 0.
    full = waitForProgram(dir, startProgram(dir, {KORVANE_CLI, "--help"}, "/dev/full"));
    EXPECT_EQ(full.status, 2);
}

} // namespace

namespace {

// A drawn book on a dark table: a spread's paper at [x0, x1) x [y0, y1) with the print of
// drawnScan on it, everything else 20.
vips::VImage onTable(int width, int height, int x0, int y0, int x1, int y1, int fold)
{
    // The fold is given in columns of the whole image, so x0 is taken off to place it on the
    // paper. With x0 150, x1 1650 and a fold at 900 the paper is 1500 wide and the fold is at 750:
    // print runs from 80 to 660 and from 840 to 1420, leaving a blank gutter of 180 columns around
    // the fold.
    const vips::VImage paper = drawnScan(x1 - x0, y1 - y0, {{80, fold - x0 - 90}, {fold - x0 + 90, x1 - x0 - 80}});
    return vips::VImage::black(width, height).new_from_image({20}).cast(VIPS_FORMAT_UCHAR).insert(paper, x0, y0);
}

// Every page written says in the report which part of the image as shown it holds, cropped or
// not, and the page file is that size, holding those pixels: also for a photo shown turned by
// its EXIF orientation. The book holds the pages as written.
TEST(Cli, EveryPageReportsItsCropAndIsThatPartOfTheImageAsShown)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    // Stored lying on its side, shown upright by its EXIF orientation (6: turn a quarter clockwise)
    // as the 2200 x 1500 spread on the table.
    vips::VImage stored = onTable(2200, 1500, 230, 140, 1990, 1370, 1110).rot(VIPS_ANGLE_D270).copy();
    // The turn by 270 degrees made the 2200 x 1500 drawing 1500 x 2200 as stored; the quarter turn
    // asked for here completes the circle, so it is shown as it was drawn. Crops given in stored
    // coordinates would not fit the checks below.
    stored.set("orientation", 6);
    stored.write_to_file((book / "turned.jpg[Q=95]").c_str());
    save(onTable(1800, 1300, 150, 120, 1650, 1180, 900), book / "spread.png");
    save(onTable(900, 1200, 100, 90, 800, 1100, 450), book / "narrow.png");

    for (const bool crop : {false, true}) {
        SCOPED_TRACE(crop ? "--crop" : "without --crop");
        std::vector<std::string> args{"--json", "-fpng", "--book", "cbz", book.string()};
        if (crop)
            args.insert(args.begin(), "--crop");
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = jsonLines(run.out);
        // Three inputs and the run.
        ASSERT_EQ(lines.size(), 4u) << run.out;
        std::vector<std::string> pages;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& line = lines[i];
            SCOPED_TRACE(line["path"].get<std::string>());
            // The input is turned as its EXIF orientation says, because the crops are in
            // coordinates of the image as shown. copy_memory keeps the decoded pixels, so the
            // crops taken for each page read them from memory.
            const vips::VImage input =
                vips::VImage::new_from_file(line["path"].get<std::string>().c_str()).autorot().copy_memory();
            EXPECT_EQ(line.contains("cropped"), crop);
            for (const auto& result : line["results"]) {
                ASSERT_TRUE(result.contains("crop")) << result;
                const auto& c = result["crop"];
                const int x = c["x"], y = c["y"], w = c["width"], h = c["height"];
                // The crop has to lie inside the image before it is used: libvips throws when
                // asked for an area that reaches outside.
                ASSERT_GE(x, 0);
                ASSERT_GE(y, 0);
                ASSERT_LE(x + w, input.width());
                ASSERT_LE(y + h, input.height());
                const auto page = load(result["path"].get<std::string>());
                ASSERT_EQ(page.width(), w);
                ASSERT_EQ(page.height(), h);
                // Decoded by libvips here and by korvane-cli there: the same libjpeg, the same pixels.
                EXPECT_LE(maxDifference(page.extract_band(0), input.extract_band(0).crop(x, y, w, h)), 1);
                // Cropped, a page keeps no more than 2 % of the width of the table beyond its paper.
                if (crop) {
                    EXPECT_EQ(line["cropped"], true);
                    // For narrow.png, kept as one page, the paper is 700 x 1010, or 707000 of
                    // 1080000 pixels, under the limit of 810000; the whole image would be over it.
                    EXPECT_LT(w * h, input.width() * input.height() * 3 / 4) << "no crop";
                } else {
                    // A cut divides the width only, so an uncropped page is as high as its image.
                    EXPECT_EQ(h, input.height());
                }
                pages.push_back(result["path"]);
            }
        }
        // The book's pages, in the CBZ as written: the same size as each file.
        const std::string cbz = lines[3]["book"]["path"];
        // Python opens the finished CBZ as a plain ZIP, independently of korvane-cli, and prints
        // the width and height of each image in it on a line.
        const auto listed = runProgram(dir, {"/usr/bin/python3", "-c",
                                             "import sys, zipfile, io\n"
                                             "from PIL import Image\n"
                                             "z = zipfile.ZipFile(sys.argv[1])\n"
                                             "for n in sorted(z.namelist()):\n"
                                             "    if n.endswith(('.png', '.jpg')):\n"
                                             "        print(*Image.open(io.BytesIO(z.read(n))).size)\n",
                                             cbz});
        ASSERT_EQ(listed.status, 0) << listed.err;
        // Multisets count equal sizes separately, so a page left out of the book or put in twice
        // is noticed even when others have the same size. The order of the pages is not compared.
        std::multiset<std::string> inBook, written;
        for (std::size_t start = 0, end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1)
            inBook.insert(listed.out.substr(start, end - start));
        for (const auto& page : pages) {
            const auto image = load(page);
            // Width, a space, height: the form in which Python prints each size.
            written.insert(std::to_string(image.width()) + " " + std::to_string(image.height()));
        }
        EXPECT_EQ(inBook, written);
    }
}

// A line of the cuts file crops its image's pages to their paper, or leaves them uncropped,
// whatever --crop says; so does the "cropped" of an edited report; any other word refuses it.
TEST(Cli, ACutsFileLineSaysWhetherItsPagesAreCropped)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    // The paper covers rows 120 to 1180 of 1300, so there is table above and below it for a crop
    // to remove.
    save(onTable(1800, 1300, 150, 120, 1650, 1180, 900), book / "spread.png");
    const std::string report =
        R"({"type":"input","path":")" + (book / "spread.png").string() +
        R"(","status":"converted","cut":{"column":900,"width":1800,"place":"gutter","confidence":1},"cropped":false})";
    // The fields of a line are separated by tabs: the image, a column or "split", and then
    // possibly the word about cropping, in which capitals do not matter. Without the word the
    // run's own --crop decides. The edited report says false and is run with --crop, so it shows
    // that the line wins.
    const struct {
        const char* what;
        bool cropOption;
        std::string line;
        std::optional<bool> cropped; // nullopt: refused
    } cases[] = {
        {"crop without --crop", false, "spread.png\t900\tcrop\n", true},
        {"uncropped with --crop", true, "spread.png\tsplit\tUncropped\n", false},
        {"as the run without a word", true, "spread.png\t900\n", true},
        {"a report's cropped", true, report + "\n", false},
        {"another word", true, "spread.png\t900\ttrimmed\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, so the run reads this case's line alone.
        writeBytes(dir / "cuts.txt", c.line);
        std::vector<std::string> args{"--json", "-fpng", "--cuts", (dir / "cuts.txt").string(), book.string()};
        if (c.cropOption)
            args.insert(args.begin(), "--crop");
        const auto run = runCli(dir, args);
        const auto lines = jsonLines(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        const auto& line = lines[0];
        if (!c.cropped) {
            // An unknown word fails the image it stands for, with status 1 and a reason in the
            // report; it is not treated as a usage error of the whole command.
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(line["status"], "failed");
            EXPECT_NE(line["reason"].get<std::string>().find("crop or uncropped"), std::string::npos) << line;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(line["cropped"], *c.cropped) << line;
        // The paper is 1060 rows high, so a cropped page falls short of 1300 and an uncropped one
        // does not. This checks the pages themselves, not just the "cropped" field.
        for (const auto& result : line["results"])
            EXPECT_EQ(result["crop"]["height"].get<int>() < 1300, *c.cropped) << result;
    }
}

} // namespace
