// korvane-cli as a user runs it: the real binary, real files.

#include "test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace testing_images;

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

pid_t startProgram(const TempDir& dir, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const auto outPath = dir / "cli.out";
    const auto errPath = dir / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t startCli(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), KORVANE_CLI);
    return startProgram(dir, std::move(args));
}

Finished waitForCli(const TempDir& dir, pid_t pid)
{
    const auto outPath = dir / "cli.out";
    const auto errPath = dir / "cli.err";
    Finished finished;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.out = readBytes(outPath);
    finished.err = readBytes(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return finished;
}

Finished runCli(const TempDir& dir, std::vector<std::string> args)
{
    return waitForCli(dir, startCli(dir, std::move(args)));
}

Finished runProgram(const TempDir& dir, std::vector<std::string> args)
{
    return waitForCli(dir, startProgram(dir, std::move(args)));
}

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
    EXPECT_EQ(columnAt(load(book / "Output0" / "p001a.png"), 0, 0), 1201);
}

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

TEST(Cli, JpegPagesAreCutFromTheScanUnlessReencodeIsAsked)
{
    TempDir dir;
    writeJpeg(positionImage(480, 64), dir / "p1.jpg", {});
    const auto input = jpegStructure(readBytes(dir / "p1.jpg"));
    for (const bool reencode : {false, true}) {
        SCOPED_TRACE(reencode ? "--reencode" : "default");
        std::vector<std::string> args{"--threshold", "100", (dir / "p1.jpg").string()};
        if (reencode)
            args.insert(args.begin(), "--reencode");
        const auto run = runCli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto folder = dir / (reencode ? "Output1" : "Output0");
        for (const char* name : {"p1a.jpg", "p1b.jpg"}) {
            SCOPED_TRACE(name);
            const auto page = jpegStructure(readBytes(folder / name));
            if (reencode) {
                EXPECT_TRUE(page.allTablesOne);
                EXPECT_EQ(page.sampling, (std::vector<std::pair<int, int>>(3, {1, 1})));
            } else {
                EXPECT_EQ(page.quantisationTables, input.quantisationTables);
                EXPECT_EQ(page.sampling, input.sampling);
            }
        }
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
    std::filesystem::permissions(locked, std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_write | std::filesystem::perms::others_exec);
    std::vector<std::string> args{locked.string()};
    if (::geteuid() == 0)
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KORVANE_CLI, locked.string()};
    const auto run = runProgram(dir, args);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("cannot list the folder " + locked.string() + ": Permission denied"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(locked / "Output0"));
}

TEST(Cli, ExitStatusTellsWhatHappened)
{
    TempDir dir;
    save(positionImage(1200, 20), dir / "good.png");
    writeBytes(dir / "huge.png", pngDeclaring(100000, 100000));
    writeBytes(dir / "file", "x");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errPart);
        const auto run = runCli(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
        if (c.status == 2)
            EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(runCli(dir, {"--version"}).status, 0);
    EXPECT_NE(runCli(dir, {"--help"}).out.find("usage: korvane-cli"), std::string::npos);
}

TEST(Cli, AStopSignalFinishesTheImagesInProgressAndLeavesNoPartialFile)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    const auto spread = positionImage(2400, 1700);
    for (int i = 0; i < 24; ++i)
        save(spread, book / ("p" + std::to_string(100 + i) + ".png"));

    // Ctrl-C, and the terminal being closed.
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t cli = startCli(dir, {"--format", "png", "--jobs", "2", book.string()});
        ASSERT_GT(cli, 0);
        const auto out = book / (signal == SIGINT ? "Output0" : "Output1");
        while (!std::filesystem::exists(out) || std::filesystem::is_empty(out))
            usleep(1000);
        kill(cli, signal);
        const auto run = waitForCli(dir, cli);

        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.err.find("stopped;"), std::string::npos) << run.err;
        const auto names = fileNames(out);
        EXPECT_LT(names.size(), 48u);
        EXPECT_EQ(names.size() % 2, 0u) << "both halves of every started spread";
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(name.find(".part"), std::string::npos);
            EXPECT_EQ(load(out / name).width(), 1200) << "a complete image";
        }
    }
}

TEST(Cli, EveryInputHasOneLineOnStandardError)
{
    TempDir dir;
    const auto book = dir / "book";
    std::filesystem::create_directory(book);
    save(positionImage(300, 20), book / "good.png");
    writeBytes(book / "two\nlines.png", "\x89PNG\r\n\x1A\n");
    ASSERT_EQ(::mkfifo((book / "pipe").c_str(), 0600), 0);
    const auto run = runCli(dir, {book.string()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE(run.err.find((book / "pipe").string() + ": not a regular file\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("two\\nlines.png: damaged image"), std::string::npos) << run.err;
}

} // namespace
