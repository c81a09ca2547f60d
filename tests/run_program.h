#pragma once
// Programs the tests run as a user would: the real binary in a child process, its standard
// output and error written to files in the test's folder.

#include "test_images.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_images {

struct Finished {
    int status = -1;  // exit status, or minus the signal that ended it
    long peakKiB = 0; // the child's peak resident set: the kernel's VmHWM, as wait4 reports it
    std::string out;
    std::string err;
};

// Starts args[0] with args. Its standard output goes to a file of the test's when stdoutPath is
// not given, to another file such as /dev/full, or nowhere (closed) when stdoutPath is empty.
// -1 when it could not be started.
pid_t startProgram(const TempDir& dir, std::vector<std::string> args,
                   std::optional<std::string> stdoutPath = std::nullopt);

// Waits for a program startProgram started, and takes what it wrote.
Finished waitForProgram(const TempDir& dir, pid_t pid);

} // namespace testing_images
