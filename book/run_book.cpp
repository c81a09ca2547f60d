/*
 * Names a run's book, gathers its pages and has them written as one PDF or CBZ file. The report is
 * both input and result: its outcomes give the pages and their order, and its book field receives
 * the path, the size or the reason for failure. Pages are removed only at the very end, after the
 * writer has reported success.
 */
#include "book/run_book.h"

#include "book/book.h"

#include <algorithm>

namespace book {
namespace {

// File names may take 255 bytes; the extension needs 4. A cut never splits a UTF-8 character.
std::string fitFileName(std::string name)
{
    constexpr std::size_t kLongest = 251;
    if (name.size() <= kLongest)
        return name;
    // name[end] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so it moves back to the lead byte, which is dropped too: a three-byte
    // character at bytes 250 to 252 leaves a name of 250 bytes.
    std::size_t end = kLongest;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    name.resize(end);
    return name;
}

} // namespace

std::string bookName(const batch::InputList& inputs)
{
    std::string name;
    if (inputs.folder)
        name = inputs.sourceFolder.filename().string();
    else if (!inputs.inputs.empty())
        name = batch::stemOf(inputs.inputs.front().filename().string());
    // A name that starts with a dot would hide the book.
    name.erase(0, name.find_first_not_of('.'));
    // A name made of dots alone is empty by now, as erasing up to npos removes it whole.
    if (name.empty() || name == "/")
        name = "book";
    return fitFileName(name);
}

std::vector<std::filesystem::path> pagesInReadingOrder(const batch::RunReport& report)
{
    std::vector<std::filesystem::path> pages;
    for (const auto& outcome : report.outcomes) {
        if (outcome.status != batch::Status::Converted)
            continue;
        // The right half is written first: it is page "a" of a left-opening book only.
        if (outcome.cut && outcome.written.size() == 2 && outcome.binding == batch::Binding::Right)
            pages.insert(pages.end(), outcome.written.rbegin(), outcome.written.rend());
        else
            pages.insert(pages.end(), outcome.written.begin(), outcome.written.end());
    }
    return pages;
}

void makeBook(batch::RunReport& report, const batch::InputList& inputs, const batch::ConversionOptions& options,
              std::stop_token stop)
{
    if (options.Book == batch::BookFormat::None || report.outputFolder.path.empty())
        return;
    // Replaces the outcome of an earlier book, so that nothing of it carries over into this
    // attempt.
    batch::BookOutcome& outcome = report.book.emplace();
    const std::string name = bookName(inputs);
    outcome.path = report.outputFolder.path / (name + (options.Book == batch::BookFormat::Pdf ? ".pdf" : ".cbz"));
    // Cancelled inputs count as a stop even when the token given here is not set, as with the
    // default one.
    const bool stopped = stop.stop_requested() || report.count(batch::Status::Cancelled) > 0;
    if (stopped) {
        outcome.failure = "not made: the run was stopped";
        return;
    }
    BookPages book;
    book.title = name;
    book.direction = options.OpenType == batch::Binding::Left ? Direction::RightToLeft : Direction::LeftToRight;
    book.pages = pagesInReadingOrder(report);
    if (book.pages.empty()) {
        outcome.failure = "not made: the run gave no pages";
        return;
    }
    const auto first = std::find_if(report.outcomes.begin(), report.outcomes.end(),
                                    [](const auto& o) { return o.status == batch::Status::Converted; });
    // Pages come only from converted outcomes, so with a page in the list the search has found one
    // and first can be read.
    book.firstPageAlone = first->written.size() == 1;

    const BookResult written = options.Book == batch::BookFormat::Pdf ? writePdf(book, outcome.path, stop)
                                                                      : writeCbz(book, outcome.path, stop);
    if (written.failure) {
        outcome.failure = *written.failure == "stopped" ? "not made: the run was stopped" : *written.failure;
        return;
    }
    outcome.pages = book.pages.size();
    outcome.bytes = written.bytes;
    if (options.BookOnly) {
        for (const auto& page : book.pages) {
            std::error_code ignored;
            std::filesystem::remove(page, ignored);
        }
        // recutRun reads this flag to refuse new cuts.
        outcome.pagesRemoved = true;
    }
}

} // namespace book
