// korvane-cli under pressure from outside the files: few descriptors, little memory, inputs
// made to take as much as they can. The real binary on real files.

#include "test_images.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace testing_images;

struct Finished {
    int status = -1;   // exit status, or -signal
    long peakKiB = 0;  // the child's peak resident set: the kernel's VmHWM, as wait4 reports it
    std::string out;
    std::string err;
};

// Runs korvane-cli with args through the shell, after `limits` (ulimit commands, say).
Finished runCli(const TempDir& dir, const std::string& limits, std::vector<std::string> args)
{
    std::vector<std::string> all{"/bin/sh", "-c", limits + "\nexec \"$0\" \"$@\"", KORVANE_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto outPath = dir / "cli.out";
    const auto errPath = dir / "cli.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Finished finished;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            finished.peakKiB = usage.ru_maxrss;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    finished.out = readBytes(outPath);
    finished.err = readBytes(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return finished;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// With too few descriptors for every worker, each input that cannot be opened or written says
// so with its own name and the system's reason, never another file's.
TEST(CliPressure, EachInputCarriesItsOwnReasonWhenDescriptorsRunOut)
{
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    for (int i = 10; i < 26; ++i)
        save(positionImage(1200, 40), in / ("p" + std::to_string(i) + ".png"));
    for (const char* limit : {"ulimit -n 6", "ulimit -n 7", "ulimit -n 9"}) {
        SCOPED_TRACE(limit);
        const Finished run = runCli(dir, limit, {"--jobs", "8", in.string()});
        ASSERT_GE(run.status, 0) << run.err;
        for (const auto& line : linesOf(run.err)) {
            // Only the lines about inputs; a summary of the run may follow them.
            if (line.rfind((in / "p").string(), 0) != 0)
                continue;
            SCOPED_TRACE(line);
            const std::string reason = line.substr(line.find(": "));
            EXPECT_EQ(reason.find(".png"), std::string::npos) << "another file's reason";
            EXPECT_NE(reason.find("Too many open files"), std::string::npos);
        }
        for (const auto& entry : std::filesystem::directory_iterator(in))
            if (entry.is_directory())
                std::filesystem::remove_all(entry.path());
    }
}

// Under a small address space (ulimit -v) the process does not crash: each input that cannot
// be held fails as "not enough memory", and the run goes on to the end.
TEST(CliPressure, InputsThatMemoryCannotHoldFailAndTheRunGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
#endif
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    save(positionImage(2400, 1600), in / "a.png");
    save(positionImage(1600, 1200), in / "b.gif");
    writeJpeg(positionImage(2400, 1600), in / "c.jpg", {});
    writeJpeg(positionImage(4000, 3000), in / "d.jpg", {.progressive = true});
    for (const char* limit : {"ulimit -v 150000", "ulimit -v 220000"}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(limit) + ", --jobs " + jobs);
            const Finished run = runCli(dir, limit, {"--jobs", jobs, in.string()});
            ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
            EXPECT_NE(run.out.find("Output"), std::string::npos) << "the run reached its end";
            for (const auto& line : linesOf(run.err)) {
                if (line.rfind(in.string(), 0) != 0 || line.find("Output") != std::string::npos)
                    continue;
                SCOPED_TRACE(line);
                EXPECT_NE(line.find(": not enough memory"), std::string::npos);
            }
            for (const auto& entry : std::filesystem::directory_iterator(in))
                if (entry.is_directory())
                    std::filesystem::remove_all(entry.path());
        }
    }
}

} // namespace
