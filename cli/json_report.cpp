/*
 * Builds the lines of the --json report, one for an input and one for a run, and the counts that a
 * run's line gives. Fields come out in the order they are set, because the objects are of
 * nlohmann's ordered type. Paths go through putPath and finished objects through dump, which
 * together cope with names that are not UTF-8. An input's line can be fed back through --cuts, so
 * its "path", "path_hex", "single_page", "cut" and "cropped" must keep matching what
 * readReportLine expects.
 */
#include "cli/json_report.h"

#include "cli/text_line.h"

#include <nlohmann/json.hpp>

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text.substr(i));
        // A length of 0 stands for an invalid sequence and must end the loop, as `i` would no
        // longer advance.
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string hexOf(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Sets object[key] to the path; a name that is not UTF-8 also gets its bytes in key + "_hex".
// The invalid bytes themselves become U+FFFD when the object is written.
void putPath(Json& object, const std::string& key, const std::filesystem::path& path)
{
    // For the bytes "caf", 0xE9, ".jpg" the path is written with U+FFFD after "caf", and path_hex
    // is "636166e92e6a7067".
    const std::string& bytes = path.native();
    object[key] = bytes;
    if (!isUtf8(bytes))
        object[key + "_hex"] = hexOf(bytes);
}

std::string statusName(batch::Status status)
{
    switch (status) {
    case batch::Status::Converted:
        return "converted";
    case batch::Status::Skipped:
        return "skipped";
    case batch::Status::Failed:
        return "failed";
    case batch::Status::Cancelled:
        return "not processed";
    }
    // Reached only by a value outside the enumeration; with no default case above, a compiler can
    // warn of a status left out.
    return "not processed";
}

// Names that stay the same whatever the reason's wording, for programs to test.
std::string kindName(imaging::FailureKind kind)
{
    using imaging::FailureKind;
    switch (kind) {
    case FailureKind::NotAnImage:
        return "not_an_image";
    case FailureKind::Unreadable:
        return "unreadable";
    case FailureKind::Damaged:
        return "damaged";
    case FailureKind::Unsupported:
        return "unsupported";
    case FailureKind::SizeOutOfRange:
        return "size_out_of_range";
    case FailureKind::OutOfMemory:
        return "out_of_memory";
    case FailureKind::TooSmall:
        return "too_small";
    case FailureKind::TooLargeForJpeg:
        return "too_large_for_jpeg";
    case FailureKind::WriteFailed:
        return "write_failed";
    }
    return "other";
}

std::string placeName(batch::CutPlace place)
{
    switch (place) {
    case batch::CutPlace::Gutter:
        return "gutter";
    case batch::CutPlace::RunTypical:
        return "run_typical";
    case batch::CutPlace::Middle:
        return "middle";
    case batch::CutPlace::Given:
        return "given";
    }
    return "middle";
}

// An indent of -1 keeps the object on one line, and newlines within strings are escaped, so an
// object stays one line of the report. The default error handler would throw on text that is not
// UTF-8; this one replaces the bytes, in reasons as well as in paths.
std::string dump(const Json& object)
{
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Case matters here: ".jpg" alone counts, not ".JPG" or ".jpeg".
bool isJpegName(const std::filesystem::path& path)
{
    return path.extension() == ".jpg";
}

} // namespace

std::string inputObject(const batch::InputOutcome& outcome)
{
    Json object;
    object["type"] = "input";
    putPath(object, "path", outcome.input);
    object["status"] = statusName(outcome.status);
    if (outcome.status == batch::Status::Converted) {
        object["kind"] = nullptr;
        object["reason"] = nullptr;
    } else {
        // A cancelled input has a reason but no kind; a skipped or failed one without a recorded
        // problem is "other", so its kind is never null.
        object["kind"] = outcome.status == batch::Status::Cancelled ? Json(nullptr)
                         : outcome.problem                          ? Json(kindName(*outcome.problem))
                                                                    : Json("other");
        object["reason"] = outcome.reason;
    }
    Json results = Json::array();
    for (std::size_t i = 0; i < outcome.written.size(); ++i) {
        Json result;
        putPath(result, "path", outcome.written[i]);
        // The flags and crops run parallel to `written` and may be shorter: a result past their
        // end counts as not from compressed data and gets no crop.
        result["from_compressed_data"] =
            i < outcome.fromCompressedData.size() && outcome.fromCompressedData[i];
        if (i < outcome.crops.size()) {
            const imaging::Rect& crop = outcome.crops[i];
            result["crop"] = {{"x", crop.x}, {"y", crop.y}, {"width", crop.width}, {"height", crop.height}};
        }
        results.push_back(std::move(result));
    }
    object["results"] = std::move(results);
    // From here on a field that does not apply is left out rather than set to null, so a reader
    // must test for its presence.
    if (outcome.cut)
        object["cut"] = {{"column", outcome.cut->column},
                         {"width", outcome.cut->width},
                         {"place", placeName(outcome.cut->place)},
                         {"confidence", outcome.cut->confidence}};
    if (outcome.singlePage)
        object["single_page"] = true;
    if (outcome.paper)
        object["paper"] = {{"x", outcome.paper->x},
                           {"y", outcome.paper->y},
                           {"width", outcome.paper->width},
                           {"height", outcome.paper->height},
                           {"confidence", outcome.paper->confidence}};
    // False is written too: read back through --cuts it means uncropped, while a missing field
    // leaves the choice about cropping unset.
    if (outcome.cropped)
        object["cropped"] = *outcome.cropped;
    if (outcome.check)
        object["check"] = true;
    if (outcome.check && !outcome.checkReason.empty())
        object["check_reason"] = outcome.checkReason;
    return dump(object);
}

PageCounts countJpegPages(const batch::RunReport& report)
{
    PageCounts counts;
    for (const auto& outcome : report.outcomes)
        for (std::size_t i = 0; i < outcome.written.size(); ++i) {
            // The flag is asked first, so no result is counted twice: of three results, one
            // flagged, one unflagged .jpg and one unflagged .png, each count gets 1 and the .png
            // adds nothing.
            if (i < outcome.fromCompressedData.size() && outcome.fromCompressedData[i])
                ++counts.fromCompressedData;
            else if (isJpegName(outcome.written[i]))
                ++counts.reencoded;
        }
    return counts;
}

// Inputs that were not converted, or were neither cut nor kept as a single page, add to no count,
// so the sum can be less than the run's inputs.
CutCounts countCuts(const batch::RunReport& report)
{
    CutCounts counts;
    for (const auto& outcome : report.outcomes) {
        if (outcome.status != batch::Status::Converted)
            continue;
        if (outcome.singlePage)
            ++counts.singlePages;
        if (!outcome.cut)
            continue;
        switch (outcome.cut->place) {
        case batch::CutPlace::Gutter:
            ++counts.atGutter;
            break;
        case batch::CutPlace::RunTypical:
            ++counts.atRunTypical;
            break;
        case batch::CutPlace::Middle:
            ++counts.atMiddle;
            break;
        case batch::CutPlace::Given:
            ++counts.given;
            break;
        }
    }
    return counts;
}

std::string runObject(const RunSummary& run)
{
    Json object;
    object["type"] = "run";
    putPath(object, "source", run.source);
    if (run.output.empty())
        object["output"] = nullptr;
    else
        putPath(object, "output", run.output);
    object["output_removed"] = run.report.outputFolderRemoved;
    object["error"] = run.error.empty() ? Json(nullptr) : Json(run.error);
    // Taken from the outcomes, not from a list of inputs, so the caller must supply an outcome for
    // each input even when nothing was converted.
    object["inputs"] = run.report.outcomes.size();
    object["converted"] = run.report.count(batch::Status::Converted);
    object["skipped"] = run.report.count(batch::Status::Skipped);
    object["failed"] = run.report.count(batch::Status::Failed);
    object["not_processed"] = run.report.count(batch::Status::Cancelled);
    const PageCounts pages = countJpegPages(run.report);
    object["pages_from_compressed_data"] = pages.fromCompressedData;
    object["pages_reencoded"] = pages.reencoded;
    if (run.cutCounts) {
        const CutCounts cuts = countCuts(run.report);
        object["cut_at_gutter"] = cuts.atGutter;
        object["cut_at_run_typical"] = cuts.atRunTypical;
        object["cut_at_middle"] = cuts.atMiddle;
        object["cut_given"] = cuts.given;
        object["single_pages"] = cuts.singlePages;
    }
    if (const auto& book = run.report.book) {
        Json made;
        // Both branches set path, pages, bytes and error, so a reader can test "error" for null
        // first; "pages_removed" comes only with a book that was made.
        if (book->failure) {
            made["path"] = nullptr;
            made["pages"] = 0;
            made["bytes"] = 0;
            made["error"] = *book->failure;
        } else {
            putPath(made, "path", book->path);
            made["pages"] = book->pages;
            made["bytes"] = book->bytes;
            made["pages_removed"] = book->pagesRemoved;
            made["error"] = nullptr;
        }
        object["book"] = std::move(made);
    }
    object["exit_status"] = run.exitStatus;
    return dump(object);
}

} // namespace cli
