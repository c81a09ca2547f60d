#include "imaging/image_source.h"

#include <malloc.h>

namespace imaging {

ImageHandle::ImageHandle() = default;
ImageHandle::ImageHandle(Failure failure) : m_failure(std::move(failure)) {}
ImageHandle::ImageHandle(std::unique_ptr<Image> image) : m_image(std::move(image)) {}
ImageHandle::ImageHandle(ImageHandle&&) noexcept = default;
ImageHandle& ImageHandle::operator=(ImageHandle&&) noexcept = default;
ImageHandle::~ImageHandle() = default;

void initialise(const char* programName, bool staysOpen)
{
    setProgramName(programName);
    // Decoders and the JPEG transform take and give back buffers of several megabytes for every
    // image. glibc would return them to the system each time and fault them in again for the
    // next image, which costs more than cutting a page does; they are kept for reuse instead.
    // (Above 32 MiB a block is still mapped on its own and returned when freed.)
    // Under an address-space limit (ulimit -v) every byte kept counts against it, and every
    // malloc arena beyond the first reserves 64 MiB of it: there large buffers go back at once
    // and all threads share one arena.
    if (addressSpaceLimited()) {
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        return;
    }
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    // Measured over five runs of 200 scans with a review each (bench/review/memory): with
    // glibc's default of eight arenas a core the window kept 45 MB more after five runs than
    // after one; with two it keeps the same, and runs no slower.
    if (staysOpen)
        mallopt(M_ARENA_MAX, 2);
}

void releaseMemory()
{
    malloc_trim(0);
}

void deleteImage(ImageHandle& image)
{
    image = ImageHandle();
}

} // namespace imaging
