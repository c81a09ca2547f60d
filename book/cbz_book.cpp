#include "book/book.h"

#include "book/book_file.h"

#include <zip.h>

#include <ctime>
#include <memory>

namespace book {
namespace {

std::string xmlText(std::string_view text)
{
    std::string escaped;
    for (const char c : validUtf8(text)) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            // XML 1.0 has no place for control characters other than tab and line ends.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                escaped += "\xEF\xBF\xBD";
            else
                escaped += c;
        }
    }
    return escaped;
}

// The comic readers' description of the book (the ComicRack schema).
std::string comicInfo(const BookPages& book)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    xml += "  <Title>" + xmlText(book.title) + "</Title>\n";
    xml += "  <PageCount>" + std::to_string(book.pages.size()) + "</PageCount>\n";
    if (book.direction == Direction::RightToLeft)
        xml += "  <Manga>YesAndRightToLeft</Manga>\n";
    xml += "</ComicInfo>\n";
    return xml;
}

// "0001.jpg": numbers of one width, at least four digits, so that names sort in reading order.
std::string entryName(std::size_t index, std::size_t count, const std::filesystem::path& page)
{
    const std::size_t width = std::max<std::size_t>(4, std::to_string(count).size());
    std::string number = std::to_string(index + 1);
    number.insert(0, width - number.size(), '0');
    return number + page.extension().string();
}

// Every entry's date: 1 January 1980, 00:00, the first a ZIP entry can hold. The time of the
// files would make books of the same pages differ from run to run; and since a ZIP date is a
// local date of no time zone, libzip's, from the time given, is made in the local zone: so
// the time given is the one whose local date this is, and the bytes are the same in any zone.
time_t entryTime()
{
    std::tm date{};
    date.tm_year = 80;
    date.tm_mday = 1;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

// The same date and file attributes for every entry, whatever the page files' times and modes.
bool setEntryStamp(zip_t* zip, zip_int64_t entry)
{
    constexpr zip_uint32_t kRegularFile = 0100644;
    return zip_file_set_mtime(zip, zip_uint64_t(entry), entryTime(), 0) == 0 &&
           zip_file_set_external_attributes(zip, zip_uint64_t(entry), 0, ZIP_OPSYS_UNIX, kRegularFile << 16) == 0;
}

int cancelWhenStopped(zip_t*, void* stop)
{
    return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

std::string zipError(zip_t* zip)
{
    return zip_strerror(zip);
}

} // namespace

BookResult writeCbz(const BookPages& book, const std::filesystem::path& path, std::stop_token stop)
{
    if (book.pages.empty())
        return {"no pages to make a book of", 0};
    const std::string info = comicInfo(book);
    return writeBookFile(path, [&](const std::filesystem::path& temporary) -> std::optional<std::string> {
        int error = 0;
        zip_t* opened = zip_open(temporary.c_str(), ZIP_TRUNCATE, &error);
        if (!opened) {
            zip_error_t reason;
            zip_error_init_with_code(&reason, error);
            std::string why = std::string("cannot write the CBZ: ") + zip_error_strerror(&reason);
            zip_error_fini(&reason);
            return why;
        }
        // zip_discard leaves no file of libzip's own behind; the archive is written only by
        // zip_close, under a name of libzip's, then renamed to the temporary one.
        std::unique_ptr<zip_t, decltype(&zip_discard)> zip(opened, zip_discard);
        for (std::size_t i = 0; i < book.pages.size(); ++i) {
            if (stop.stop_requested())
                return "stopped";
            // libzip reads the pages only when it closes the archive, and then names none.
            std::error_code error;
            if (!std::filesystem::is_regular_file(book.pages[i], error))
                return book.pages[i].string() + ": " + (error ? error.message() : "not a file");
            zip_source_t* source = zip_source_file(zip.get(), book.pages[i].c_str(), 0, -1);
            if (!source)
                return book.pages[i].string() + ": " + zipError(zip.get());
            const zip_int64_t entry =
                zip_file_add(zip.get(), entryName(i, book.pages.size(), book.pages[i]).c_str(), source, ZIP_FL_ENC_UTF_8);
            if (entry < 0) {
                zip_source_free(source);
                return book.pages[i].string() + ": " + zipError(zip.get());
            }
            // The pages are compressed images already: stored, a reader takes them as they are.
            if (zip_set_file_compression(zip.get(), zip_uint64_t(entry), ZIP_CM_STORE, 0) != 0 ||
                !setEntryStamp(zip.get(), entry))
                return "cannot write the CBZ: " + zipError(zip.get());
        }
        zip_source_t* source = zip_source_buffer(zip.get(), info.data(), info.size(), 0);
        const zip_int64_t entry = source ? zip_file_add(zip.get(), "ComicInfo.xml", source, ZIP_FL_ENC_UTF_8) : -1;
        if (entry < 0) {
            if (source)
                zip_source_free(source);
            return "cannot write the CBZ: " + zipError(zip.get());
        }
        if (!setEntryStamp(zip.get(), entry))
            return "cannot write the CBZ: " + zipError(zip.get());
        zip_register_cancel_callback_with_state(zip.get(), cancelWhenStopped, nullptr, &stop);
        if (zip_close(zip.get()) != 0) {
            if (stop.stop_requested())
                return "stopped";
            return "cannot write the CBZ: " + zipError(zip.get());
        }
        zip.release();
        return std::nullopt;
    });
}

} // namespace book
