/*
 * Cuts images of a finished run again, one request after another, and gives back what became of
 * each. A request is first checked against the disk, then its new pages are made in memory,
 * written in full as pending files and only at the end renamed into place. Until that renaming the
 * old pages are untouched, so a failure returns the previous outcome with a new status and reason.
 * The number of pages before and after decides whether the old names are reused or new ones are
 * picked.
 */
#include "batch/recut.h"

#include "batch/output_names.h"
#include "imaging/atomic_file.h"

#include <system_error>

namespace batch {
namespace {

// The previous outcome, its pages as they were, with what became of the request.
InputOutcome leftAsItWas(const InputOutcome& previous, Status status, std::string reason,
                         std::optional<imaging::FailureKind> problem = std::nullopt)
{
    // The copy keeps the cut, crops and written pages that still describe the files on disk. A
    // problem left from the run is cleared unless the caller gives a new one.
    InputOutcome outcome = previous;
    outcome.status = status;
    outcome.reason = std::move(reason);
    outcome.problem = problem;
    return outcome;
}

// Why the image cannot be cut again now, if it cannot.
std::optional<std::string> whyNot(const std::filesystem::path& outputFolder, const InputOutcome& previous)
{
    // The limit of one or two pages is relied on in recutOne, which tells the kind by the count
    // and names paths[0] and paths[1] when only the first could be replaced.
    if (previous.status != Status::Converted || previous.mode != Mode::Split || previous.written.empty() ||
        previous.written.size() > 2)
        return "the run made no pages of it to make again";
    for (const auto& page : previous.written) {
        // Only pages of this folder are ever replaced or removed.
        std::error_code error;
        // This compares the folders themselves, not their spelling, so a relative path or a
        // symbolic link to the same folder passes. On an error it returns false, and the request
        // is refused.
        if (!std::filesystem::equivalent(page.parent_path(), outputFolder, error))
            return page.string() + " is not in " + outputFolder.string() + "; its pages were left as they were";
    }
    if (!previous.source)
        return "cannot tell whether it changed since the run; its pages were left as they were";
    const std::optional<SourceStamp> now = stampOf(previous.input);
    if (!now)
        return "it is gone since the run, or cannot be read; its pages were left as they were";
    if (*now != *previous.source)
        return "it changed since the run; its pages were left as they were (convert it again instead)";
    return std::nullopt;
}

// The names a run would give `wanted` in a folder already holding everything it holds now.
std::vector<std::filesystem::path> freshNames(const std::filesystem::path& folder,
                                              const std::vector<std::string>& wanted, std::string& failure)
{
    std::vector<std::string> present;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        present.push_back(entry->path().filename().string());
    // An error ends the loop early as the end of the folder does. A partial list must not be used:
    // a name missing from it would look free.
    if (error) {
        failure = "cannot list " + folder.string() + ": " + error.message();
        return {};
    }
    OutputNames names;
    std::vector<std::string> unique;
    // A new OutputNames starts at turn 0, so the naming runs on this thread before takeTurn
    // returns, and the locals captured by reference are still alive. If the folder holds "p1a.png"
    // and that name is wanted, the result is "p1a (2).png".
    names.takeTurn(0, [&](OutputNames::Turn& turn) {
        turn.keep(present);
        unique = turn.unique(wanted);
    });
    // There is one path for each wanted name, so with names wanted an empty result can only mean
    // that the listing failed. recutOne relies on this.
    std::vector<std::filesystem::path> paths;
    for (const auto& name : unique)
        paths.push_back(folder / name);
    return paths;
}

InputOutcome recutOne(const std::filesystem::path& outputFolder, const ConversionOptions& options,
                      RunNumbers numbers, const Recut& request)
{
    const InputOutcome& previous = request.previous;
    if (auto why = whyNot(outputFolder, previous))
        return leftAsItWas(previous, Status::Failed, *why);

    InputOutcome outcome;
    outcome.input = previous.input;
    outcome.mode = Mode::Split;
    ConversionOptions splitting = options;
    splitting.SelectType = Mode::Split;
    SpreadEvidence evidence(1); // the run's other spreads are not consulted again
    std::vector<MadePage> pages = makePages(outcome, splitting, numbers, request.choice, evidence, 0);
    // No pages means that they could not be made; the reason and problem then come from the
    // outcome handed to makePages.
    if (pages.empty())
        return leftAsItWas(previous, Status::Failed, outcome.reason, outcome.problem);
    // Read again just before it was decoded: a change since the check above shows here.
    if (outcome.source != previous.source)
        return leftAsItWas(previous, Status::Failed,
                           "it changed since the run; its pages were left as they were (convert it again instead)");

    // Pages of the same kind keep their names; pages of a new kind are named as a run would.
    const bool sameKind = pages.size() == previous.written.size();
    // Two old pages and two new ones keep the old paths as they stand, extension included. Two old
    // pages and one new one, or the reverse, go through freshNames.
    std::vector<std::filesystem::path> paths = previous.written;
    if (!sameKind) {
        std::vector<std::string> wanted;
        for (const auto& page : pages)
            wanted.push_back(page.wantedName);
        std::string failure;
        paths = freshNames(outputFolder, wanted, failure);
        if (paths.empty())
            return leftAsItWas(previous, Status::Failed, failure, imaging::FailureKind::WriteFailed);
    }

    std::vector<imaging::PendingFile> files(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (auto failure = imaging::writePending(outputFolder, pages[i].encoded.bytes, files[i]))
            return leftAsItWas(previous, Status::Failed, *failure, imaging::FailureKind::WriteFailed);
        outcome.fromCompressedData.push_back(pages[i].encoded.fromCompressedData);
        // A page without a crop adds nothing here, so crops can be shorter than written, while
        // fromCompressedData has an entry for each page.
        if (pages[i].crop)
            outcome.crops.push_back(*pages[i].crop);
    }
    // The encoded bytes are in the pending files now and need not stay in memory. The page count
    // goes with them, which is why sameKind was worked out earlier.
    pages.clear();

    if (sameKind) {
        std::size_t named = 0;
        if (auto failure = imaging::replaceFiles(files, paths, named)) {
            if (named == 0)
                return leftAsItWas(previous, Status::Failed, *failure, imaging::FailureKind::WriteFailed);
            // The page already replaced cannot be given back: say which page is which.
            return leftAsItWas(previous, Status::Failed,
                               *failure + "; " + paths[0].filename().string() + " is already the new page, " +
                                   paths[1].filename().string() + " still the old one",
                               imaging::FailureKind::WriteFailed);
        }
    } else {
        if (auto failure = imaging::nameFiles(files, paths))
            return leftAsItWas(previous, Status::Failed, *failure, imaging::FailureKind::WriteFailed);
        // The new pages are in place: only now do the old ones go.
        for (const auto& old : previous.written) {
            // A page that is already gone counts as no error. A real failure is only added to the
            // reason: the new pages are in place, so the outcome stays Converted.
            std::error_code error;
            std::filesystem::remove(old, error);
            if (error)
                outcome.reason += (outcome.reason.empty() ? "" : "; ") + old.filename().string() +
                                  ", no longer wanted, could not be removed: " + error.message();
        }
    }
    outcome.status = Status::Converted;
    outcome.written = std::move(paths);
    return outcome;
}

} // namespace

std::vector<InputOutcome> recut(const std::filesystem::path& outputFolder, const ConversionOptions& options,
                                RunNumbers numbers, const std::vector<Recut>& requests, std::stop_token stop)
{
    std::vector<InputOutcome> outcomes;
    for (const Recut& request : requests) {
        // The stop is looked at only between requests, so an image once begun is carried through
        // to its end.
        if (stop.stop_requested())
            outcomes.push_back(leftAsItWas(request.previous, Status::Cancelled, "not cut again: stopped"));
        else
            outcomes.push_back(recutOne(outputFolder, options, numbers, request));
    }
    return outcomes;
}

} // namespace batch
