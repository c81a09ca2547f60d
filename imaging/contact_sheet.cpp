#include "imaging/contact_sheet.h"

#include "imaging/image_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

namespace imaging {
namespace {

constexpr int kPadding = 8;
constexpr int kLabelHeight = 36; // two lines of the label's font
constexpr int kCellWidth = kSheetPicture + 2 * kPadding;
constexpr int kCellHeight = kSheetPicture + kLabelHeight + 3 * kPadding;
constexpr int kMarkWidth = 4;
// A JPEG holds at most 65535 pixels a side; the sheet grows wider before it grows past this.
constexpr int kMaxSheetHeight = 60000;

std::vector<double> ink(const unsigned char (&colour)[3])
{
    return {double(colour[0]), double(colour[1]), double(colour[2])};
}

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
    cell = cell.copy_memory();
    std::string why;
    std::string label = image.label;
    ImageHeader shown;
    if (const std::optional<VImage> thumb = thumbnailPixels(image.file, kSheetPicture, shown, why)) {
        const Rect at{kPadding + (kSheetPicture - thumb->width()) / 2, kPadding + (kSheetPicture - thumb->height()) / 2,
                      thumb->width(), thumb->height()};
        cell.draw_image(*thumb, at.x, at.y);
        if (image.cutColumn) {
            // Three pixels wide, centred on the first column of the right page, within the picture.
            const int x = at.x + int(std::lround(double(*image.cutColumn) * at.width / std::max(shown.width, 1)));
            const int left = std::clamp(x - 1, at.x, at.x + at.width - 1);
            const int right = std::clamp(x + 1, at.x, at.x + at.width - 1);
            cell.draw_rect(ink(kSheetCutColour), left, at.y, right - left + 1, at.height,
                           VImage::option()->set("fill", true));
        }
        if (image.whole)
            drawFrame(cell, ink(kSheetWholeColour), {at.x - 3, at.y - 3, at.width + 6, at.height + 6}, 3);
        picture = at;
    } else {
        cell.draw_rect({224, 224, 224}, kPadding, kPadding, kSheetPicture, kSheetPicture,
                       VImage::option()->set("fill", true));
        label += "\n" + why;
    }
    if (image.marked)
        drawFrame(cell, ink(kSheetMarkColour), {0, 0, kCellWidth, kCellHeight}, kMarkWidth);
    try {
        VImage text = VImage::text(escapedForPango(label).c_str(), VImage::option()
                                                                       ->set("font", "sans 9")
                                                                       ->set("width", kSheetPicture)
                                                                       ->set("dpi", 96)
                                                                       ->set("wrap", VIPS_TEXT_WRAP_WORD_CHAR));
        const int textHeight = std::min(text.height(), kLabelHeight);
        text = text.crop(0, 0, std::min(text.width(), kSheetPicture), textHeight);
        cell.draw_mask({0, 0, 0}, text, kPadding, 2 * kPadding + kSheetPicture);
    } catch (const VError& error) {
        // Without the label the picture still says the most; the name is missing from it only.
        takeErrorText(error);
    }
    return cell;
}

} // namespace

ContactSheet drawContactSheet(const std::vector<SheetImage>& images, SheetFormat format, unsigned workers)
{
    ContactSheet sheet;
    if (auto failure = startVips()) {
        sheet.encoded.failure = failure;
        return sheet;
    }
    const int count = std::max<int>(1, int(images.size()));
    const int rowsThatFit = kMaxSheetHeight / kCellHeight;
    const int across = std::max(std::min(count, 6), (count + rowsThatFit - 1) / rowsThatFit);
    try {
        // The pictures are made side by side, each by one worker; the cells keep their order.
        std::vector<VImage> cells(images.size());
        std::vector<std::optional<Rect>> pictures(images.size());
        std::vector<std::string> failures(images.size());
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i; (i = next++) < images.size();) {
                try {
                    cells[i] = drawCell(images[i], pictures[i]);
                } catch (const VError& error) {
                    failures[i] = takeErrorText(error);
                } catch (const std::bad_alloc&) {
                    failures[i] = "not enough memory";
                }
            }
        };
        {
            std::vector<std::jthread> pool;
            for (unsigned w = 1; w < std::max(workers, 1u) && w < images.size(); ++w) {
                try {
                    pool.emplace_back(work);
                } catch (const std::system_error&) {
                    break; // the workers already started draw the rest
                }
            }
            work();
        }
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (!failures[i].empty())
                throw Failure{FailureKind::WriteFailed,
                              "cannot draw the contact sheet: " + images[i].file.string() + ": " + failures[i]};
            const int x = int(i) % across * kCellWidth;
            const int y = int(i) / across * kCellHeight;
            const std::optional<Rect>& picture = pictures[i];
            sheet.pictures.push_back(picture ? Rect{picture->x + x, picture->y + y, picture->width, picture->height}
                                             : Rect{});
            sheet.cells.push_back({x, y, kCellWidth, kCellHeight});
        }
        if (cells.empty())
            cells.push_back(VImage::black(kCellWidth, kCellHeight, VImage::option()->set("bands", 3)).new_from_image({255, 255, 255}));
        VImage whole = VImage::arrayjoin(cells, VImage::option()
                                                    ->set("across", across)
                                                    ->set("background", std::vector<double>{255, 255, 255}));
        whole = whole.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        VipsBlob* blob = format == SheetFormat::Jpeg
                             ? whole.jpegsave_buffer(VImage::option()->set("Q", 90))
                             : whole.pngsave_buffer(VImage::option()->set("compression", 6));
        std::size_t size = 0;
        const void* bytes = vips_blob_get(blob, &size);
        sheet.encoded.bytes.assign(static_cast<const char*>(bytes), size);
        vips_area_unref(VIPS_AREA(blob));
    } catch (const VError& error) {
        sheet.encoded.failure = Failure{FailureKind::WriteFailed, "cannot draw the contact sheet: " + takeErrorText(error)};
    } catch (const Failure& failure) {
        sheet.encoded.failure = failure;
    } catch (const std::bad_alloc&) {
        sheet.encoded.failure = Failure{FailureKind::OutOfMemory, "not enough memory to draw the contact sheet"};
    }
    if (sheet.encoded.failure) {
        sheet.pictures.clear();
        sheet.cells.clear();
    }
    return sheet;
}

} // namespace imaging
