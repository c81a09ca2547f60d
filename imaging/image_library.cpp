#include "imaging/image_source.h"

#include <malloc.h>

namespace imaging {

ImageHandle::ImageHandle() = default;
ImageHandle::ImageHandle(Failure failure) : m_failure(std::move(failure)) {}
ImageHandle::ImageHandle(std::unique_ptr<Image> image) : m_image(std::move(image)) {}
ImageHandle::ImageHandle(ImageHandle&&) noexcept = default;
ImageHandle& ImageHandle::operator=(ImageHandle&&) noexcept = default;
ImageHandle::~ImageHandle() = default;

void initialise(const char* programName)
{
    setProgramName(programName);
    // Decoders and the JPEG transform take and give back buffers of several megabytes for every
    // image. glibc would return them to the system each time and fault them in again for the
    // next image, which costs more than cutting a page does; they are kept for reuse instead.
    // (Above 32 MiB a block is still mapped on its own and returned when freed.)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
}

void DeleteImage(ImageHandle& image)
{
    image = ImageHandle();
}

} // namespace imaging
