/*
 * Draws a grid of labelled thumbnails and writes it as JPEG or PNG one row of cells at a time, so
 * the strip buffer is never taller than one cell. writeContactSheet settles the grid, opens a
 * pending file, lets workers run drawCell for the images of a row, copies the cells into the strip
 * and passes that to the row writer. After the last row the writer is finished, and the file is
 * synced, closed and given its name. The result lists where each picture and cell lies on the
 * sheet, in the order of the images; on failure both lists are emptied and the pending file is
 * removed.
 */
#include "imaging/contact_sheet.h"

#include "imaging/atomic_file.h"
#include "imaging/image_source.h"
#include "imaging/sheet_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace imaging {
namespace {

constexpr int kPadding = 8;
constexpr int kLabelHeight = 36; // two lines of the label's font
constexpr int kCellWidth = kSheetCellWidth;
constexpr int kCellHeight = kSheetCellHeight;
// The cell size comes from the header, the layout from here; this keeps them in step. The three
// vertical paddings lie above the picture, between it and the label, and below the label.
static_assert(kCellWidth == kSheetPicture + 2 * kPadding && kCellHeight == kSheetPicture + kLabelHeight + 3 * kPadding);
constexpr int kMarkWidth = 4;
// libjpeg writes at most 65500 pixels a side; the sheet grows wider before it grows past this.
constexpr int kMaxSheetHeight = 60000;
constexpr int kJpegQuality = 90;

std::vector<double> ink(const unsigned char (&colour)[3])
{
    return {double(colour[0]), double(colour[1]), double(colour[2])};
}

// VImage::text reads its input as Pango markup, so a bare & or < in a file name would make the
// whole label fail.
std::string escapedForPango(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

// A frame `thickness` pixels wide just inside the rectangle.
void drawFrame(VImage& canvas, const std::vector<double>& colour, Rect around, int thickness)
{
    // Four filled bars that overlap at the corners. Each lies inside the rectangle, so `thickness`
    // grows inward.
    canvas.draw_rect(colour, around.x, around.y, around.width, thickness, VImage::option()->set("fill", true));
    canvas.draw_rect(colour, around.x, around.y + around.height - thickness, around.width, thickness,
                     VImage::option()->set("fill", true));
    canvas.draw_rect(colour, around.x, around.y, thickness, around.height, VImage::option()->set("fill", true));
    canvas.draw_rect(colour, around.x + around.width - thickness, around.y, thickness, around.height,
                     VImage::option()->set("fill", true));
}

// One image's cell: its picture centred in the square above, its label below. `picture` gets
// where the picture lies within the cell.
VImage drawCell(const SheetImage& image, std::optional<Rect>& picture)
{
    VImage cell = VImage::black(kCellWidth, kCellHeight, VImage::option()->set("bands", 3)).new_from_image({255, 255, 255});
    // The draw calls change pixels in place, so the cell needs memory of its own first.
    cell = cell.copy_memory();
    std::string why;
    std::string label = image.label;
    ImageHeader shown;
    // A picture that cannot be made is no error for the sheet: the cell shows a grey square with
    // the reason under its label, and `picture` stays empty.
    if (const std::optional<VImage> thumb = thumbnailPixels(image.file, kSheetPicture, shown, why)) {
        // Centred in both directions: a thumbnail 60 pixels narrower than the square starts at x =
        // 8 + 30 = 38.
        const Rect at{kPadding + (kSheetPicture - thumb->width()) / 2, kPadding + (kSheetPicture - thumb->height()) / 2,
                      thumb->width(), thumb->height()};
        cell.draw_image(*thumb, at.x, at.y);
        // Crops and the cut column are measured in the pixels of `shown`, not of the thumbnail.
        // One factor serves both directions, and max() avoids a division by zero.
        const double scale = double(at.width) / std::max(shown.width, 1);
        for (const Rect& crop : image.crops) {
            // Outward to whole pixels of the picture, so that a crop never looks smaller than it is.
            const int x0 = at.x + int(std::floor(crop.x * scale));
            const int y0 = at.y + int(std::floor(crop.y * scale));
            // With scale 0.1, a crop at x = 25 that is 50 wide runs from floor(2.5) = 2 to
            // ceil(7.5) = 8. The minimum keeps rounding from carrying the frame past the picture.
            const int x1 = std::min(at.x + at.width, at.x + int(std::ceil((crop.x + crop.width) * scale)));
            const int y1 = std::min(at.y + at.height, at.y + int(std::ceil((crop.y + crop.height) * scale)));
            // Below two pixels a side, opposite edges of the frame would fall together.
            if (x1 - x0 >= 2 && y1 - y0 >= 2)
                drawFrame(cell, ink(kSheetCropColour), {x0, y0, x1 - x0, y1 - y0}, 1);
        }
        if (image.cutColumn) {
            // Three pixels wide, centred on the first column of the right page, within the picture.
            const int x = at.x + int(std::lround(double(*image.cutColumn) * at.width / std::max(shown.width, 1)));
            // At the picture's edge the bar gets narrower instead of leaving it: for column 0 it
            // covers two pixels.
            const int left = std::clamp(x - 1, at.x, at.x + at.width - 1);
            const int right = std::clamp(x + 1, at.x, at.x + at.width - 1);
            cell.draw_rect(ink(kSheetCutColour), left, at.y, right - left + 1, at.height,
                           VImage::option()->set("fill", true));
        }
        // Lies around the picture, in the padding, and covers none of it.
        if (image.whole)
            drawFrame(cell, ink(kSheetWholeColour), {at.x - 3, at.y - 3, at.width + 6, at.height + 6}, 3);
        picture = at;
    } else {
        cell.draw_rect({224, 224, 224}, kPadding, kPadding, kSheetPicture, kSheetPicture,
                       VImage::option()->set("fill", true));
        label += "\n" + why;
    }
    // Takes the outer 4 of the 8 pixels of padding, so it does not meet the frame above, which
    // reaches 3 pixels out from the picture.
    if (image.marked)
        drawFrame(cell, ink(kSheetMarkColour), {0, 0, kCellWidth, kCellHeight}, kMarkWidth);
    try {
        VImage text = VImage::text(escapedForPango(label).c_str(), VImage::option()
                                                                       ->set("font", "sans 9")
                                                                       ->set("width", kSheetPicture)
                                                                       ->set("dpi", 96)
                                                                       ->set("wrap", VIPS_TEXT_WRAP_WORD_CHAR));
        // Long names wrap to more lines than there is room for; what goes beyond the label's
        // height is cut off.
        const int textHeight = std::min(text.height(), kLabelHeight);
        text = text.crop(0, 0, std::min(text.width(), kSheetPicture), textHeight);
        // The rendered text serves as the mask through which black is drawn.
        cell.draw_mask({0, 0, 0}, text, kPadding, 2 * kPadding + kSheetPicture);
    } catch (const VError& error) {
        // Without the label the picture still says the most; the name is missing from it only.
        takeErrorText(error);
    }
    return cell;
}

} // namespace

ContactSheet writeContactSheet(const std::vector<SheetImage>& images, SheetFormat format,
                               const std::filesystem::path& path, unsigned workers, std::stop_token stop)
{
    ContactSheet sheet;
    // Returns the sheet with the reason and without positions, since no file will be there for
    // them to describe. `stopped` is kept.
    const auto fail = [&](FailureKind kind, const std::string& reason) {
        sheet.failure = Failure{kind, reason};
        sheet.pictures.clear();
        sheet.cells.clear();
        return sheet;
    };
    // Has to come first: with no images `across` would be 0, and the row count divides by it.
    if (images.empty())
        return fail(FailureKind::TooSmall, "the contact sheet " + path.string() +
                                               " was not drawn: no image was converted or failed");
    if (auto failure = startVips())
        return fail(failure->kind, "cannot draw the contact sheet " + path.string() + ": " + failure->reason);
    const std::size_t count = images.size();
    const std::size_t rowsThatFit = kMaxSheetHeight / kCellHeight;
    // Up to six images stand in one row, and more columns are added only when the rows would
    // exceed the height limit. If 200 rows fitted, 1500 images would need (1500 + 199) / 200 = 8
    // across and make 188 rows. kSheetMaxAcross caps the width in any case.
    const std::size_t across =
        std::min<std::size_t>(kSheetMaxAcross, std::max(std::min<std::size_t>(count, 6), (count + rowsThatFit - 1) / rowsThatFit));
    const std::size_t rows = (count + across - 1) / across;
    // Reached only when the cap on columns leaves too many rows. PNG goes on with the taller
    // sheet.
    if (format == SheetFormat::Jpeg && rows > rowsThatFit)
        return fail(FailureKind::TooLargeForJpeg,
                    "the contact sheet " + path.string() + " was not drawn: a JPEG sheet holds at most " +
                        std::to_string(kSheetMaxAcross * rowsThatFit) + " images, and there are " +
                        std::to_string(count) + "; name it .png");
    // Keeps the height computed below within an int.
    if (rows > std::size_t(INT32_MAX) / kCellHeight)
        return fail(FailureKind::SizeOutOfRange, "the contact sheet " + path.string() + " was not drawn: too many images");
    const int width = int(across) * kCellWidth;
    const int height = int(rows) * kCellHeight;
    const std::size_t stripBytes = std::size_t(width) * kCellHeight * 3;

    // A bare file name has no parent, and the temporary file then belongs in the current folder.
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    // From here on, every return that has not named the file removes it through this object.
    PendingFile pending;
    int fd = -1;
    if (auto failure = createPending(folder, pending, fd))
        return fail(FailureKind::WriteFailed, "cannot write the contact sheet " + path.string() + ": " + *failure);
    std::optional<std::string> failure;
    try {
        // Lives only inside the try block, so it is gone before the descriptor is synced and
        // closed.
        const std::unique_ptr<RowWriter> writer = format == SheetFormat::Jpeg
                                                      ? jpegRowWriter(fd, width, height, kJpegQuality)
                                                      : pngRowWriter(fd, width, height);
        std::vector<unsigned char> strip(stripBytes);
        for (std::size_t row = 0; row < rows && !failure; ++row) {
            // Looked at between rows only: a row that has begun is completed first.
            if (stop.stop_requested()) {
                sheet.stopped = true;
                failure = "the contact sheet " + path.string() + " was not finished: the command was stopped";
                break;
            }
            // This row's pictures are made side by side, each by one worker.
            const std::size_t first = row * across;
            const std::size_t last = std::min(count, first + across);
            // One slot per image, sized in advance. Each worker writes only the slots of the
            // numbers it drew, so no lock is needed.
            std::vector<VImage> cells(last - first);
            std::vector<std::optional<Rect>> pictures(last - first);
            std::vector<std::string> failures(last - first);
            std::atomic<std::size_t> next{first};
            const auto work = [&] {
                // Each worker takes the next number until it draws one past the end, so a slow
                // picture holds up only its own worker.
                for (std::size_t i; (i = next++) < last;) {
                    // An exception that left a thread's function would end the program, so it
                    // becomes text in the image's slot; text there marks the failure.
                    try {
                        cells[i - first] = drawCell(images[i], pictures[i - first]);
                    } catch (const VError& error) {
                        failures[i - first] = takeErrorText(error);
                    } catch (const std::bad_alloc&) {
                        failures[i - first] = "not enough memory";
                    }
                }
            };
            {
                // The block's end joins the threads, which has to happen before the cells are read
                // below.
                std::vector<std::jthread> pool;
                // Counts from 1 because this thread works too: with 8 workers and 3 images in the
                // row, two threads are started. Zero workers counts as one.
                for (unsigned w = 1; w < std::max(workers, 1u) && w < last - first; ++w) {
                    try {
                        pool.emplace_back(work);
                    } catch (const std::system_error&) {
                        break; // the workers already started draw the rest
                    }
                }
                work();
            }
            // The last row may be short, and would otherwise show cells of the row before: 14
            // images at 6 across leave four places empty in the third row.
            std::fill(strip.begin(), strip.end(), 255);
            for (std::size_t i = first; i < last; ++i) {
                if (!failures[i - first].empty()) {
                    failure = "cannot draw the contact sheet " + path.string() + ": " + images[i].file.string() + ": " +
                              failures[i - first];
                    break;
                }
                const int x = int(i - first) * kCellWidth;
                const int y = int(row) * kCellHeight;
                const std::optional<Rect>& picture = pictures[i - first];
                // An image without a picture still gets an entry, an empty one, so that the
                // indexes keep matching the images.
                sheet.pictures.push_back(picture ? Rect{picture->x + x, picture->y + y, picture->width, picture->height}
                                                 : Rect{});
                sheet.cells.push_back({x, y, kCellWidth, kCellHeight});
                std::size_t size = 0;
                void* pixels = cells[i - first].write_to_memory(&size);
                const auto* bytes = static_cast<const unsigned char*>(pixels);
                // Copied line by line, since a line of the strip spans all cells of the row while
                // a line of the cell is only kCellWidth pixels, at 3 bytes each.
                for (int line = 0; line < kCellHeight; ++line)
                    std::memcpy(&strip[(std::size_t(line) * width + std::size_t(x)) * 3],
                                bytes + std::size_t(line) * kCellWidth * 3, std::size_t(kCellWidth) * 3);
                g_free(pixels);
            }
            if (!failure)
                if (auto written = writer->write(strip.data(), kCellHeight))
                    failure = "cannot write the contact sheet " + path.string() + ": " + *written;
        }
        if (!failure)
            if (auto written = writer->finish())
                failure = "cannot write the contact sheet " + path.string() + ": " + *written;
    } catch (const VError& error) {
        failure = "cannot draw the contact sheet " + path.string() + ": " + takeErrorText(error);
    } catch (const std::bad_alloc&) {
        failure = "not enough memory to draw the contact sheet " + path.string();
    }
    // Before the rename, so that the real name is not given to data that has yet to reach the
    // disk.
    if (!failure && ::fsync(fd) != 0)
        failure = "cannot write the contact sheet " + path.string() + ": " + std::strerror(errno);
    // Closed after a failure as well, whose earlier reason is then kept.
    if (::close(fd) != 0 && !failure)
        failure = "cannot write the contact sheet " + path.string() + ": " + std::strerror(errno);
    if (!failure) {
        // nameFiles takes a set. Moving the file in passes on the duty to remove it, should the
        // rename fail.
        std::vector<PendingFile> files;
        files.push_back(std::move(pending));
        if (auto named = nameFiles(files, {path}))
            failure = "cannot write the contact sheet " + path.string() + ": " + *named;
    }
    // Drawing errors, lack of memory and a stop also arrive here as WriteFailed; `stopped` tells
    // the last one apart.
    if (failure)
        return fail(FailureKind::WriteFailed, *failure);
    return sheet;
}

} // namespace imaging
