#include "batch/file_conversion.h"

#include "imaging/atomic_file.h"
#include "imaging/image_library.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace batch {
namespace {

using imaging::FailureKind;
using imaging::ImageHandle;
using imaging::Rect;

constexpr int kJpegQuality = 100;

using Result = MadePage;

void fail(InputOutcome& outcome, const imaging::Failure& failure)
{
    outcome.status = failure.kind == FailureKind::NotAnImage ? Status::Skipped : Status::Failed;
    outcome.reason = failure.reason;
    outcome.problem = failure.kind;
}

imaging::Encoded encode(const ImageHandle& image, const ConversionOptions& options)
{
    if (options.OutputType == OutputFormat::Png)
        return imaging::encodeAsPng(image);
    return imaging::encodeAsJpeg(image, {.quality = kJpegQuality,
                                         .keepCompressedData = !options.ReencodeJpeg,
                                         .fitHuffmanTables = options.Lossless});
}

// Why a resize to width x height cannot be written, if it cannot.
std::optional<imaging::Failure> unwritableSize(std::int64_t width, std::int64_t height,
                                          int percentage, OutputFormat format)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (percentage < 0)
        return imaging::Failure{FailureKind::TooSmall,
                                "resizing to " + std::to_string(percentage) +
                                    " % gives less than one pixel (the percentage is below 0)"};
    if (width < 1 || height < 1)
        return imaging::Failure{FailureKind::TooSmall, "resizing to " + std::to_string(percentage) +
                                                           " % gives " + size + " pixels, less than one pixel"};
    if (format == OutputFormat::Jpeg && (width > imaging::kMaxJpegSide || height > imaging::kMaxJpegSide))
        return imaging::Failure{FailureKind::TooLargeForJpeg,
                                "resizing to " + std::to_string(percentage) + " % gives " + size +
                                    " pixels; a JPEG holds at most " +
                                    std::to_string(imaging::kMaxJpegSide) + " pixels a side"};
    // Compared side by side first: the product of two huge sides overflows even 64 bits.
    // Four bytes a pixel is the most a resized result holds.
    constexpr std::int64_t limit = imaging::kMaxDecodedBytes;
    if (width > limit || height > limit || width * height > limit / 4)
        return imaging::Failure{FailureKind::SizeOutOfRange,
                                "resizing to " + std::to_string(percentage) + " % gives " + size +
                                    " pixels, more than the memory limit of " +
                                    std::to_string(limit >> 20) + " MiB allows"};
    return std::nullopt;
}

std::vector<Result> makeResize(InputOutcome& outcome, ImageHandle& image,
                               const ConversionOptions& options, int percentage)
{
    const auto header = imaging::imageHeader(image);
    // 64-bit products: a width times a large percentage overflows 32 bits.
    const std::int64_t width = std::int64_t{header.width} * percentage / 100;
    const std::int64_t height = std::int64_t{header.height} * percentage / 100;
    if (auto failure = unwritableSize(width, height, percentage, options.OutputType)) {
        fail(outcome, *failure);
        return {};
    }
    auto failure = imaging::resizeImage(image, static_cast<int>(width), static_cast<int>(height));
    if (!failure && options.Convert16)
        failure = imaging::reduceTo16Bit(image);
    if (failure) {
        fail(outcome, *failure);
        return {};
    }
    return {{stemOf(outcome.input.filename().string()) + outputExtension(options.OutputType),
             encode(image, options), std::nullopt}};
}

// The multiple of `block` inside [from, to] and inside (0, width) nearest `column`, if any.
std::optional<int> blockEdgeIn(int column, int block, int from, int to, int width)
{
    std::optional<int> nearest;
    for (int edge = (std::max(from, 1) + block - 1) / block * block; edge <= std::min(to, width - 1); edge += block)
        if (!nearest || std::abs(edge - column) < std::abs(*nearest - column))
            nearest = edge;
    return nearest;
}

// Where to cut a spread when the gutter is looked for, or nullopt when the image shows one page
// and single pages are kept whole. `check` is set when the user should look at the outcome.
std::optional<SplitCut> chooseCut(const std::filesystem::path& input, ImageHandle& image,
                                  const ConversionOptions& options, SpreadEvidence& evidence,
                                  std::size_t index, imaging::Gutter& gutter, bool& check)
{
    const auto [width, height] = imaging::imageHeader(image);
    SplitCut cut{width / 2, width, CutPlace::Middle, 0};
    if (auto failure = imaging::findGutter(image, gutter))
        throw *failure;
    const bool confident = gutter.confidence >= imaging::kConfidentGutter;
    // A sheet taller than wide is one page whatever the book's other scans show; so is an image
    // taller than wide, unless its paper is a wider sheet lying inside it (a spread exported
    // onto a taller page).
    const imaging::PaperFrame& paper = gutter.searched;
    const bool paperInside = paper.x > width / 50 && paper.y > height / 50 &&
                             paper.x + paper.width < width - width / 50 && paper.y + paper.height < height - height / 50;
    const bool tallImage = height > width && !(paperInside && paper.width > paper.height);
    evidence.record(index, confident && !gutter.onePage && !tallImage
                               ? std::optional<SpreadEvidence::Spread>({gutter.place, width, height})
                               : std::nullopt);
    cut.confidence = gutter.confidence;
    const bool blankGutter = gutter.blankFrom <= gutter.blankTo;
    if (confident && !gutter.onePage && !tallImage) {
        if (options.FindGutter) {
            cut.column = gutter.column;
            cut.place = CutPlace::Gutter;
        } else {
            check = !(gutter.blankFrom <= width / 2 && width / 2 <= gutter.blankTo);
        }
        return cut;
    }
    // A sheet taller than wide is kept whole on evidence enough not to be listed for checking.
    if (options.KeepSinglePages && (gutter.portraitSheet || tallImage))
        return std::nullopt;

    // The run's other spreads decide between the places this one shows. An image waiting for
    // them holds no decoded pixels: the images before it may need their share of the memory.
    const bool reloaded = !evidence.readyBefore(index);
    if (reloaded)
        imaging::deleteImage(image);
    const std::optional<SpreadEvidence::Typical> typical = evidence.typicalBefore(index);
    if (reloaded) {
        image = imaging::loadImageFile(input);
        if (!image)
            throw *image.failure();
        if (options.Lossless)
            imaging::turnLosslessly(image);
    }
    // The scans of one book's openings share their size to a few pixels; a page photographed
    // or scanned on its own rarely matches it.
    const bool sizedLikeSpreads = typical && std::abs(width / typical->width - 1) <= 0.03 &&
                                  std::abs(height / typical->height - 1) <= 0.03;
    check = true;
    if (gutter.onePage && options.KeepSinglePages && !sizedLikeSpreads) {
        check = !gutter.foldless;
        return std::nullopt;
    }
    if (!options.FindGutter)
        return cut;
    // A book folds at nearly the same place on every scan of it: a candidate there is the gutter,
    // when it is more than a crack between two strokes. An image of another size was not scanned
    // as the book's openings were (a chart, a scroll, a page on its own): their fold says nothing
    // of it.
    if (typical && sizedLikeSpreads && imaging::chooseNear(gutter, typical->gutter, 0.04) &&
        gutter.blankTo - gutter.blankFrom + 1 >= std::max(2, width * 3 / 1000)) {
        cut.column = gutter.column;
        cut.place = CutPlace::Gutter;
        cut.confidence = std::max(cut.confidence, imaging::kConfidentGutter);
        check = false;
        return cut;
    }
    if (blankGutter) {
        cut.column = gutter.column;
        cut.place = CutPlace::Gutter;
    } else if (typical) {
        const imaging::PaperFrame& paper = gutter.searched;
        cut.column = std::clamp(static_cast<int>(std::lround(paper.x + typical->gutter * paper.width)), 1, width - 1);
        cut.place = CutPlace::RunTypical;
    } else if (!gutter.candidates.empty() && !gutter.noGutter) {
        cut.column = gutter.column;
        cut.place = CutPlace::Gutter;
    }
    return cut;
}

// A given choice that makes no pages: not a fault of the image, so the outcome names no kind of
// problem.
struct RefusedChoice {
    std::string reason;
};

// "cuts.txt:12: " where the choice says where it was given.
std::string givenAt(const CutChoice& choice)
{
    return choice.from.empty() ? std::string() : choice.from + ": ";
}

// Where a given choice cuts the image, or nullopt to keep it whole; throws RefusedChoice when
// the choice makes no pages.
std::optional<SplitCut> givenCut(const CutChoice& choice, int width)
{
    switch (choice.kind) {
    case CutChoice::Kind::Whole:
        return std::nullopt;
    case CutChoice::Kind::Refused:
        throw RefusedChoice{choice.reason};
    case CutChoice::Kind::Column:
        if (width < 2)
            throw RefusedChoice{givenAt(choice) + "the cut given at column " + std::to_string(choice.column) +
                                " cannot be made: the image is 1 pixel wide, with no two pages to cut"};
        if (choice.column <= 0 || choice.column >= width)
            throw RefusedChoice{givenAt(choice) + "the cut given at column " + std::to_string(choice.column) +
                                " is outside the image, which is " + std::to_string(width) +
                                " pixels wide: a cut lies between 1 and " + std::to_string(width - 1)};
        return SplitCut{choice.column, width, CutPlace::Given, 1};
    case CutChoice::Kind::Split:
        break;
    }
    return SplitCut{width / 2, width, CutPlace::Middle, 0};
}

// Whether the paper found can be cropped to: a crop never removes paper on a guess, so a frame
// the finder is unsure of leaves the page as it is.
bool paperSure(const imaging::Gutter& gutter)
{
    return gutter.paper.width > 0 && gutter.paper.height > 0 &&
           gutter.paper.confidence >= imaging::kConfidentPaper;
}

// A page of the image before it is cropped: its part of the image, and which of its edges is the
// cut at the fold, which a crop leaves where it is.
struct PagePart {
    std::string name;
    Rect part;
    bool foldOnLeft = false;
    bool foldOnRight = false;
};

std::vector<Result> makeSplit(InputOutcome& outcome, ImageHandle& image, const ConversionOptions& options,
                              int threshold, const std::optional<CutChoice>& choice, SpreadEvidence& evidence,
                              std::size_t index)
{
    // The lossless choice moves the cut only where the pages are then written as JPEG from the
    // compressed data; PNG pages and re-encoded ones are exact halves in any case.
    const bool lossless =
        options.Lossless && options.OutputType == OutputFormat::Jpeg && !options.ReencodeJpeg;
    if (lossless)
        imaging::turnLosslessly(image);
    const auto [width, height] = imaging::imageHeader(image);
    const std::string stem = stemOf(outcome.input.filename().string());
    const std::string extension = outputExtension(options.OutputType);
    const bool crop = choice && choice->crop ? *choice->crop : options.Crop;

    SplitCut cut{width / 2, width, CutPlace::Middle, 0};
    imaging::Gutter gutter;
    if (width < 2 && choice && choice->kind == CutChoice::Kind::Split)
        throw RefusedChoice{givenAt(*choice) +
                            "split was asked, but the image is 1 pixel wide, with no two pages to cut"};
    bool paperLooked = false;
    std::vector<PagePart> parts;
    const Rect all{0, 0, width, height};
    if (width < 2 && !(choice && choice->kind == CutChoice::Kind::Column)) {
        // A one-pixel-wide image has no halves to cut; it is copied like a narrow one.
        evidence.record(index, std::nullopt);
        parts.push_back({stem + extension, all});
    } else if (choice && choice->kind != CutChoice::Kind::Split) {
        const std::optional<SplitCut> given = givenCut(*choice, width);
        // The user's cut is as good as a gutter found with confidence, for the images after it.
        evidence.record(index, given ? std::optional<SpreadEvidence::Spread>(
                                           {static_cast<double>(given->column) / width, width, height})
                                     : std::nullopt);
        if (!given) {
            outcome.singlePage = true;
            parts.push_back({stem + extension, all});
        } else {
            cut = *given;
        }
    } else if (width <= threshold && !choice) {
        evidence.record(index, std::nullopt);
        parts.push_back({stem + extension, all});
    } else if (options.FindGutter || (options.KeepSinglePages && !choice)) {
        ConversionOptions chosen = options;
        chosen.Lossless = lossless;
        // Asked to split, the image is split even where it looks like one page.
        chosen.KeepSinglePages = options.KeepSinglePages && !choice;
        const std::optional<SplitCut> found =
            chooseCut(outcome.input, image, chosen, evidence, index, gutter, outcome.check);
        paperLooked = true;
        outcome.paper = gutter.paper;
        if (!found) {
            outcome.singlePage = true;
            parts.push_back({stem + extension, all});
        } else {
            cut = *found;
        }
    } else {
        evidence.record(index, std::nullopt);
    }

    if (parts.empty()) {
        // The halves are W / 2 wide; for an odd width the middle column belongs to neither. Cut
        // anywhere else, the pages are [0, cut) and [cut, W): every column in one page.
        const int half = width / 2;
        Rect leftPage{0, 0, half, height};
        Rect rightPage{width - half, 0, half, height};
        std::optional<int> column;
        if (cut.place != CutPlace::Middle)
            column = cut.column;
        // A given column is the user's: it is never moved onto the block grid. Its pages come from
        // the compressed data only where it lies on the grid already.
        if (lossless && cut.place == CutPlace::Middle) {
            if (auto edge = imaging::losslessCutColumn(image))
                column = edge;
        } else if (cut.place == CutPlace::Gutter && options.OutputType == OutputFormat::Jpeg &&
                   !options.ReencodeJpeg) {
            // Any column of the blank gutter is as right as any other: one on the block grid lets
            // both pages come from the compressed data, with no decoding and no loss.
            if (auto block = imaging::losslessBlockWidth(image)) {
                const auto edge = blockEdgeIn(cut.column, *block, gutter.blankFrom, gutter.blankTo, width);
                if (edge)
                    column = edge;
            }
        }
        if (column) {
            leftPage.width = *column;
            rightPage = {*column, 0, width - *column, height};
            cut.column = *column;
        }
        outcome.cut = cut;
        const bool leftOpening = options.OpenType == Binding::Left;
        parts.push_back({stem + (leftOpening ? "a" : "b") + extension, rightPage, true, false});
        parts.push_back({stem + (leftOpening ? "b" : "a") + extension, leftPage, false, true});
    }

    if (!crop && choice && choice->crop)
        outcome.cropped = false;
    if (crop && width >= 2) {
        if (!paperLooked) {
            if (auto failure = imaging::findGutter(image, gutter))
                throw *failure;
            outcome.paper = gutter.paper;
        }
        const imaging::BlockGrid grid = options.OutputType == OutputFormat::Jpeg && !options.ReencodeJpeg
                                            ? imaging::losslessBlockGrid(image).value_or(imaging::BlockGrid{})
                                            : imaging::BlockGrid{};
        std::vector<Rect> cropped;
        for (const PagePart& page : parts) {
            std::optional<Rect> part;
            if (paperSure(gutter))
                part = imaging::cropToPaper(page.part, gutter.paper, imaging::cropMargin(width), grid,
                                            page.foldOnLeft, page.foldOnRight);
            if (!part)
                break;
            cropped.push_back(*part);
        }
        // The pages of one image are cropped alike or not at all.
        outcome.cropped = cropped.size() == parts.size();
        if (*outcome.cropped) {
            for (std::size_t i = 0; i < parts.size(); ++i)
                parts[i].part = cropped[i];
        } else {
            outcome.check = true;
            outcome.checkReason = "its paper was not found with confidence, so its pages were not cropped";
        }
    }

    std::vector<ImageHandle> pages;
    for (const PagePart& page : parts)
        pages.push_back(page.part == all ? ImageHandle() : imaging::cutImage(image, page.part));
    if (parts.size() > 1 || !(parts[0].part == all))
        imaging::deleteImage(image);
    std::vector<Result> results;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        results.push_back({parts[i].name, encode(pages[i] ? pages[i] : image, options), parts[i].part});
        if (results.back().encoded.failure)
            break;
    }
    return results;
}

} // namespace

std::optional<SourceStamp> stampOf(const std::filesystem::path& path)
{
    std::error_code error;
    SourceStamp stamp;
    stamp.size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    stamp.modified = std::filesystem::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return stamp;
}

std::vector<MadePage> makePages(InputOutcome& outcome, const ConversionOptions& options, RunNumbers numbers,
                                const std::optional<CutChoice>& choice, SpreadEvidence& evidence,
                                std::size_t index)
{
    // Taken before the file is read: a change made while it is read shows as a change later.
    outcome.source = stampOf(outcome.input);
    outcome.binding = options.OpenType;
    std::vector<Result> results;
    try {
        if (outcome.mode == Mode::Split && choice && choice->kind == CutChoice::Kind::Refused)
            throw RefusedChoice{choice->reason};
        ImageHandle image = imaging::loadImageFile(outcome.input);
        if (!image)
            fail(outcome, *image.failure());
        else if (outcome.mode == Mode::Resize)
            results = makeResize(outcome, image, options, numbers.percentage);
        else
            results = makeSplit(outcome, image, options, numbers.threshold, choice, evidence, index);
    } catch (const imaging::Failure& failure) {
        fail(outcome, failure);
        results.clear();
    } catch (const RefusedChoice& refused) {
        outcome.status = Status::Failed;
        outcome.reason = refused.reason;
        results.clear();
    } catch (const std::bad_alloc&) {
        fail(outcome, {FailureKind::OutOfMemory, "not enough memory to convert it"});
        results.clear();
    } catch (const std::exception& error) {
        // The image layer turns its libraries' failures into outcomes; anything that still
        // arrives here fails this input, not the run.
        fail(outcome, {FailureKind::Damaged, std::string("cannot convert it (") + error.what() + ")"});
        results.clear();
    }
    for (const auto& result : results)
        if (result.encoded.failure) {
            fail(outcome, *result.encoded.failure);
            results.clear();
            break;
        }
    return results;
}

void convertFile(const std::filesystem::path& input, const ConversionOptions& options, RunNumbers numbers,
                 const std::optional<CutChoice>& choice, const std::filesystem::path& outputFolder,
                 OutputNames& names, std::size_t index,
                 const std::function<void(std::size_t, InputOutcome)>& finished, SpreadEvidence& evidence)
{
    const EvidenceGuard recorded(evidence, index);
    InputOutcome outcome;
    outcome.input = input;
    outcome.mode = options.SelectType;
    std::vector<Result> results = makePages(outcome, options, numbers, choice, evidence, index);

    // Written under temporary names before the turn, so the turn holds only the renames.
    struct Pending {
        InputOutcome outcome;
        std::vector<imaging::PendingFile> files;
        std::vector<std::string> wanted;
    };
    auto pending = std::make_shared<Pending>();
    pending->files.resize(results.size());
    for (std::size_t i = 0; i < results.size() && outcome.status != Status::Failed; ++i)
        if (auto failure = imaging::writePending(outputFolder, results[i].encoded.bytes, pending->files[i]))
            fail(outcome, {FailureKind::WriteFailed, *failure});
    for (const auto& result : results) {
        pending->wanted.push_back(result.wantedName);
        outcome.fromCompressedData.push_back(result.encoded.fromCompressedData);
        if (result.crop)
            outcome.crops.push_back(*result.crop);
    }
    results.clear();
    pending->outcome = std::move(outcome);

    // Every input takes its turn, so the inputs after it can take theirs.
    names.takeTurn(index, [pending, index, &outputFolder, &finished](OutputNames::Turn& turn) {
        InputOutcome& outcome = pending->outcome;
        if (outcome.status != Status::Skipped && outcome.status != Status::Failed) {
            try {
                const std::vector<std::string> unique = turn.unique(pending->wanted);
                std::vector<std::filesystem::path> paths;
                for (const auto& name : unique)
                    paths.push_back(outputFolder / name);
                if (auto failure = imaging::nameFiles(pending->files, paths)) {
                    fail(outcome, {FailureKind::WriteFailed, *failure});
                } else {
                    turn.keep(unique);
                    outcome.status = Status::Converted;
                    outcome.written = paths;
                }
            } catch (const std::bad_alloc&) {
                fail(outcome, {FailureKind::OutOfMemory, "not enough memory to name its results"});
            }
        }
        if (outcome.status != Status::Converted) {
            // No pages were made, so no cut was: a report fed back as a cuts file must not
            // turn a failure into a given cut.
            outcome.fromCompressedData.clear();
            outcome.cut.reset();
            outcome.singlePage = false;
            outcome.crops.clear();
        }
        pending->files.clear();
        finished(index, std::move(outcome));
    });
}

} // namespace batch
