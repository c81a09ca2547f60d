#pragma once

#include <string>
#include <string_view>

namespace batch {

enum class Mode { Resize, Split };

// Which way the book opens, which decides the half that is page "a".
enum class Binding {
    Left,  // left-opening: the right half is page "a"
    Right, // right-opening (Japanese books): the left half is page "a"
};

enum class OutputFormat { Png, Jpeg };

// One file made of a run's pages, besides them or instead of them.
enum class BookFormat { None, Pdf, Cbz };

// The six choices that steer a batch run, as the window shows them. The settings store and the
// command line translate to and from their own spellings.
struct ConversionOptions {
    std::string DivSize = "1000";       // split threshold width in pixels, as typed
    Binding OpenType = Binding::Right;
    Mode SelectType = Mode::Split;
    std::string ScalePercent = "50";    // resize percentage, as typed
    bool Convert16 = false;             // reduce resized images to 16-bit colour
    OutputFormat OutputType = OutputFormat::Jpeg;
    // JPEG pages are cut from the scan's compressed data wherever that is exact; set, every
    // JPEG result is decoded and encoded afresh at quality 100 without chroma subsampling.
    bool ReencodeJpeg = false;
    // A JPEG spread is cut at the block-grid column nearest its middle, so that both pages are
    // written from its compressed data; unset, the pages are exactly the two halves.
    bool Lossless = false;
    // Each spread is cut at the gutter found in it, rather than at its middle.
    bool FindGutter = false;
    // An image wider than the threshold that shows one page is copied whole, as a narrow one.
    bool KeepSinglePages = false;
    // Every page is cut to its paper and a small margin: the table, the cradle, rulers and charts
    // around it are left out. Its edge at the fold stays at the cut.
    bool Crop = false;
    // After the run, its pages also go into one file in reading order, named after the book.
    BookFormat Book = BookFormat::None;
    // With a book, the pages are removed once the book is made: only the book is left.
    bool BookOnly = false;
};

// ".png" or ".jpg".
std::string outputExtension(OutputFormat format);

// The text-to-number rule of the two edits: leading white space, an optional sign, then the
// decimal digits up to the first other character. No digits gives 0; a value beyond the
// 32-bit range gives the nearest limit.
int textToNumber(std::string_view text);

} // namespace batch
