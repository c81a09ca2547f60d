// The book of a run as other programs read it: korvane-cli --book run as a user runs it, its
// PDF checked by qpdf and poppler's pdfinfo, pdfimages and pdftoppm, its CBZ by Python's
// zipfile.

#include "book/book.h"
#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace testing_images;

Finished runProgram(const TempDir& dir, std::vector<std::string> args)
{
    return waitForProgram(dir, startProgram(dir, std::move(args)));
}

Finished runCli(const TempDir& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), KORVANE_CLI);
    return runProgram(dir, std::move(args));
}

// The run object of a --json report: its last line.
nlohmann::json runObject(const std::string& out)
{
    const auto start = out.rfind('\n', out.size() - 2);
    return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1));
}

// The kinds of page a book is made of, each from a spread of its own kind.
enum class Kind { Baseline, Progressive, Grey, Cmyk, Png, PngAlpha, Png16 };

struct KindCase {
    Kind kind;
    const char* name;
};

constexpr KindCase kKinds[] = {
    {Kind::Baseline, "baseline JPEG"}, {Kind::Progressive, "progressive JPEG"}, {Kind::Grey, "grey JPEG"},
    {Kind::Cmyk, "CMYK JPEG"},         {Kind::Png, "PNG"},                      {Kind::PngAlpha, "PNG with alpha"},
    {Kind::Png16, "16-bit PNG"},
};

bool isJpeg(Kind kind)
{
    return kind == Kind::Baseline || kind == Kind::Progressive || kind == Kind::Grey || kind == Kind::Cmyk;
}

// A spread of the kind, written under `path` without its extension; returns the file.
std::filesystem::path writeSpread(Kind kind, const std::filesystem::path& path, int seed)
{
    const int width = 480;
    const int height = 320;
    vips::VImage picture = noisyPositionImage(width, height);
    // Spreads of one book differ, so that a page in the wrong place shows.
    picture = picture.flip(seed % 2 ? VIPS_DIRECTION_VERTICAL : VIPS_DIRECTION_HORIZONTAL);
    JpegLayout layout;
    layout.dpi = 300;
    switch (kind) {
    case Kind::Baseline:
        writeJpeg(picture, path.string() + ".jpg", layout);
        return path.string() + ".jpg";
    case Kind::Progressive:
        layout.progressive = true;
        writeJpeg(picture, path.string() + ".jpg", layout);
        return path.string() + ".jpg";
    case Kind::Grey:
        writeJpeg(picture.extract_band(0), path.string() + ".jpg", layout);
        return path.string() + ".jpg";
    case Kind::Cmyk: {
        // Paper with a black block of pure K on each page. Read without the inversion that
        // Adobe's marker declares, the paper would come out black.
        const vips::VImage xy = vips::VImage::xyz(width, height);
        const vips::VImage x = xy.extract_band(0) % (width / 2);
        const vips::VImage y = xy.extract_band(1);
        const vips::VImage ink = ((x >= 60) & (x < 140) & (y >= 100) & (y < 180)).ifthenelse(255, 0);
        const vips::VImage none = vips::VImage::black(width, height);
        // libvips writes CMYK inverted, with Adobe's marker, as Photoshop does.
        save(vips::VImage::bandjoin({none, none, none, ink})
                 .cast(VIPS_FORMAT_UCHAR)
                 .copy(vips::VImage::option()
                           ->set("interpretation", VIPS_INTERPRETATION_CMYK)
                           ->set("xres", 300 / 25.4)
                           ->set("yres", 300 / 25.4)),
             path.string() + ".jpg");
        return path.string() + ".jpg";
    }
    case Kind::Png:
        save(picture, path.string() + ".png");
        return path.string() + ".png";
    case Kind::PngAlpha: {
        const vips::VImage alpha = (vips::VImage::xyz(width, height).extract_band(0) % 200 + 40).cast(VIPS_FORMAT_UCHAR);
        save(picture.bandjoin(alpha).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
             path.string() + ".png");
        return path.string() + ".png";
    }
    case Kind::Png16: {
        // Low bytes of their own, so that a book cut to 8 bits shows.
        const vips::VImage deep = picture.cast(VIPS_FORMAT_USHORT) * 256 + (picture.cast(VIPS_FORMAT_USHORT) * 7) % 256;
        save(deep.cast(VIPS_FORMAT_USHORT).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
             path.string() + ".png");
        return path.string() + ".png";
    }
    }
    return {};
}

// The pages a book of two spreads holds, in reading order: page a then page b of each.
std::vector<std::filesystem::path> pagesInOrder(const std::filesystem::path& output, const std::string& extension)
{
    return {output / ("s1a" + extension), output / ("s1b" + extension), output / ("s2a" + extension),
            output / ("s2b" + extension)};
}

// The image files pdfimages wrote, sorted, without the soft masks (listed after each image).
std::vector<std::filesystem::path> extracted(const std::filesystem::path& folder, const std::string& prefix)
{
    std::vector<std::filesystem::path> files;
    for (const auto& name : fileNames(folder))
        if (name.rfind(prefix, 0) == 0)
            files.push_back(folder / name);
    return files;
}

// The object numbers of the images pdfimages -list lists, in its order.
std::vector<std::string> imageObjects(const std::string& list)
{
    std::vector<std::string> objects;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (field.size() > 10 && field[2] == "image")
            objects.push_back(field[10]);
    }
    return objects;
}

// A 16-bit image's samples as a PDF stream holds them: rows packed, each sample big-endian.
std::string bigEndianSamples(const vips::VImage& image)
{
    std::size_t size = 0;
    void* memory = image.write_to_memory(&size);
    std::string samples(static_cast<const char*>(memory), size);
    g_free(memory);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        std::swap(samples[i], samples[i + 1]);
    return samples;
}

// An image of 1 to 4 bands as 8-bit RGB, as a viewer shows it on white paper.
vips::VImage shownOnPaper(const vips::VImage& page)
{
    vips::VImage image = page;
    if (image.bands() == 2 || image.bands() == 4)
        image = image.flatten(vips::VImage::option()->set(
            "background", std::vector<double>{image.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0}));
    if (image.format() == VIPS_FORMAT_USHORT)
        image = image / 256;
    if (image.bands() == 1)
        image = vips::VImage::bandjoin({image, image, image});
    return image.cast(VIPS_FORMAT_UCHAR);
}

class BookOfKind : public ::testing::TestWithParam<std::tuple<KindCase, const char*>> {};

TEST_P(BookOfKind, PdfHoldsThePagesUnchangedInReadingOrder)
{
    const auto [kind, binding] = GetParam();
    TempDir dir;
    const auto folder = dir / "Tale of Two";
    std::filesystem::create_directory(folder);
    writeSpread(kind.kind, folder / "s1", 1);
    writeSpread(kind.kind, folder / "s2", 2);
    const bool jpeg = isJpeg(kind.kind);
    const auto run = runCli(dir, {"--book", "pdf", "--binding", binding, "--threshold", "400", "--json", "--format",
                                  jpeg ? "jpg" : "png", folder.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto output = folder / "Output0";
    const auto pdf = output / "Tale of Two.pdf";
    const auto pages = pagesInOrder(output, jpeg ? ".jpg" : ".png");
    std::uintmax_t pageBytes = 0;
    for (const auto& page : pages)
        pageBytes += std::filesystem::file_size(page);

    const auto report = runObject(run.out)["book"];
    EXPECT_EQ(report["path"], pdf.string());
    EXPECT_EQ(report["pages"], 4);
    EXPECT_EQ(report["bytes"], std::filesystem::file_size(pdf));
    if (jpeg)
        EXPECT_LE(std::filesystem::file_size(pdf), pageBytes + 1024 * pages.size()) << "at most 1 KiB a page more";

    const auto check = runProgram(dir, {"/usr/bin/qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.err, "");

    const auto info = runProgram(dir, {"/usr/bin/pdfinfo", pdf.string()});
    EXPECT_NE(info.out.find("Pages:           4\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Title:           Tale of Two\n"), std::string::npos) << info.out;
    // 240 x 320 pixels at 300 dpi.
    EXPECT_NE(info.out.find("Page size:       57.6 x 76.8 pts"), std::string::npos) << info.out;

    // The reading direction, as the document catalogue declares it.
    const auto json = runProgram(dir, {"/usr/bin/qpdf", "--json", pdf.string()});
    const bool rightToLeft = std::string(binding) == "left";
    EXPECT_EQ(json.out.find("/R2L") != std::string::npos, rightToLeft) << "only a right-to-left book is marked so";
    EXPECT_NE(json.out.find("\"/PageLayout\": \"/TwoPageLeft\""), std::string::npos)
        << "the first spread's pages face each other";

    const auto images = dir / "images";
    std::filesystem::create_directory(images);
    const auto all = runProgram(dir, {"/usr/bin/pdfimages", jpeg ? "-all" : "-png", pdf.string(), (images / "i").string()});
    ASSERT_EQ(all.status, 0) << all.err;
    const auto list = runProgram(dir, {"/usr/bin/pdfimages", "-list", pdf.string()});
    const auto files = extracted(images, "i-");
    const bool alpha = kind.kind == Kind::PngAlpha;
    ASSERT_EQ(files.size(), pages.size() * (alpha ? 2 : 1)) << list.out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i].filename().string());
        const auto image = files[alpha ? 2 * i : i];
        if (jpeg) {
            EXPECT_EQ(readBytes(image), readBytes(pages[i])) << "the JPEG page byte for byte";
            continue;
        }
        const vips::VImage page = load(pages[i]);
        const vips::VImage colour = page.extract_band(0, vips::VImage::option()->set("n", alpha ? 3 : page.bands()));
        if (kind.kind == Kind::Png16) {
            // pdfimages writes 16-bit samples from their high bytes; qpdf gives the stream's
            // samples as they are, once its filter and PNG predictors are undone.
            const auto samples = runProgram(dir, {"/usr/bin/qpdf", "--show-object=" + imageObjects(list.out)[i],
                                                  "--filtered-stream-data", pdf.string()});
            EXPECT_EQ(samples.out, bigEndianSamples(colour)) << "the PNG page's 16-bit samples";
            continue;
        }
        const vips::VImage got = load(image);
        ASSERT_EQ(got.format(), page.format());
        EXPECT_EQ(maxDifference(got, colour), 0) << "the PNG page's pixels";
        if (alpha)
            EXPECT_EQ(maxDifference(load(files[2 * i + 1]), page.extract_band(3)), 0) << "its alpha as a soft mask";
    }
    // Grey stays grey, colour stays colour: one image line of pdfimages -list a page, in its colour.
    const std::string colour = kind.kind == Kind::Grey ? " gray " : kind.kind == Kind::Cmyk ? " cmyk " : " rgb ";
    std::size_t inColour = 0;
    for (std::size_t at = list.out.find(" image "); at != std::string::npos; at = list.out.find(" image ", at + 1))
        inColour += list.out.substr(at, 40).find(colour) != std::string::npos;
    EXPECT_EQ(inColour, pages.size()) << list.out;

    // A page drawn by a renderer that is not ours looks as the page file does. Drawn at four
    // times its resolution and sampled at the middle of each pixel of the page, so that the
    // smoothing at the edges of the renderer's pixels stays out.
    const auto rendered = dir / "rendered";
    const auto draw = runProgram(dir, {"/usr/bin/pdftoppm", "-f", "2", "-l", "2", "-r", "1200", "-png", "-singlefile",
                                       pdf.string(), rendered.string()});
    ASSERT_EQ(draw.status, 0) << draw.err;
    const vips::VImage shown =
        load(rendered.string() + ".png").resize(0.25, vips::VImage::option()->set("kernel", VIPS_KERNEL_NEAREST));
    ASSERT_EQ(shown.width(), 240);
    ASSERT_EQ(shown.height(), 320);
    if (kind.kind == Kind::Cmyk) {
        // Paper white, the pure-K block black.
        EXPECT_GE(shown.crop(0, 0, 240, 60).min(), 240) << "the inverted CMYK read back as paper";
        EXPECT_LE(shown.crop(70, 110, 60, 60).max(), 60) << "and the ink as black";
        return;
    }
    // Within the rounding of laying alpha on paper and of 16 bits to 8, which the renderer and
    // libvips do each their own way.
    EXPECT_LE(maxDifference(shownOnPaper(shown), shownOnPaper(load(pages[1]))), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BookOfKind,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Values("right", "left")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + " binding " +
                                                std::get<1>(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The CBZ as Python's zipfile reads it: entry names, whether each is stored, its bytes into
// `into`, and ComicInfo.xml's fields, one "key value" a line.
std::string readCbz(const TempDir& dir, const std::filesystem::path& cbz, const std::filesystem::path& into)
{
    const char* script = R"(import sys, zipfile, xml.etree.ElementTree as ET
with zipfile.ZipFile(sys.argv[1]) as z:
    for e in z.infolist():
        print('entry', e.filename, 'stored' if e.compress_type == zipfile.ZIP_STORED else 'compressed')
        if e.filename != 'ComicInfo.xml':
            open(sys.argv[2] + '/' + e.filename, 'wb').write(z.read(e))
    info = ET.fromstring(z.read('ComicInfo.xml'))
    for child in info:
        print(child.tag, child.text)
)";
    std::filesystem::create_directory(into);
    return runProgram(dir, {"/usr/bin/python3", "-c", script, cbz.string(), into.string()}).out;
}

TEST(Book, CbzStoresThePagesInReadingOrderWithTheirDirection)
{
    for (const char* binding : {"right", "left"}) {
        SCOPED_TRACE(binding);
        TempDir dir;
        const auto folder = dir / "漫画 & <1>";
        std::filesystem::create_directory(folder);
        writeSpread(Kind::Baseline, folder / "s1", 1);
        writeSpread(Kind::Png, folder / "s2", 2);
        // A page narrower than the threshold stays whole: one page of the book.
        save(noisyPositionImage(200, 320), folder / "s3.png");
        const auto run = runCli(dir, {"--book", "cbz", "--binding", binding, "--threshold", "400", folder.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto output = folder / "Output0";
        const auto cbz = output / "漫画 & <1>.cbz";
        EXPECT_NE(run.err.find(cbz.string() + ": a book of 5 pages, " +
                               std::to_string(std::filesystem::file_size(cbz)) + " bytes\n"),
                  std::string::npos)
            << run.err;

        const std::vector<std::filesystem::path> pages = {output / "s1a.jpg", output / "s1b.jpg", output / "s2a.jpg",
                                                          output / "s2b.jpg", output / "s3.jpg"};
        const std::string read = readCbz(dir, cbz, dir / "entries");
        const bool rightToLeft = std::string(binding) == "left";
        const std::string expected = "entry 0001.jpg stored\nentry 0002.jpg stored\nentry 0003.jpg stored\n"
                                     "entry 0004.jpg stored\nentry 0005.jpg stored\nentry ComicInfo.xml compressed\n"
                                     "Title 漫画 & <1>\nPageCount 5\n" +
                                     std::string(rightToLeft ? "Manga YesAndRightToLeft\n" : "");
        EXPECT_EQ(read, expected);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(readBytes(dir / "entries" / ("000" + std::to_string(i + 1) + ".jpg")), readBytes(pages[i]));
        }
    }
}

TEST(Book, AFailedPageIsLeftOutAndNamedAndTheBookIsMadeOfTheOthers)
{
    for (const char* format : {"pdf", "cbz"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const auto folder = dir / "book";
        std::filesystem::create_directory(folder);
        writeSpread(Kind::Baseline, folder / "s1", 1);
        writeBytes(folder / "s2.jpg", readBytes(folder / "s1.jpg").substr(0, 600)); // cut short
        writeSpread(Kind::Baseline, folder / "s3", 3);
        const auto run = runCli(dir, {"--book", format, "--threshold", "400", "--json", folder.string()});
        EXPECT_EQ(run.status, 1) << "an input failed";
        const auto book = folder / "Output0" / (std::string("book.") + format);
        EXPECT_NE(run.err.find(folder.string() + "/s2.jpg: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(book.string() + ": a book of 4 pages, " +
                               std::to_string(std::filesystem::file_size(book)) +
                               " bytes; 1 input that failed is not in it\n"),
                  std::string::npos)
            << run.err;
        const auto report = runObject(run.out);
        EXPECT_EQ(report["failed"], 1);
        EXPECT_EQ(report["book"]["pages"], 4);
        if (std::string(format) == "pdf") {
            const auto info = runProgram(dir, {"/usr/bin/pdfinfo", book.string()});
            EXPECT_NE(info.out.find("Pages:           4\n"), std::string::npos) << info.out;
        }
    }
}

TEST(Book, BookOnlyLeavesTheBookAlone)
{
    TempDir dir;
    const auto folder = dir / "book";
    std::filesystem::create_directory(folder);
    writeSpread(Kind::Baseline, folder / "s1", 1);
    writeSpread(Kind::Png, folder / "s2", 2);
    const auto run = runCli(dir, {"--book", "pdf", "--book-only", "--threshold", "400", "--json", folder.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileNames(folder / "Output0"), std::vector<std::string>{"book.pdf"});
    EXPECT_EQ(runObject(run.out)["book"]["pages_removed"], true);
    const auto info = runProgram(dir, {"/usr/bin/pdfinfo", (folder / "Output0" / "book.pdf").string()});
    EXPECT_NE(info.out.find("Pages:           4\n"), std::string::npos) << info.out;

    const auto alone = runCli(dir, {"--book-only", folder.string()});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.err, "korvane-cli: --book-only needs --book pdf or --book cbz\n");
    const auto wrong = runCli(dir, {"--book", "epub", folder.string()});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "korvane-cli: --book takes pdf or cbz, not \"epub\"\n");
}

TEST(Book, AStoppedRunLeavesItsPagesAndNoBook)
{
    TempDir dir;
    const auto folder = dir / "book";
    std::filesystem::create_directory(folder);
    const auto spread = positionImage(2400, 1700);
    for (int i = 0; i < 24; ++i)
        save(spread, folder / ("p" + std::to_string(100 + i) + ".png"));
    for (const char* format : {"pdf", "cbz"}) {
        SCOPED_TRACE(format);
        const bool pdf = std::string(format) == "pdf";
        const pid_t cli = startProgram(dir, {KORVANE_CLI, "--book", format, "--book-only", "--json", "--format", "png",
                                             "--jobs", "2", folder.string()});
        ASSERT_GT(cli, 0);
        const auto out = folder / (pdf ? "Output0" : "Output1");
        while (!std::filesystem::exists(out) || std::filesystem::is_empty(out))
            usleep(1000);
        kill(cli, SIGINT);
        const auto run = waitForProgram(dir, cli);

        EXPECT_EQ(run.status, 130) << run.err;
        const auto names = fileNames(out);
        EXPECT_GT(names.size(), 0u) << "the pages written stay, --book-only or not";
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(name.find(".part"), std::string::npos);
            EXPECT_EQ(std::filesystem::path(name).extension(), ".png") << "no book, whole or partial";
        }
        EXPECT_NE(run.err.find(out.string() + "/book." + format + ": not made: the run was stopped\n"),
                  std::string::npos)
            << run.err;
        const auto book = runObject(run.out)["book"];
        EXPECT_EQ(book["path"], nullptr);
        EXPECT_EQ(book["error"], "not made: the run was stopped");
    }
}

TEST(Book, IsTheSameBytesWithOneOrTwoWorkersAndFromRunToRun)
{
    TempDir dir;
    const auto folder = dir / "Tale";
    std::filesystem::create_directory(folder);
    writeSpread(Kind::Baseline, folder / "s1", 1);
    writeSpread(Kind::Png, folder / "s2", 2);
    writeSpread(Kind::Progressive, folder / "s3", 3);
    int output = 0;
    for (const char* format : {"pdf", "cbz"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> books;
        for (const char* jobs : {"1", "2", "1"}) {
            const auto run = runCli(dir, {"--book", format, "--jobs", jobs, "--threshold", "400", folder.string()});
            ASSERT_EQ(run.status, 0) << run.err;
            books.push_back(readBytes(folder / ("Output" + std::to_string(output++)) / (std::string("Tale.") + format)));
        }
        EXPECT_TRUE(books[1] == books[0]) << "two workers make the book one does";
        EXPECT_TRUE(books[2] == books[0]) << "a run made again makes the same book";
    }
}

// A page's size in a PDF as its own numbers: the media box and the matrix that draws the
// image on it, as written.
struct PageNumbers {
    std::string mediaBox;
    std::string drawn;
};

// The numbers of every page of a PDF, read from qpdf's plain rendering of it.
std::vector<PageNumbers> pageNumbers(const TempDir& dir, const std::filesystem::path& pdf)
{
    const auto plain = dir / "plain.pdf";
    runProgram(dir, {"/usr/bin/qpdf", "--qdf", "--object-streams=disable", pdf.string(), plain.string()});
    std::string text = readBytes(plain);
    std::vector<PageNumbers> pages;
    std::vector<std::string> boxes;
    for (std::size_t at = text.find("/MediaBox ["); at != std::string::npos; at = text.find("/MediaBox [", at + 1)) {
        std::istringstream numbers(text.substr(at + 11, text.find(']', at) - at - 11));
        std::string number;
        std::string box;
        while (numbers >> number)
            box += (box.empty() ? "" : " ") + number;
        boxes.push_back(box);
    }
    std::vector<std::string> drawn;
    for (std::size_t at = text.find("\nq "); at != std::string::npos; at = text.find("\nq ", at + 1))
        drawn.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        pages.push_back({boxes[i], i < drawn.size() ? drawn[i] : ""});
    return pages;
}

TEST(Book, PageSizesAreWrittenInPlainDecimalsThatReadersDraw)
{
    struct Case {
        const char* name;
        int width;
        int height;
        double dpi; // 0: none stated
        bool png;
        const char* pageWidth;
        const char* pageHeight;
    };
    const Case cases[] = {
        // Ten thousand units and more: a JPEG stating 1 dpi (made smaller to fit 200 inches).
        {"JPEG at 1 dpi", 200, 150, 1, false, "14400", "10800"},
        // A tall PNG at 2835 pixels a metre (72 dpi as PNG states it).
        {"PNG at 72 dpi", 900, 10500, 72, true, "899.8875", "10498.6877"},
        {"JPEG at 7 dpi", 1000, 700, 7, false, "10285.7143", "7200"},
        // Every digit of a hundredth.
        {"JPEG at 300 dpi", 838, 600, 300, false, "201.12", "144"},
        // No resolution stated: 300 dpi, as a JPEG without one.
        {"PNG of no resolution", 900, 10500, 0, true, "216", "2520"},
        {"JPEG of no resolution", 900, 10500, 0, false, "216", "2520"},
    };
    TempDir dir;
    book::BookPages pages{"numbers", book::Direction::LeftToRight, false, {}};
    for (const Case& c : cases) {
        // Dark above, light below, so that a page drawn out of place, or not at all, shows.
        const vips::VImage y = vips::VImage::xyz(c.width, c.height).extract_band(1);
        const vips::VImage picture = (y < c.height / 2).ifthenelse(60, 190).cast(VIPS_FORMAT_UCHAR);
        const auto path = dir / (std::to_string(pages.pages.size()) + (c.png ? ".png" : ".jpg"));
        if (c.png && c.dpi > 0)
            save(picture.copy(vips::VImage::option()->set("xres", c.dpi / 25.4)->set("yres", c.dpi / 25.4)), path);
        else if (c.png) {
            save(picture, path);
            writeBytes(path, withoutChunk(readBytes(path), "pHYs"));
        }
        else
            writeJpeg(picture, path, {.dpi = int(c.dpi)});
        pages.pages.push_back(path);
    }
    const auto pdf = dir / "numbers.pdf";
    const auto made = book::writePdf(pages, pdf);
    ASSERT_FALSE(made.failure) << *made.failure;
    const auto check = runProgram(dir, {"/usr/bin/qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const auto numbers = pageNumbers(dir, pdf);
    ASSERT_EQ(numbers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbers[i].mediaBox, std::string("0 0 ") + c.pageWidth + " " + c.pageHeight);
        EXPECT_EQ(numbers[i].drawn, std::string("q ") + c.pageWidth + " 0 0 " + c.pageHeight + " 0 0 cm /Im Do Q");

        // Drawn by poppler 60 pixels high: dark above, light below, no white page.
        const auto drawn = dir / "drawn";
        const auto page = std::to_string(i + 1);
        const auto draw = runProgram(dir, {"/usr/bin/pdftoppm", "-f", page, "-l", page, "-scale-to", "60", "-gray",
                                           "-png", "-singlefile", pdf.string(), drawn.string()});
        ASSERT_EQ(draw.status, 0) << draw.err;
        const vips::VImage shown = load(drawn.string() + ".png");
        EXPECT_NEAR(shown.crop(0, 0, shown.width(), shown.height() / 2 - 2).avg(), 60, 3);
        EXPECT_NEAR(shown.crop(0, shown.height() / 2 + 2, shown.width(), shown.height() / 2 - 2).avg(), 190, 3);
    }
}

TEST(Book, AScanOfNoResolutionGivesPagesOfNoneAndBookPagesAt300Dpi)
{
    TempDir dir;
    const auto folder = dir / "Tale";
    std::filesystem::create_directory(folder);
    const vips::VImage picture = noisyPositionImage(480, 320);
    // Scans that state no resolution, each its format's way.
    save(picture, folder / "a.png");
    writeBytes(folder / "a.png", withoutChunk(readBytes(folder / "a.png"), "pHYs"));
    writeBytes(folder / "b.tif", tiffWithTiles(480, 320, 3, 480, 320, true));
    writeJpeg(picture, folder / "c.jpg", {});
    picture.write_to_file(((folder / "d.avif").string() + "[strip]").c_str());
    // And one that states 600 dpi (23622 pixels a metre), which its pages keep.
    save(picture.copy(vips::VImage::option()->set("xres", 600 / 25.4)->set("yres", 600 / 25.4)), folder / "e.png");
    const std::vector<std::string> stems = {"a", "b", "c", "d", "e"};

    int output = 0;
    for (const std::string format : {"jpg", "png"}) {
        SCOPED_TRACE(format);
        const auto run = runCli(dir, {"--book", "pdf", "--format", format, "--threshold", "400", folder.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto out = folder / ("Output" + std::to_string(output++));

        // What exiftool reads of each page's resolution.
        std::vector<std::string> args = {"/usr/bin/exiftool", "-j", "-n", "-JFIF:ResolutionUnit", "-JFIF:XResolution",
                                         "-EXIF:XResolution", "-PNG:PixelsPerUnitX", "-PNG:PixelUnits"};
        for (const auto& stem : stems)
            for (const char* half : {"a.", "b."})
                args.push_back((out / (stem + half + format)).string());
        const auto read = runProgram(dir, args);
        const auto pages = nlohmann::json::parse(read.out);
        ASSERT_EQ(pages.size(), 10u) << read.out << read.err;
        for (const auto& page : pages) {
            const std::string name = std::filesystem::path(page["SourceFile"].get<std::string>()).filename();
            SCOPED_TRACE(name);
            const bool stated = name[0] == 'e';
            if (format == "jpg") {
                EXPECT_EQ(page.value("ResolutionUnit", -1), stated ? 1 : 0) << page; // JFIF: dpi, or none
                if (stated)
                    EXPECT_EQ(page.value("XResolution", 0), 600) << page;
            } else {
                EXPECT_EQ(page.contains("PixelsPerUnitX"), stated) << page;
                EXPECT_FALSE(page.contains("XResolution")) << "nor an EXIF resolution: " << page;
                if (stated)
                    EXPECT_EQ(page.value("PixelsPerUnitX", 0), 23622) << page;
            }
        }

        // In the book, a page that states no resolution is taken at 300 dpi: 240 x 320 pixels
        // are 57.6 x 76.8 points.
        const auto numbers = pageNumbers(dir, out / "Tale.pdf");
        ASSERT_EQ(numbers.size(), 10u);
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            SCOPED_TRACE(stems[i / 2]);
            const char* expected = i < 8 ? "0 0 57.6 76.8" : format == "jpg" ? "0 0 28.8 38.4" : "0 0 28.8001 38.4001";
            EXPECT_EQ(numbers[i].mediaBox, expected);
        }
    }
}

// How the disk fills while the book is written, after the pages were.
enum class Full {
    FileSizeLimit, // no file may grow past a size (prlimit --fsize): writes fail with EFBIG
    SmallDisk,     // a file system of its own, a few hundred KiB: ENOSPC (only as root)
};

struct FullDiskCase {
    const char* format;
    Full full;
    bool bookOnly;
};

void PrintTo(const FullDiskCase& c, std::ostream* out)
{
    *out << c.format << (c.full == Full::SmallDisk ? " on a small disk" : " past a file size limit")
         << (c.bookOnly ? " with --book-only" : "");
}

class BookOnAFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// The sizes of a file system's blocks that files take: tmpfs gives whole pages of memory.
std::uintmax_t inBlocks(std::uintmax_t bytes)
{
    return (bytes + 4095) / 4096 * 4096;
}

TEST_P(BookOnAFullDisk, KeepsEveryPageLeavesNoBookAndFails)
{
    const auto [format, full, bookOnly] = GetParam();
    const std::string upper = std::string(format) == "pdf" ? "PDF" : "CBZ";
    TempDir dir;
    // The same scans made once where there is room, for the pages and the book's size.
    const auto roomy = dir / "roomy";
    std::filesystem::create_directory(roomy);
    for (int i = 1; i <= 3; ++i)
        writeSpread(Kind::Baseline, roomy / ("s" + std::to_string(i)), i);
    const std::vector<std::string> args = {"--book", format, "--threshold", "400", "--json"};
    auto withFolder = [&](std::vector<std::string> more, const std::filesystem::path& folder) {
        more.insert(more.end(), args.begin(), args.end());
        if (bookOnly)
            more.push_back("--book-only");
        more.push_back(folder.string());
        return more;
    };
    const auto reference = runCli(dir, {"--book", format, "--threshold", "400", "--json", roomy.string()});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::uintmax_t bookBytes = runObject(reference.out)["book"]["bytes"];
    std::uintmax_t sources = 0;
    for (int i = 1; i <= 3; ++i)
        sources += inBlocks(std::filesystem::file_size(roomy / ("s" + std::to_string(i) + ".jpg")));
    const std::vector<std::string> pages = {"s1a.jpg", "s1b.jpg", "s2a.jpg", "s2b.jpg", "s3a.jpg", "s3b.jpg"};
    std::uintmax_t pageBlocks = 0;
    for (const auto& page : pages)
        pageBlocks += inBlocks(std::filesystem::file_size(roomy / "Output0" / page));

    // Room for the scans and their pages, and for half the book.
    const auto folder = dir / "full";
    std::filesystem::create_directory(folder);
    std::vector<std::string> command;
    std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> mounted(
        nullptr, [](const std::filesystem::path* point) { umount2(point->c_str(), MNT_DETACH); });
    if (full == Full::SmallDisk) {
        const std::string size = "size=" + std::to_string(sources + pageBlocks + inBlocks(bookBytes / 2));
        if (geteuid() != 0 || mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0)
            GTEST_SKIP() << "a file system of its own needs root and a mount: " << std::strerror(errno);
        mounted.reset(&folder);
        command = withFolder({KORVANE_CLI}, folder);
    } else {
        // Pages as large as a third of the book fit, not the book.
        command = withFolder({"/usr/bin/prlimit", "--fsize=" + std::to_string(bookBytes / 2), KORVANE_CLI}, folder);
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "s" + std::to_string(i) + ".jpg";
        std::filesystem::copy_file(roomy / name, folder / name);
    }
    // A process past its file size limit is ended by SIGXFSZ, unless it ignores the signal,
    // as the child inherits from here: then its write fails.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const auto run = runProgram(dir, command);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(run.status, 1) << run.err;
    const auto output = folder / "Output0";
    const auto book = output / (std::string("full.") + format);
    const std::string reason = full == Full::SmallDisk ? "No space left on device" : "File too large";
    EXPECT_NE(run.err.find("korvane-cli: " + book.string() + ": cannot write the " + upper + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    const auto report = runObject(run.out);
    EXPECT_EQ(report["book"]["path"], nullptr);
    EXPECT_NE(report["book"]["error"].get<std::string>().find(reason), std::string::npos) << report["book"];
    EXPECT_FALSE(report["book"].value("pages_removed", false));
    EXPECT_EQ(report["exit_status"], 1);

    // Every page is there, whole, and nothing else: no book, whole or partial.
    EXPECT_EQ(fileNames(output), pages);
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        EXPECT_TRUE(readBytes(output / page) == readBytes(roomy / "Output0" / page)) << "the page as made with room";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BookOnAFullDisk,
    ::testing::Values(FullDiskCase{"pdf", Full::FileSizeLimit, true}, FullDiskCase{"cbz", Full::FileSizeLimit, true},
                      FullDiskCase{"pdf", Full::FileSizeLimit, false}, FullDiskCase{"pdf", Full::SmallDisk, true},
                      FullDiskCase{"cbz", Full::SmallDisk, true}, FullDiskCase{"pdf", Full::SmallDisk, false}),
    [](const auto& info) {
        return std::string(info.param.format) + (info.param.full == Full::SmallDisk ? "_small_disk" : "_size_limit") +
               (info.param.bookOnly ? "_book_only" : "");
    });

} // namespace
