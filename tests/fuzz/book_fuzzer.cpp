// A page file going into a PDF and a CBZ book under libFuzzer, with a title and a reading
// direction taken from the input. For the PDF, what its writer takes of the page
// (imaging::readPageImage with the data): the streams a PDF reader decodes. (qpdf's headers do
// not compile with clang 14 against libstdc++ 12 in C++20, so the PDF's assembly through qpdf is
// left to the tests.) Besides crashes and the sanitizers' findings, it stops on a page whose
// streams do not hold it (a JPEG page's stream other than the file; samples or alpha decoded and
// deflated afresh that do not inflate to the page's size), and on a CBZ reported made whose
// page entry is not the file byte for byte, or whose ComicInfo.xml holds a character XML 1.0
// does not allow.

#include "book/book.h"
#include "imaging/image_library.h"
#include "imaging/page_image.h"

#include <zip.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "book_fuzzer: %s\n", what.c_str());
    std::abort();
}

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = [] {
        const auto made = std::filesystem::temp_directory_path() / ("korvane-book-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    return path;
}

// The zlib stream inflated, or empty with `ok` false when it is not one whole.
std::string inflated(const std::string& stream, bool& ok)
{
    std::string out;
    z_stream z{};
    ok = inflateInit(&z) == Z_OK;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = uInt(stream.size());
    int status = Z_OK;
    char buffer[65536];
    while (ok && status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (out.size() > (std::size_t(1) << 28))
            break;
    }
    ok = ok && status == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

void checkPdfStreams(const imaging::PageImage& image, const std::string& file)
{
    using Encoding = imaging::PageImage::Encoding;
    if (image.width < 1 || image.height < 1)
        fail("a page of " + std::to_string(image.width) + " x " + std::to_string(image.height));
    if (image.encoding == Encoding::Jpeg) {
        if (image.data != file)
            fail("a JPEG page whose stream is not the file");
        return;
    }
    // A PNG's own compressed rows are taken as they are (the writer takes the pages the program
    // wrote): whatever the PNG holds, the PDF holds. Samples decoded are deflated afresh.
    bool ok = false;
    const std::size_t rowBytes = (std::size_t(image.width) * image.colours * image.bitsPerComponent + 7) / 8;
    if (image.encoding == Encoding::Deflated &&
        (inflated(image.data, ok).size() != rowBytes * image.height || !ok))
        fail("deflated samples of another size than the page");
    if (image.hasAlpha) {
        const std::string alpha = inflated(image.alpha, ok);
        if (!ok || alpha.size() != (std::size_t(image.width) * image.bitsPerComponent + 7) / 8 * image.height)
            fail("an alpha stream of another size than the page");
    }
}

// Whether text, UTF-8, holds only characters XML 1.0 allows.
bool xmlCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        if (i + length > text.size())
            return false;
        char32_t c = length == 1 ? byte : byte & (0x3F >> (length - 1));
        for (int j = 1; j < length; ++j)
            c = c << 6 | (static_cast<unsigned char>(text[i + j]) & 0x3F);
        if (!(c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
              (c >= 0x10000 && c <= 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

std::string entry(zip_t* zip, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0)
        fail("a CBZ entry without its size");
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (!file || zip_fread(file, bytes.data(), stat.size) != zip_int64_t(stat.size))
        fail("a CBZ entry that cannot be read");
    zip_fclose(file);
    return bytes;
}

void checkCbz(const std::filesystem::path& path, const std::string& page)
{
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        fail("a CBZ libzip cannot open, error " + std::to_string(error));
    if (zip_get_num_entries(zip, 0) != 2)
        fail("a CBZ of another number of entries than a page and its ComicInfo.xml");
    if (entry(zip, 0) != page)
        fail("a CBZ whose page is not the file byte for byte");
    if (!xmlCharacters(entry(zip, 1)))
        fail("a ComicInfo.xml with characters XML does not allow");
    zip_close(zip);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool started = [] {
        imaging::initialise("korvane-fuzz");
        return true;
    }();
    (void)started;
    if (size < 1)
        return 0;
    // The first byte: the reading direction, a cover alone, and the title's length, which the
    // title's bytes follow; the rest is the page file.
    const std::uint8_t knobs = data[0];
    const std::size_t titleLength = std::min<std::size_t>(knobs >> 2, size - 1);
    const std::string title(reinterpret_cast<const char*>(data + 1), titleLength);
    const std::string page(reinterpret_cast<const char*>(data + 1 + titleLength), size - 1 - titleLength);
    const bool png = page.rfind("\x89PNG", 0) == 0;
    const auto pagePath = folder() / (png ? "page.png" : "page.jpg");
    std::ofstream(pagePath, std::ios::binary | std::ios::trunc).write(page.data(), std::streamsize(page.size()));
    const book::BookPages pages{title, knobs & 1 ? book::Direction::RightToLeft : book::Direction::LeftToRight,
                                bool(knobs & 2), {pagePath}};

    if (const imaging::PageImageResult read = imaging::readPageImage(pagePath, true); read.page)
        checkPdfStreams(*read.page, page);
    if (const book::BookResult cbz = book::writeCbz(pages, folder() / "book.cbz"); !cbz.failure)
        checkCbz(folder() / "book.cbz", page);
    std::filesystem::remove(pagePath);
    return 0;
}
