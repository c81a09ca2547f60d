/*
 * Runs a program as a child process and collects its exit status, peak memory and output.
 * startProgram returns while the child is still running; waitForProgram waits for it, reads its
 * output files and deletes them. Both use cli.out and cli.err in the given folder, so programs
 * running at the same time need a folder each.
 */
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace testing_images {

pid_t startProgram(const TempDir& dir, std::vector<std::string> args, std::optional<std::string> stdoutPath)
{
    std::vector<char*> argv;
    // The pointers lead into args, which is this function's own copy and outlives the spawn.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath)
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (stdoutPath->empty())
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath->c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // args[0] is taken as a path; posix_spawn does not search PATH. On failure pid has no defined
    // value, hence the -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Finished waitForProgram(const TempDir& dir, pid_t pid)
{
    Finished finished;
    int status = 0;
    rusage usage{};
    // The check on pid matters: wait4 given -1 would wait for any child at all.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        // An exit with 3 gives 3; a child ended by SIGKILL gives -9.
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        finished.peakKiB = usage.ru_maxrss;
    }
    const auto outPath = dir / "cli.out";
    const auto errPath = dir / "cli.err";
    // When standard output went elsewhere there is no cli.out: readBytes then gives an empty
    // string, and remove does not mind a missing file.
    finished.out = readBytes(outPath);
    finished.err = readBytes(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return finished;
}

} // namespace testing_images
