#pragma once
// One file per book: page files in, one PDF or CBZ out. Each writer takes the pages as they
// are, in the order given, and writes the book under a temporary name in the book's folder
// before renaming it into place, so that a book is there whole or not at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace book {

// The order in which a reader turns the pages.
enum class Direction {
    LeftToRight, // page a is the left half of a spread: read the left page first
    RightToLeft, // page a is the right half: the right page first (Japanese books bound on the right)
};

struct BookPages {
    std::string title; // the book's name, UTF-8 (bytes that are not are shown as U+FFFD)
    Direction direction = Direction::LeftToRight;
    // The first page stands alone, as a cover does, rather than facing the second page as the
    // two halves of the first spread do. Decides the PDF's two-page layout.
    bool firstPageAlone = false;
    std::vector<std::filesystem::path> pages; // JPEG or PNG files, in reading order
};

struct BookResult {
    std::optional<std::string> failure; // why no book was written; nothing of it is left then
    std::uintmax_t bytes = 0;           // the book's size, when written
};

// The resolution a page is given when its file states none.
inline constexpr double kDefaultDpi = 300;

// A PDF at `path` (any file there is replaced): one page for each page file, its size from the
// file's resolution (else kDefaultDpi), filled by the image. A JPEG page's stream is the file
// byte for byte (CMYK stored inverted is marked so); a PNG page's compressed rows are taken as
// they are where a PDF can read them, else its samples are deflated, alpha as a soft mask.
// The title goes into the document information; a right-to-left book asks viewers to read it
// so, and every book to show two pages at a time the way its spreads were printed. Stopped
// through `stop`, it leaves nothing and says so.
BookResult writePdf(const BookPages& book, const std::filesystem::path& path, std::stop_token stop = {});

// A CBZ at `path` (any file there is replaced): the page files stored uncompressed as
// 0001.jpg, 0002.png… in reading order, and a ComicInfo.xml with the title and the page count,
// and for a right-to-left book Manga set to YesAndRightToLeft. Stopped through `stop`, it
// leaves nothing and says so.
BookResult writeCbz(const BookPages& book, const std::filesystem::path& path, std::stop_token stop = {});

} // namespace book
