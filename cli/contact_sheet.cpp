/*
 * Turns the outcomes of the command's runs into labelled pictures and hands them to the imaging
 * code's sheet writer, passing its failure reason back. An outcome's status decides whether it
 * appears, howCut words the second line of a converted image's label, and the sheet's extension
 * picks its format. The functions share no state, so everything travels in arguments and results.
 */
#include "cli/contact_sheet.h"

#include "cli/text_line.h"
#include "imaging/contact_sheet.h"

#include <algorithm>

namespace cli {
namespace {

// Lowers only A to Z, whatever the locale, so "Sheet.PNG" gives ".png"; a name without an
// extension gives an empty string.
std::string extensionOf(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return extension;
}

std::string howCut(const batch::InputOutcome& outcome)
{
    std::string how;
    if (outcome.cut) {
        how = "cut at " + std::to_string(outcome.cut->column);
        switch (outcome.cut->place) {
        case batch::CutPlace::Gutter:
            how += ", gutter";
            break;
        case batch::CutPlace::RunTypical:
            how += ", run's typical";
            break;
        case batch::CutPlace::Middle:
            how += ", middle";
            break;
        case batch::CutPlace::Given:
            how += ", given";
            break;
        }
    } else if (outcome.singlePage) {
        how = "kept whole";
    }
    // The mark stands alone when there is nothing else to say: "check", against "cut at 1200,
    // gutter - check".
    if (outcome.check)
        how += how.empty() ? "check" : " - check";
    return how;
}

} // namespace

bool isContactSheetName(const std::filesystem::path& path)
{
    const std::string extension = extensionOf(path);
    return path.has_stem() && (extension == ".jpg" || extension == ".jpeg" || extension == ".png");
}

std::optional<std::string> writeContactSheet(const std::filesystem::path& path,
                                             const std::vector<batch::InputOutcome>& outcomes, unsigned workers,
                                             std::stop_token stop)
{
    std::vector<imaging::SheetImage> images;
    for (const auto& outcome : outcomes) {
        if (outcome.status != batch::Status::Converted && outcome.status != batch::Status::Failed)
            continue;
        const std::string how = outcome.status == batch::Status::Converted
                                    ? howCut(outcome)
                                    : "not converted: " + oneLine(outcome.reason);
        // The newline put in here is the label's only line break, as oneLine keeps the name and
        // the reason to one line each.
        images.push_back({.file = outcome.input,
                          .label = oneLine(outcome.input.filename().string()) + "\n" + how,
                          .cutColumn = outcome.cut ? std::optional(outcome.cut->column) : std::nullopt,
                          .marked = outcome.check,
                          .whole = outcome.singlePage,
                          .crops = outcome.crops});
    }
    // Anything but ".png" becomes JPEG here, so names are to be checked with isContactSheetName
    // beforehand.
    const auto format = extensionOf(path) == ".png" ? imaging::SheetFormat::Png : imaging::SheetFormat::Jpeg;
    const imaging::ContactSheet sheet = imaging::writeContactSheet(images, format, path, workers, stop);
    if (sheet.failure)
        return sheet.failure->reason;
    return std::nullopt;
}

} // namespace cli
