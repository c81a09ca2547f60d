#include "imaging/image_source.h"

#include <atomic>
#include <cmath>
#include <string_view>
#include <utility>

namespace imaging {

namespace {

void silenceLibraryWarnings(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libvips passes some decoders' reasons on as warnings only, libpng's above all (its error
// text is "libpng read error", or nothing for a bad header): the last one is kept as the
// reason of a call that fails without one of its own.
std::mutex g_warningLock;
std::string g_lastWarning;

void keepLastWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    // libvips follows a decoder's failure with a warning of its own that names only the tile.
    const std::string_view text = message ? message : "";
    if (text.substr(0, 13) == "error in tile")
        return;
    std::lock_guard lock(g_warningLock);
    g_lastWarning = text;
}

std::string takeLastWarning()
{
    std::lock_guard lock(g_warningLock);
    return std::exchange(g_lastWarning, std::string());
}

const char* g_programName = "korvane";

} // namespace

InputLock g_vipsInputLock;

void InputLock::lock_shared()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_alone && m_waitingAlone == 0; });
    ++m_readers;
}

void InputLock::unlock_shared()
{
    {
        std::lock_guard lock(m_mutex);
        --m_readers;
    }
    m_changed.notify_all();
}

void InputLock::lock()
{
    std::unique_lock lock(m_mutex);
    ++m_waitingAlone;
    m_changed.wait(lock, [&] { return !m_alone && m_readers == 0; });
    --m_waitingAlone;
    m_alone = true;
}

void InputLock::unlock()
{
    {
        std::lock_guard lock(m_mutex);
        m_alone = false;
    }
    m_changed.notify_all();
}

void setProgramName(const char* programName)
{
    g_programName = programName;
}

// libvips is started the first time it is needed: a run of JPEG pages cut from their
// compressed data needs none of it, and starting it (its modules above all) costs a tenth of
// a second.
std::optional<Failure> startVips()
{
    // What libvips maps to start, its modules and their libraries above all, and a thread of
    // its own; measured on Debian 12 at about 100 MiB.
    constexpr std::int64_t kStartAddressSpace = std::int64_t{160} << 20;
    static std::atomic<bool> started{false};
    if (!started && addressSpaceLeft() < kStartAddressSpace)
        return notEnoughMemory("the image library needs about " + megabytes(kStartAddressSpace) +
                               " of address space to start; the process may map " +
                               megabytes(addressSpaceLeft()) + " more");
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT(g_programName))
            vips_error_exit("cannot start libvips");
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        // Decoder warnings (a damaged file) come back as failures with their reason instead,
        // and warnings of the libraries below (GLib about an absurd PNG resolution, say) are no
        // business of the person reading one line per input.
        g_log_set_default_handler(silenceLibraryWarnings, nullptr);
        g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, keepLastWarning, nullptr);
        started = true;
    });
    return std::nullopt;
}

void clearErrorText()
{
    vips_error_clear();
    takeLastWarning();
}

std::string takeErrorText(const VError& error)
{
    std::string text = error.what();
    vips_error_clear();
    const std::string warning = takeLastWarning();
    // libheif's own reason for refusing a size comes after the seek that failed because of it.
    if (const auto limit = text.find("Security limit exceeded"); limit != std::string::npos)
        return text.substr(limit, text.find('\n', limit) - limit);
    // The first line says what went wrong; later lines repeat it from the calling operations.
    text = text.substr(0, text.find('\n'));
    // Drop a leading "VipsJpeg: " style domain; the person reading it did not call libvips.
    if (const auto colon = text.find(": "); colon != std::string::npos && colon < 24 &&
                                             text.find(' ') > colon)
        text.erase(0, colon + 2);
    // libvips's own words when a decoder told it nothing: the decoder's warning says more.
    const bool saysNothing = text.empty() || text == "libpng read error" || text.rfind("error in tile", 0) == 0;
    if (saysNothing && !warning.empty())
        text = warning;
    return text.empty() ? "the decoder gave no reason" : text;
}

Failure damaged(const std::string& reason)
{
    // The file is sound when it is memory that ran out.
    if (isMemoryReason(reason))
        return notEnoughMemory(reason);
    return {FailureKind::Damaged, "damaged image (" + reason + ")"};
}

Failure cannotHold(const VError& error)
{
    return notEnoughMemory("cannot hold the decoded image: " + takeErrorText(error));
}

std::string megabytes(std::int64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

namespace {

VipsInterpretation interpretationFor(int bands)
{
    return bands == 1 ? VIPS_INTERPRETATION_B_W
                      : bands == 4 ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB;
}

} // namespace

VImage memoryImage(int width, int height, int bands)
{
    return memoryImage(width, height, bands, VIPS_FORMAT_UCHAR, interpretationFor(bands));
}

VImage memoryImage(int width, int height, int bands, VipsBandFormat format,
                   VipsInterpretation interpretation)
{
    VipsImage* raw = vips_image_new_memory();
    vips_image_init_fields(raw, width, height, bands, format, VIPS_CODING_NONE, interpretation,
                           1.0, 1.0);
    VImage image(raw);
    if (vips_image_write_prepare(raw) != 0)
        throw VError();
    return image;
}

unsigned char* pixelAddress(const VImage& image, int x, int y)
{
    return reinterpret_cast<unsigned char*>(VIPS_IMAGE_ADDR(image.get_image(), x, y));
}

int linePitch(const VImage& image)
{
    return static_cast<int>(VIPS_IMAGE_SIZEOF_LINE(image.get_image()));
}

void setBlob(VImage& image, const char* field, const std::string& bytes)
{
    if (bytes.empty())
        image.remove(field);
    else
        vips_image_set_blob_copy(image.get_image(), field, bytes.data(), bytes.size());
}

} // namespace imaging
