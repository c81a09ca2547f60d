#include "book/book.h"

#include "book/book_file.h"
#include "imaging/page_image.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <utility>

namespace book {
namespace {

// PDF readers refuse a page wider or higher than this many units (200 inches).
constexpr double kMaxPageUnits = 14400;

// Why writing stopped, carried out of qpdf's writer.
struct WriteStopped : std::exception {
    std::string reason;
    explicit WriteStopped(std::string why) : reason(std::move(why)) {}
    const char* what() const noexcept override { return reason.c_str(); }
};

// The book's file as qpdf's writer fills it. qpdf's own file output leaves its last buffered
// bytes to an fclose whose failure it does not check, so that a book cut short by a full disk
// would be reported made: here every write and the close are checked. qpdf reports a failure
// met while it copies a stream as a warning and goes on, so the first failure is kept, and
// every write after it fails again.
class FileOutput : public Pipeline {
public:
    explicit FileOutput(const std::filesystem::path& path)
        : Pipeline("book", nullptr), m_descriptor(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC))
    {
        if (m_descriptor < 0)
            fail(errno);
        m_buffer.reserve(kBufferBytes);
    }
    ~FileOutput() override
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    void write(unsigned char const* data, size_t size) override
    {
        if (m_failure)
            throw WriteStopped(*m_failure);
        if (m_buffer.size() + size > kBufferBytes)
            flush();
        if (size >= kBufferBytes)
            writeOut(reinterpret_cast<const char*>(data), size);
        else
            m_buffer.append(reinterpret_cast<const char*>(data), size);
    }

    void finish() override {}

    // Writes what is left and closes the file: the reason when a byte of the book did not
    // reach it.
    std::optional<std::string> close()
    {
        if (!m_failure) {
            try {
                flush();
            } catch (const WriteStopped&) {
            }
        }
        if (::close(std::exchange(m_descriptor, -1)) != 0 && !m_failure)
            m_failure = "cannot write the PDF: " + std::string(std::strerror(errno));
        return m_failure;
    }

    const std::optional<std::string>& failure() const { return m_failure; }

private:
    static constexpr std::size_t kBufferBytes = 1 << 16;

    void flush()
    {
        writeOut(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

    void writeOut(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(m_descriptor, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                fail(errno);
            data += written;
            size -= std::size_t(written);
        }
    }

    [[noreturn]] void fail(int error)
    {
        m_failure = "cannot write the PDF: " + std::string(std::strerror(error));
        throw WriteStopped(*m_failure);
    }

    int m_descriptor;
    std::string m_buffer;
    std::optional<std::string> m_failure;
};

// Gives qpdf's writer each image stream as it reaches it, read from the page file then, so
// that the book never holds more than one page in memory. A page's colour and alpha streams
// come from one read.
class PageStreams {
public:
    PageStreams(const std::vector<std::filesystem::path>& pages, std::stop_token stop)
        : m_pages(pages), m_stop(std::move(stop))
    {
    }

    void provide(std::size_t page, bool alpha, Pipeline* pipeline)
    {
        if (m_stop.stop_requested())
            fail("stopped");
        if (m_cachedPage != page || !m_cached) {
            m_cached.reset();
            imaging::PageImageResult read = imaging::readPageImage(m_pages[page], true);
            if (!read.page)
                fail(read.error);
            m_cached = std::move(read.page);
            m_cachedPage = page;
        }
        const std::string& data = alpha ? m_cached->alpha : m_cached->data;
        pipeline->write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        pipeline->finish();
    }

    // Why a stream could not be given, should the writer have gone on past the exception.
    const std::optional<std::string>& failure() const { return m_failure; }

private:
    [[noreturn]] void fail(const std::string& why)
    {
        if (!m_failure)
            m_failure = why;
        throw WriteStopped(why);
    }

    const std::vector<std::filesystem::path>& m_pages;
    std::optional<std::string> m_failure;
    std::stop_token m_stop;
    std::optional<imaging::PageImage> m_cached;
    std::size_t m_cachedPage = 0;
};

QPDFObjectHandle name(const char* text)
{
    return QPDFObjectHandle::newName(text);
}

QPDFObjectHandle integer(long long value)
{
    return QPDFObjectHandle::newInteger(value);
}

QPDFObjectHandle colourSpace(int colours)
{
    return name(colours == 1 ? "/DeviceGray" : colours == 4 ? "/DeviceCMYK" : "/DeviceRGB");
}

// An image stream whose data the provider gives when the writer asks for it.
QPDFObjectHandle imageStream(QPDF& pdf, const imaging::PageImage& image, int colours,
                             const std::function<void(Pipeline*)>& provide, bool pngRows)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Image"));
    dict.replaceKey("/Width", integer(image.width));
    dict.replaceKey("/Height", integer(image.height));
    dict.replaceKey("/ColorSpace", colourSpace(colours));
    dict.replaceKey("/BitsPerComponent", integer(image.encoding == imaging::PageImage::Encoding::Jpeg
                                                     ? 8
                                                     : image.bitsPerComponent));
    QPDFObjectHandle filter = name(image.encoding == imaging::PageImage::Encoding::Jpeg ? "/DCTDecode"
                                                                                         : "/FlateDecode");
    QPDFObjectHandle parameters = QPDFObjectHandle::newNull();
    if (pngRows) {
        parameters = QPDFObjectHandle::newDictionary();
        parameters.replaceKey("/Predictor", integer(15));
        parameters.replaceKey("/Colors", integer(colours));
        parameters.replaceKey("/BitsPerComponent", integer(image.bitsPerComponent));
        parameters.replaceKey("/Columns", integer(image.width));
    }
    stream.replaceStreamData(provide, filter, parameters);
    return stream;
}

// The page's size in PDF units from its resolution, both sides scaled down together where one
// would pass what readers take.
std::pair<double, double> pageSize(const imaging::PageImage& image)
{
    const double xDpi = image.xDpi > 0 && image.yDpi > 0 ? image.xDpi : kDefaultDpi;
    const double yDpi = image.xDpi > 0 && image.yDpi > 0 ? image.yDpi : kDefaultDpi;
    double width = image.width * 72.0 / xDpi;
    double height = image.height * 72.0 / yDpi;
    const double over = std::max(width, height) / kMaxPageUnits;
    if (over > 1) {
        width /= over;
        height /= over;
    }
    return {width, height};
}

// A number as PDF writes one: plain decimals (PDF has no exponents; a reader takes "1.05e+04"
// for something else, or for nothing), to 1/10000 of a unit, far below what a page can show,
// without trailing zeros. Independent of the locale, which the window sets from the desktop.
std::string pdfNumber(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    std::string number(text, error == std::errc() ? end : text);
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.')
            number.pop_back();
    }
    return number;
}

void addPage(QPDF& pdf, QPDFPageDocumentHelper& pages, const imaging::PageImage& image, std::size_t index,
             PageStreams& streams)
{
    using Encoding = imaging::PageImage::Encoding;
    QPDFObjectHandle picture = imageStream(
        pdf, image, image.colours, [&streams, index](Pipeline* p) { streams.provide(index, false, p); },
        image.encoding == Encoding::PngRows);
    if (image.invertedCmyk) {
        QPDFObjectHandle decode = QPDFObjectHandle::newArray();
        for (int i = 0; i < 4; ++i) {
            decode.appendItem(integer(1));
            decode.appendItem(integer(0));
        }
        picture.getDict().replaceKey("/Decode", decode);
    }
    if (image.hasAlpha)
        picture.getDict().replaceKey(
            "/SMask", imageStream(pdf, image, 1, [&streams, index](Pipeline* p) { streams.provide(index, true, p); },
                                  false));

    const auto [width, height] = pageSize(image);
    QPDFObjectHandle mediaBox = QPDFObjectHandle::newArray();
    mediaBox.appendItem(integer(0));
    mediaBox.appendItem(integer(0));
    mediaBox.appendItem(QPDFObjectHandle::newReal(pdfNumber(width)));
    mediaBox.appendItem(QPDFObjectHandle::newReal(pdfNumber(height)));
    QPDFObjectHandle xObjects = QPDFObjectHandle::newDictionary();
    xObjects.replaceKey("/Im", picture);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xObjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/MediaBox", mediaBox);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                    &pdf, "q " + pdfNumber(width) + " 0 0 " + pdfNumber(height) + " 0 0 cm /Im Do Q"));
    pages.addPage(pdf.makeIndirectObject(page), false);
}

} // namespace

BookResult writePdf(const BookPages& book, const std::filesystem::path& path, std::stop_token stop)
{
    BookResult result;
    if (book.pages.empty())
        return {"no pages to make a book of", 0};
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper pages(pdf);
        PageStreams streams(book.pages, stop);
        for (std::size_t i = 0; i < book.pages.size(); ++i) {
            if (stop.stop_requested())
                return {"stopped", 0};
            const imaging::PageImageResult read = imaging::readPageImage(book.pages[i], false);
            if (!read.page)
                return {read.error, 0};
            addPage(pdf, pages, *read.page, i, streams);
        }

        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(validUtf8(book.title)));
        info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Korvane"));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
        QPDFObjectHandle root = pdf.getRoot();
        // Two pages at a time, the first alone when it is a cover (odd pages on the right of
        // a left-to-right book), else facing the second as the first spread was printed; a
        // viewer mirrors the pair for a right-to-left book.
        root.replaceKey("/PageLayout", name(book.firstPageAlone ? "/TwoPageRight" : "/TwoPageLeft"));
        if (book.direction == Direction::RightToLeft) {
            QPDFObjectHandle preferences = QPDFObjectHandle::newDictionary();
            preferences.replaceKey("/Direction", name("/R2L"));
            root.replaceKey("/ViewerPreferences", preferences);
        }

        return writeBookFile(path, [&](const std::filesystem::path& temporary) -> std::optional<std::string> {
            FileOutput output(temporary);
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&output);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setObjectStreamMode(qpdf_o_generate);
            // The /ID from the book's content, not the time: the same pages make the same bytes.
            writer.setDeterministicID(true);
            try {
                writer.write();
            } catch (const WriteStopped&) {
                if (!output.failure() && !streams.failure())
                    throw;
            }
            if (output.failure())
                return output.failure();
            if (streams.failure())
                return streams.failure();
            return output.close();
        });
    } catch (const WriteStopped& stopped) {
        return {stopped.reason, 0};
    } catch (const std::exception& error) {
        return {std::string("cannot write the PDF: ") + error.what(), 0};
    }
}

} // namespace book
