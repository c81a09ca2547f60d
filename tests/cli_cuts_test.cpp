// korvane-cli --cuts and --contact-sheet, run as the real binary.

#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto in = dir / "in";
        std::filesystem::create_directory(in);
        save(positionImage(2400, 40), in / "a.png");
        save(positionImage(2400, 40), in / "b.png");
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
            EXPECT_NE(run.err.find(withFolder(line)), std::string::npos) << run.err;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        save(positionImage(2400, 40), dir / "in" / "a.png");
        writeBytes(dir / "cuts.txt", "a.png\t1000\n");
        std::vector<std::string> args;
        for (const auto& arg : c.args) // "@NAME" is NAME in the test's folder
            args.push_back(arg.starts_with('@') ? (dir / arg.substr(1)).string() : arg);
        const auto run = runCli(dir, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "in" / "Output0"));
    }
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
