/*
 * Measures how much more memory the process may map under its own resource limits, and words and
 * recognises failures to get memory. The limits are read afresh on each call, with no state kept
 * between calls. The largest 64-bit value stands for "no limit" throughout.
 */
#include "imaging/image_source.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

namespace imaging {

namespace {

// A limit that cannot be read counts as none. RLIM_INFINITY is tested before the cast, which would
// turn it into -1 on Linux.
std::int64_t softLimit(int resource)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(limit.rlim_cur);
}

} // namespace

bool addressSpaceLimited()
{
    return softLimit(RLIMIT_AS) != std::numeric_limits<std::int64_t>::max() ||
           softLimit(RLIMIT_DATA) != std::numeric_limits<std::int64_t>::max();
}

std::int64_t addressSpaceLeft()
{
    const std::int64_t asLimit = softLimit(RLIMIT_AS);
    const std::int64_t dataLimit = softLimit(RLIMIT_DATA);
    constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
    if (asLimit == unlimited && dataLimit == unlimited)
        return unlimited;
    // statm: the whole mapped size, then resident, shared, text, library, data and stack, in pages.
    long pages[7] = {};
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // A short read clears both counts used below, so the full limits count as left, as when
        // statm cannot be opened.
        if (std::fscanf(statm, "%ld %ld %ld %ld %ld %ld", &pages[0], &pages[1], &pages[2],
                        &pages[3], &pages[4], &pages[5]) != 6)
            pages[0] = pages[5] = 0;
        std::fclose(statm);
    }
    const std::int64_t page = ::sysconf(_SC_PAGESIZE);
    // The tighter limit wins: 4 GiB of address space with 1 GiB mapped leaves 3, 2 GiB of data
    // with 1 used leaves 1, so 1 GiB.
    const std::int64_t left = std::min(asLimit == unlimited ? unlimited : asLimit - pages[0] * page,
                                       dataLimit == unlimited ? unlimited : dataLimit - pages[5] * page);
    // Use can exceed a limit lowered later.
    return std::max<std::int64_t>(left, 0);
}

Failure notEnoughMemory(const std::string& reason)
{
    return {FailureKind::OutOfMemory, "not enough memory (" + reason + ")"};
}

// Case matters, hence the paired spellings; text from notEnoughMemory matches too.
bool isMemoryReason(const std::string& reason)
{
    // How libvips, GLib, libjpeg, libpng, libtiff, libheif and the system say that an
    // allocation or a thread's stack could not be had.
    for (const char* words : {"out of memory", "Out of memory", "Insufficient memory",
                              "insufficient memory", "Error creating thread", "Cannot allocate memory",
                              "Memory allocation", "memory allocation", "Not enough memory",
                              "not enough memory"})
        if (reason.find(words) != std::string::npos)
            return true;
    return false;
}

} // namespace imaging
