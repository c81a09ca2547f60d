// korvane-cli --cuts and --contact-sheet, run as the real binary.

#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_images;

Finished runCli(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), KORVANE_CLI);
    return waitForProgram(dir, startProgram(dir, std::move(args)));
}

// What became of one input: the left page's width, or the whole image's, or nothing.
struct Pages {
    std::optional<int> leftWidth;  // set when split
    std::optional<int> wholeWidth; // set when kept whole
    bool operator==(const Pages&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pages& pages)
{
    if (pages.leftWidth)
        return out << "split, left page " << *pages.leftWidth;
    if (pages.wholeWidth)
        return out << "whole, " << *pages.wholeWidth;
    return out << "no pages";
}

// The pages of "NAME.png" in the folder (right binding: page "a" is the left page); the left
// page is also checked to hold the image's first columns exactly.
Pages pagesOf(const std::filesystem::path& out, const std::string& stem)
{
    Pages pages;
    if (std::filesystem::exists(out / (stem + "a.png"))) {
        const auto left = load(out / (stem + "a.png"));
        const auto right = load(out / (stem + "b.png"));
        EXPECT_EQ(columnAt(left, left.width() - 1, 0), left.width() - 1);
        EXPECT_EQ(columnAt(right, 0, 0), left.width());
        pages.leftWidth = left.width();
    } else if (std::filesystem::exists(out / (stem + ".png"))) {
        pages.wholeWidth = load(out / (stem + ".png")).width();
    }
    return pages;
}

const Pages split1200{1200, std::nullopt};

TEST(CliCuts, EachLineDecidesItsInputAndAWrongOneIsNamedWithItsLine)
{
    const struct {
        const char* what;
        std::string lines; // "{dir}" stands for the folder of the inputs, "{top}" for the one above
        Pages a;
        Pages b = split1200; // never named: the options decide
        int status = 0;
        std::vector<std::string> said; // on standard error
    } cases[] = {
        {"a column", "a.png\t1000\n", {1000, {}}},
        {"whole and split", "a.png\twhole\nb.png\tSPLIT\n", {{}, 2400}},
        {"a path, comments and blank lines", "# cuts of the book\n\n  # indented\n{dir}/a.png\t800   # gutter\n",
         {800, {}}},
        {"a path not in its plainest form", "{dir}/../in/./a.png\t900\n", {900, {}}},
        {"a byte order mark", "\xEF\xBB\xBF" "a.png\t1000\n", {1000, {}}},
        {"Windows line ends", "a.png\t700\r\nb.png\twhole\r\n", {700, {}}, {{}, 2400}},
        {"report lines",
         R"({"type":"input","path":"{dir}/a.png","status":"converted","cut":{"column":1500,"width":2400,"place":"middle","confidence":0}})"
         "\n"
         R"({"type":"input","path":"{dir}/b.png","status":"converted","single_page":true})"
         "\n"
         R"({"type":"run","source":"{dir}","exit_status":0})"
         "\n",
         {1500, {}}, {{}, 2400}},
        {"no tab", "a.png 1200\n", {}, split1200, 1, {"{dir}/a.png: {top}/cuts.txt:1: no tab between the name and the cut"}},
        {"not a number", "a.png\t12x\n", {}, split1200, 1,
         {"cuts.txt:1: the cut must be a column in pixels, whole or split, not \"12x\""}},
        {"no cut", "b.png\twhole\na.png\t\n", {}, {{}, 2400}, 1, {"cuts.txt:2: no cut after the tab"}},
        {"a column at the right edge", "a.png\t2400\n", {}, split1200, 1,
         {"the cut given at column 2400 is outside the image, which is 2400 pixels wide"}},
        {"a column of 0", "a.png\t0\n", {}, split1200, 1, {"the cut given at column 0 is outside the image"}},
        {"a negative column", "a.png\t-3\n", {}, split1200, 1, {"the cut given at column -3 is outside the image"}},
        {"a name not an input", "a.png\t1000\nc.png\t5\n", {1000, {}}, split1200, 1,
         {"cuts.txt:2: c.png is not an input of this command"}},
        {"an input named twice", "a.png\t1000\nb.png\twhole\n{dir}/a.png\t1100\n", {}, {{}, 2400}, 1,
         {"{dir}/a.png: {top}/cuts.txt:3: names it again (first on line 1)"}},
        {"not JSON", "{\"type\": \"input\", \"path\": \n", split1200, split1200, 1,
         {"cuts.txt:1: not a JSON object of the --json report"}},
        {"no name", "\t1000\n", split1200, split1200, 1, {"cuts.txt:1: no name before the tab"}},
        {"split asked of a one-pixel-wide image", "thin.png\tsplit\n", split1200, split1200, 1,
         {"{dir}/thin.png: {top}/cuts.txt:1: split was asked, but the image is 1 pixel wide, with no two pages to cut"}},
        {"a column asked of a one-pixel-wide image", "thin.png\t1\n", split1200, split1200, 1,
         {"{dir}/thin.png: {top}/cuts.txt:1: the cut given at column 1 cannot be made: the image is 1 pixel wide"}},
        // A report line whose values have the wrong type refuses its input, as a wrong column does.
        {"a report's cut as an array", R"({"type":"input","path":"{dir}/a.png","cut":[1000]})" "\n", {}, split1200, 1,
         {"{dir}/a.png: {top}/cuts.txt:1: the cut must be an object with its column, not an array"}},
        {"a report's single_page as a string", R"({"type":"input","path":"{dir}/a.png","single_page":"true"})" "\n",
         {}, split1200, 1, {"{top}/cuts.txt:1: single_page must be true or false, not the string \"true\""}},
        {"a report's cut without its column", R"({"type":"input","path":"{dir}/a.png","cut":{"place":"gutter"}})" "\n",
         {}, split1200, 1, {"{top}/cuts.txt:1: the cut has no column"}},
        {"a report's column as a string", R"({"type":"input","path":"{dir}/a.png","cut":{"column":"900"}})" "\n",
         {}, split1200, 1, {"cuts.txt:1: the cut's column is not a whole number of pixels"}},
        {"a report's path_hex as a number", R"({"type":"input","path":"{dir}/a.png","path_hex":12,"cut":{"column":900}})" "\n",
         split1200, split1200, 1, {"cuts.txt:1: path_hex must be a string of hexadecimal digits, not the number 12"}},
        // A line of megabytes is quoted by its beginning and its length (every case's standard
        // error is checked to be short).
        {"a cut of 10 MB", "a.png\tx" + std::string(10 << 20, '7') + "\n", {}, split1200, 1,
         {"cuts.txt:1: the cut must be a column in pixels, whole or split, not \"x7777",
          "... (10485761 bytes)\""}},
        {"a name of 10 MB", std::string(10 << 20, 'n') + "\t800\n", split1200, split1200, 1,
         {"cuts.txt:1: nnnn", "... (10485760 bytes) is not an input of this command"}},
        {"a JSON line of 10 MB", R"({"type":"input","path":")" + std::string(10 << 20, 'p') + "\n", split1200,
         split1200, 1, {"cuts.txt:1: not a JSON object of the --json report"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto in = dir / "in";
        std::filesystem::create_directory(in);
        save(positionImage(2400, 40), in / "a.png");
        save(positionImage(2400, 40), in / "b.png");
        save(positionImage(1, 40), in / "thin.png");
        const auto withFolder = [&](std::string text) {
            for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
                text.replace(at, 5, in.string());
            for (std::size_t at; (at = text.find("{top}")) != std::string::npos;)
                text.replace(at, 5, dir.path().string());
            return text;
        };
        writeBytes(dir / "cuts.txt", withFolder(c.lines));
        const auto run = runCli(dir, {"-f", "png", "--cuts", (dir / "cuts.txt").string(), in.string()});
        EXPECT_EQ(run.status, c.status) << run.err;
        const auto out = in / "Output0";
        EXPECT_EQ(pagesOf(out, "a"), c.a);
        EXPECT_EQ(pagesOf(out, "b"), c.b);
        for (const auto& line : c.said)
            EXPECT_NE(run.err.find(withFolder(line)), std::string::npos) << run.err.substr(0, 4096);
        EXPECT_LT(run.err.size(), 4096u);
    }
}

// The --json report, edited, decides the next run: the same columns in, the same columns out.
TEST(CliCuts, AnEditedReportIsACutsFile)
{
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    save(positionImage(2400, 40), in / "a.png");
    save(positionImage(2000, 40), in / "b.png");
    save(positionImage(1200, 1600), in / "c.png"); // kept whole as one page
    const auto first = runCli(dir, {"-f", "png", "--keep-single-pages", "--json", in.string()});
    ASSERT_EQ(first.status, 0) << first.err;

    std::string edited;
    std::istringstream lines(first.out);
    for (std::string line; std::getline(lines, line);) {
        auto object = nlohmann::json::parse(line);
        if (object["type"] == "input" && object["path"].get<std::string>().ends_with("/a.png"))
            object["cut"]["column"] = 1333;
        if (object["type"] == "input" && object["path"].get<std::string>().ends_with("/c.png")) {
            EXPECT_EQ(object["single_page"], true);
            object.erase("single_page");
            object["cut"] = {{"column", 400}};
        }
        edited += object.dump() + "\n";
    }
    writeBytes(dir / "cuts.jsonl", edited);
    const auto second = runCli(
        dir, {"-f", "png", "--keep-single-pages", "--json", "--cuts", (dir / "cuts.jsonl").string(), in.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    const auto out = in / "Output1";
    EXPECT_EQ(pagesOf(out, "a"), (Pages{1333, {}}));
    EXPECT_EQ(pagesOf(out, "b"), (Pages{1000, {}}));
    EXPECT_EQ(pagesOf(out, "c"), (Pages{400, {}}));
    std::istringstream report(second.out);
    std::string line;
    std::getline(report, line);
    EXPECT_EQ(nlohmann::json::parse(line)["cut"]["place"], "given");
}

TEST(CliCuts, TheOptionsAreCheckedBeforeAnythingIsConverted)
{
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--cuts", "@missing.txt", "@in"}, "missing.txt: No such file or directory"},
        {{"--mode", "resize", "--cuts", "@cuts.txt", "@in"}, "--cuts cuts spreads, so it takes --mode split"},
        {{"--contact-sheet", "@sheet.gif", "@in"}, "--contact-sheet takes a file name ending in .jpg, .jpeg or .png"},
        {{"--check", "--cuts", "@cuts.txt", "@in"}, "--check takes only folders, not --cuts"},
        {{"--cuts", "@in", "@in"}, "cannot read the cuts file @in: it is a folder"},
        {{"--cuts", "/dev/zero", "@in"}, "cannot read the cuts file /dev/zero: not a regular file or a pipe"},
        // Never waited for, nor replaced by the sheet's rename.
        {{"--contact-sheet", "@fifo.png", "@in"}, "the contact sheet @fifo.png is a FIFO, not a regular file; nothing was converted"},
        {{"--contact-sheet", "@in/sheet.jpg", "@in"}, "the contact sheet @in/sheet.jpg is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir dir;
        std::filesystem::create_directories(dir / "in" / "sheet.jpg");
        save(positionImage(2400, 40), dir / "in" / "a.png");
        writeBytes(dir / "cuts.txt", "a.png\t1000\n");
        ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
        std::vector<std::string> args;
        for (const auto& arg : c.args) // "@NAME" is NAME in the test's folder
            args.push_back(arg.starts_with('@') ? (dir / arg.substr(1)).string() : arg);
        const auto run = runCli(dir, args);
        EXPECT_EQ(run.status, 2);
        std::string said = c.said;
        for (std::size_t at; (at = said.find('@')) != std::string::npos;)
            said.replace(at, 1, dir.path().string() + "/");
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "in" / "Output0"));
        EXPECT_EQ(std::filesystem::status(dir / "fifo.png").type(), std::filesystem::file_type::fifo);
    }
}

// Whether the process has `path` open: it is then past any check of its arguments, with its stop
// signals taken by its own thread.
bool hasOpen(pid_t pid, const std::filesystem::path& path)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path)
            return true;
    }
    return false;
}

// A cuts file may be a pipe or a FIFO, as `--cuts <(grep ... report)` gives: it is read until its
// writer closes it, and while the command waits for its writer or its data a stop signal ends
// the command, with nothing converted.
TEST(CliCuts, AFifoIsWaitedForOnlyUntilAStopSignal)
{
    const struct {
        const char* what;
        bool writerOpen; // a writer has it open and writes nothing
        int signal;
    } cases[] = {
        {"no writer yet, Ctrl-C", false, SIGINT},
        {"no writer yet, SIGTERM", false, SIGTERM},
        {"a writer that writes nothing, SIGTERM", true, SIGTERM},
        {"a writer that writes nothing, the terminal closed", true, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        save(positionImage(2400, 40), dir / "in" / "a.png");
        const auto fifo = dir / "cuts.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t cli = startProgram(dir, {KORVANE_CLI, "--cuts", fifo.string(), (dir / "in").string()});
        ASSERT_GT(cli, 0);
        int writer = -1;
        while (!hasOpen(cli, fifo))
            usleep(2000);
        if (c.writerOpen)
            ASSERT_GE(writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
        kill(cli, c.signal);
        const auto run = waitForProgram(dir, cli);
        if (writer >= 0)
            ::close(writer);
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.err.find("korvane-cli: stopped; the cuts file " + fifo.string() +
                               " was not read whole, so nothing was converted\n"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "in" / "Output0"));
    }

    // Written and closed by its writer, a FIFO is a cuts file like any other.
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    save(positionImage(2400, 40), dir / "in" / "a.png");
    const auto fifo = dir / "cuts.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t cli = startProgram(dir, {KORVANE_CLI, "-f", "png", "--cuts", fifo.string(), (dir / "in").string()});
    ASSERT_GT(cli, 0);
    writeBytes(fifo, "a.png\t1000\n");
    const auto run = waitForProgram(dir, cli);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pagesOf(dir / "in" / "Output0", "a"), (Pages{1000, {}}));
}

// An input that failed made no cut: its report line has none, so that the report given back as
// a cuts file leaves it to the options, here to the gutter found once it is mended.
TEST(CliCuts, AFailedInputOfAReportIsLeftToTheOptions)
{
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    save(positionImage(2400, 40), in / "a.png");
    // Its header is whole, so it is cut before its pixels are found missing.
    save(drawnScan(2400, 1600, {{120, 1430}, {1570, 2280}}), dir / "mended.png"); // its gutter 1430 to 1570
    const std::string whole = readBytes(dir / "mended.png");
    writeBytes(in / "b.png", whole.substr(0, whole.size() / 3));
    const auto first = runCli(dir, {"-f", "png", "--json", in.string()});
    ASSERT_EQ(first.status, 1) << first.err;
    std::istringstream lines(first.out);
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    const auto failed = nlohmann::json::parse(line);
    ASSERT_EQ(failed["status"], "failed") << line;
    EXPECT_FALSE(failed.contains("cut")) << line;
    EXPECT_FALSE(failed.contains("single_page")) << line;
    writeBytes(dir / "report.jsonl", first.out);

    std::filesystem::copy_file(dir / "mended.png", in / "b.png", std::filesystem::copy_options::overwrite_existing);
    const auto second = runCli(
        dir, {"-f", "png", "--find-gutter", "--json", "--cuts", (dir / "report.jsonl").string(), in.string()});
    ASSERT_EQ(second.status, 0) << second.err;
    std::istringstream report(second.out);
    std::getline(report, line);
    EXPECT_EQ(nlohmann::json::parse(line)["cut"]["place"], "given") << line;
    std::getline(report, line);
    EXPECT_EQ(nlohmann::json::parse(line)["cut"]["place"], "gutter") << line;
    EXPECT_NEAR(nlohmann::json::parse(line)["cut"]["column"].get<int>(), 1500, 40) << line;
}

TEST(CliContactSheet, IsWrittenWhereAskedAndOnlyThere)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    save(positionImage(2400, 40), dir / "in" / "a.png");
    save(positionImage(1200, 1600), dir / "in" / "b.png");
    for (const std::string name : {"sheet.jpg", "sheet.PNG"}) {
        SCOPED_TRACE(name);
        const auto run =
            runCli(dir, {"--keep-single-pages", "--contact-sheet", (dir / name).string(), (dir / "in").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto sheet = load(dir / name);
        EXPECT_GT(sheet.width(), 400); // two pictures side by side
        EXPECT_EQ(readBytes(dir / name).substr(1, 3) == "PNG", name.ends_with("PNG"));
    }
    EXPECT_EQ(fileNames(dir / "in" / "Output0"), (std::vector<std::string>{"aa.jpg", "ab.jpg", "b.jpg"}));
    // A folder that cannot be written: the conversion stands, the sheet's failure is named, and
    // nothing is left of it.
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto run = runCli(dir, {"--contact-sheet", (dir / "locked/sheet.png").string(), (dir / "in").string()});
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write the contact sheet " + (dir / "locked/sheet.png").string()), std::string::npos) << run.err;
        EXPECT_TRUE(fileNames(dir / "locked").empty());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "in" / "Output2" / "aa.jpg"));

    // Nothing converted and nothing failed: no sheet, not even a blank one, and the command says
    // why with exit status 1.
    std::filesystem::create_directory(dir / "notes");
    writeBytes(dir / "notes" / "read me.txt", "not an image");
    const auto empty = runCli(dir, {"--contact-sheet", (dir / "empty.jpg").string(), (dir / "notes").string()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("korvane-cli: the contact sheet " + (dir / "empty.jpg").string() +
                             " was not drawn: no image was converted or failed\n"),
              std::string::npos)
        << empty.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.jpg"));

    // Never in place of a scan or a page of the command (Output3, then Output4, is its folder).
    for (const std::string name : {"in/a.png", "in/Output4/aa.jpg"}) {
        SCOPED_TRACE(name);
        const std::string scan = readBytes(dir / "in" / "a.png");
        const auto over = runCli(dir, {"--contact-sheet", (dir / name).string(), (dir / "in").string()});
        EXPECT_EQ(over.status, 1);
        EXPECT_NE(over.err.find("would replace " + (dir / name).string()), std::string::npos) << over.err;
        EXPECT_EQ(readBytes(dir / "in" / "a.png"), scan);
        EXPECT_EQ(load(dir / "in" / "Output3" / "aa.jpg").width(), 1200);
        if (name.starts_with("in/Output"))
            EXPECT_EQ(load(dir / name).width(), 1200);
    }
}

} // namespace
