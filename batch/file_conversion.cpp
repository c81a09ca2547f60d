#include "batch/file_conversion.h"

#include "imaging/image_library.h"

#include <cstdint>
#include <system_error>

namespace batch {
namespace {

using imaging::FailureKind;
using imaging::ImageHandle;

constexpr int kJpegQuality = 100;

void fail(InputOutcome& outcome, const imaging::Failure& failure)
{
    outcome.status = failure.kind == FailureKind::NotAnImage ? Status::Skipped : Status::Failed;
    outcome.reason = failure.reason;
    outcome.problem = failure.kind;
}

std::optional<imaging::Failure> save(const std::filesystem::path& path, const ImageHandle& image,
                                     OutputFormat format)
{
    return format == OutputFormat::Jpeg ? imaging::SaveAsJpeg(path, image, kJpegQuality)
                                        : imaging::SaveAsPng(path, image);
}

// Why a resize to width x height cannot be written, if it cannot.
std::optional<std::string> unwritableSize(std::int64_t width, std::int64_t height,
                                          int percentage, OutputFormat format)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width < 1 || height < 1)
        return "resizing to " + std::to_string(percentage) + " % gives " + size +
               " pixels, less than one pixel";
    if (format == OutputFormat::Jpeg && (width > imaging::kMaxJpegSide || height > imaging::kMaxJpegSide))
        return "resizing to " + std::to_string(percentage) + " % gives " + size +
               " pixels; a JPEG holds at most " + std::to_string(imaging::kMaxJpegSide) +
               " pixels a side";
    // Compared side by side first: the product of two huge sides overflows even 64 bits.
    if (width > imaging::kMaxPixels || height > imaging::kMaxPixels ||
        width * height > imaging::kMaxPixels)
        return "resizing to " + std::to_string(percentage) + " % gives " + size +
               " pixels, more than the limit of " +
               std::to_string(imaging::kMaxPixels / 1'000'000) + " megapixels";
    return std::nullopt;
}

void convertResize(InputOutcome& outcome, ImageHandle& image, const ConversionOptions& options,
                   int percentage, const std::filesystem::path& folder, OutputNames::Turn& turn)
{
    const auto header = imaging::GetImageHeader(image);
    const OutputFormat format = outputFormat(options);
    // 64-bit products: a width times a large percentage overflows 32 bits.
    const std::int64_t width = std::int64_t{header.width} * percentage / 100;
    const std::int64_t height = std::int64_t{header.height} * percentage / 100;
    if (auto reason = unwritableSize(width, height, percentage, format))
        return fail(outcome, {FailureKind::SizeOutOfRange, *reason});
    const auto names = turn.claim(
        {stemOf(outcome.input.filename().string()) + outputExtension(options)});

    imaging::ResizeImage(image, static_cast<int>(width), static_cast<int>(height));
    if (options.Convert16)
        imaging::ReduceTo16Bit(image);
    const auto path = folder / names[0];
    if (auto failure = save(path, image, format))
        return fail(outcome, *failure);
    outcome.status = Status::Converted;
    outcome.written.push_back(path);
}

void convertSplit(InputOutcome& outcome, ImageHandle& image, const ConversionOptions& options,
                  int threshold, const std::filesystem::path& folder, OutputNames::Turn& turn)
{
    const auto [width, height] = imaging::GetImageHeader(image);
    const OutputFormat format = outputFormat(options);
    const std::string stem = stemOf(outcome.input.filename().string());
    const std::string extension = outputExtension(options);

    // A one-pixel-wide image has no halves to cut; it is copied like a narrow one.
    if (width <= threshold || width < 2) {
        const auto names = turn.claim({stem + extension});
        const auto path = folder / names[0];
        if (auto failure = save(path, image, format))
            return fail(outcome, *failure);
        outcome.status = Status::Converted;
        outcome.written.push_back(path);
        return;
    }

    const bool leftOpening = options.OpenType == 0;
    const auto names = turn.claim({stem + "a" + extension, stem + "b" + extension});
    const auto rightPath = folder / names[leftOpening ? 0 : 1];
    const auto leftPath = folder / names[leftOpening ? 1 : 0];

    const int half = width / 2;
    // For an odd width the middle column belongs to neither half.
    ImageHandle right = imaging::CutImage(image, -half, -height, 0, 0);
    if (!right)
        return fail(outcome, *right.failure());
    ImageHandle left = imaging::CutImage(image, 0, 0, half, height);
    imaging::DeleteImage(image);

    if (auto failure = save(rightPath, right, format))
        return fail(outcome, *failure);
    if (auto failure = save(leftPath, left, format)) {
        // A lone half would look like a finished page; the input failed as a whole.
        std::error_code ignored;
        std::filesystem::remove(rightPath, ignored);
        return fail(outcome, *failure);
    }
    outcome.status = Status::Converted;
    outcome.written = {rightPath, leftPath};
}

} // namespace

InputOutcome convertFile(const std::filesystem::path& input, const ConversionOptions& options,
                         RunNumbers numbers, const std::filesystem::path& outputFolder,
                         OutputNames::Turn turn)
{
    InputOutcome outcome;
    outcome.input = input;
    outcome.mode = options.SelectType == 0 ? Mode::Resize : Mode::Split;

    ImageHandle image = imaging::LoadImageFile(input);
    if (!image) {
        fail(outcome, *image.failure());
        return outcome;
    }
    if (outcome.mode == Mode::Resize)
        convertResize(outcome, image, options, numbers.percentage, outputFolder, turn);
    else
        convertSplit(outcome, image, options, numbers.threshold, outputFolder, turn);
    return outcome;
}

} // namespace batch
