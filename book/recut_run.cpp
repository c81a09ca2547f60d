/*
 * Cuts chosen images of a finished run again and brings the run's record into line with the
 * result. The new outcomes are merged into the record's report before anything else, because
 * makeBook takes its page list from that report. The record is written last, so it also holds what
 * became of the book. When no image was made again, neither book nor record is touched.
 */
#include "book/recut_run.h"

#include "book/run_book.h"

#include <algorithm>
#include <system_error>

namespace book {
namespace {

// The run made a book, and it is still there to be replaced (a failed remake leaves the old one).
bool madeBook(const batch::RunReport& report)
{
    if (!report.book)
        return false;
    std::error_code error;
    return !report.book->failure || std::filesystem::exists(report.book->path, error);
}

batch::BookFormat formatOf(const std::filesystem::path& book)
{
    return book.extension() == ".cbz" ? batch::BookFormat::Cbz : batch::BookFormat::Pdf;
}

} // namespace

RecutRun recutRun(batch::RunRecord& record, const std::vector<batch::Recut>& requests, std::stop_token stop)
{
    RecutRun result;
    batch::RunReport& report = record.report;
    if (report.book && report.book->pagesRemoved) {
        for (const batch::Recut& request : requests) {
            batch::InputOutcome outcome = request.previous;
            outcome.status = batch::Status::Failed;
            outcome.reason = "only the book was kept, so there are no pages to cut again; run the book's scans again";
            result.outcomes.push_back(std::move(outcome));
        }
        return result;
    }
    const batch::RunNumbers numbers{batch::textToNumber(record.options.DivSize),
                                    batch::textToNumber(record.options.ScalePercent)};
    result.outcomes = batch::recut(report.outputFolder.path, record.options, numbers, requests, stop);

    bool remade = false;
    for (const batch::InputOutcome& outcome : result.outcomes) {
        if (outcome.status != batch::Status::Converted)
            continue;
        // A request that did not convert never gets here, so the record keeps the outcome it had
        // for that input.
        const auto listed = std::find_if(report.outcomes.begin(), report.outcomes.end(),
                                         [&](const batch::InputOutcome& o) { return o.input == outcome.input; });
        if (listed != report.outcomes.end()) {
            *listed = outcome;
            remade = true;
        }
    }
    if (remade && madeBook(report)) {
        batch::ConversionOptions options = record.options;
        options.Book = formatOf(report.book->path);
        // With it on, makeBook would delete the pages after writing the book, and a later re-cut
        // would find none.
        options.BookOnly = false;
        // bookName takes the last part of sourceFolder when folder is set: Vol.1.pdf has the stem
        // Vol.1, which comes back whole.
        batch::InputList named;
        named.folder = true;
        // The book keeps its name, and its title, which is that name.
        named.sourceFolder = report.book->path.stem();
        makeBook(report, named, options, stop);
        result.book = report.book;
    }
    if (remade)
        result.recordFailure = batch::writeRunRecord(record);
    return result;
}

} // namespace book
