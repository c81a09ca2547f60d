#include "imaging/jpeg_transform.h"
#include "imaging/jpeg_reading.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace imaging {
namespace {

// A growing malloc'd buffer the pages are written into, one after the other; freed by the
// session even when libjpeg jumps out half-way.
struct Destination {
    jpeg_destination_mgr pub; // first
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

void startPage(j_compress_ptr info)
{
    auto* out = reinterpret_cast<Destination*>(info->dest);
    out->pub.next_output_byte = out->data;
    out->pub.free_in_buffer = out->capacity;
}

boolean growPage(j_compress_ptr info)
{
    auto* out = reinterpret_cast<Destination*>(info->dest);
    const std::size_t larger = out->capacity * 2;
    auto* data = static_cast<unsigned char*>(std::realloc(out->data, larger));
    if (!data)
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    out->data = data;
    out->pub.next_output_byte = data + out->capacity;
    out->pub.free_in_buffer = larger - out->capacity;
    out->capacity = larger;
    return TRUE;
}

void endPage(j_compress_ptr info)
{
    auto* out = reinterpret_cast<Destination*>(info->dest);
    out->size = out->capacity - out->pub.free_in_buffer;
}

struct Session {
    CarefulRead read;
    jpeg_decompress_struct& in = read.in;
    ReadErrors& errors = read.errors;
    jpeg_compress_struct out{};
    Destination destination;
    bool outCreated = false;
    // Every coefficient is one that libjpeg's encoders can write (see withinCodingRange).
    bool codable = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        if (outCreated)
            jpeg_destroy_compress(&out);
        std::free(destination.data);
    }
};

JDIMENSION roundUp(JDIMENSION value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

JDIMENSION blocksFor(JDIMENSION pixels, int sampling, int maxSampling)
{
    return (pixels * JDIMENSION(sampling) + JDIMENSION(maxSampling) * DCTSIZE - 1) /
           (JDIMENSION(maxSampling) * DCTSIZE);
}

// The region's first block in a component: exact, or -1 when the region is off the grid.
long firstBlock(int pixels, int sampling, int maxSampling)
{
    const long scaled = long(pixels) * sampling;
    const long block = long(maxSampling) * DCTSIZE;
    return scaled % block == 0 ? scaled / block : -1;
}

// The largest coefficient magnitudes that libjpeg's encoders write: 10 bits for an AC
// coefficient and 11 for the difference between two DC coefficients, as the Huffman tables of
// a JPEG of 8-bit samples code them. The standard tables have no code for more, and writing
// with them would put out data that does not decode; fitting the tables refuses more. Pixels of
// 8 bits never transform to more, but a decoder reads any size that a file's own tables code.
constexpr int kMaxAc = 1023;
constexpr int kMaxDcDifference = 2047;

// Whether every coefficient of the image can be written by libjpeg's encoders into any region
// cut from it, in any order of its blocks: every AC coefficient within kMaxAc, and the DC
// coefficients of each component, with the 0 their first one is coded against, spanning no more
// than kMaxDcDifference. (The blocks an encoder adds at a page's edges repeat a DC coefficient.)
// Reads the arrays through libjpeg, which may leave by longjmp.
bool withinCodingRange(j_decompress_ptr in, jvirt_barray_ptr* coefficients)
{
    for (int c = 0; c < in->num_components; ++c) {
        const jpeg_component_info& component = in->comp_info[c];
        int dcLow = 0;
        int dcHigh = 0;
        for (JDIMENSION row = 0; row < component.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*in->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(in),
                                                                coefficients[c], row, 1, FALSE);
            for (JDIMENSION b = 0; b < component.width_in_blocks; ++b) {
                const JCOEF* block = blocks[0][b];
                dcLow = std::min<int>(dcLow, block[0]);
                dcHigh = std::max<int>(dcHigh, block[0]);
                // All 64 at once, in 16-bit lanes the compiler vectorises; only a block where
                // one is beyond kMaxAc is looked at again without its DC coefficient.
                unsigned beyond = 0;
                for (int k = 0; k < DCTSIZE2; ++k)
                    beyond |= static_cast<std::uint16_t>(block[k] + kMaxAc) > 2 * kMaxAc;
                if (beyond)
                    for (int k = 1; k < DCTSIZE2; ++k)
                        if (static_cast<std::uint16_t>(block[k] + kMaxAc) > 2 * kMaxAc)
                            return false;
            }
        }
        if (dcHigh - dcLow > kMaxDcDifference)
            return false;
    }
    return true;
}

// Reads every scan into the session's coefficient arrays, up to the end marker, so that damage
// anywhere is found before a page is made. Everything that libjpeg may leave by longjmp runs
// here and in cutRead: no object in their frames has a destructor, and the session that owns
// libjpeg's memory lives in the caller.
bool readAll(Session& s, std::string_view jpeg, jvirt_barray_ptr*& coefficients)
{
    if (setjmp(s.errors.jump))
        return false;
    startReading(s.read, jpeg);
    s.out.err = &s.errors.pub;
    jpeg_create_compress(&s.out);
    s.outCreated = true;
    coefficients = jpeg_read_coefficients(&s.in);
    s.codable = withinCodingRange(&s.in, coefficients);
    return true;
}

// Writes each region from coefficients read before the regions were known: a region that does
// not start at the top left corner gets arrays of its own from the compressor, filled once
// jpeg_write_coefficients has made them and before jpeg_finish_compress reads them.
bool cutRead(Session& s, jvirt_barray_ptr* coefficients, const std::vector<Rect>& regions,
             bool progressive, bool fitTables, std::vector<JpegBytes>& results)
{
    if (setjmp(s.errors.jump))
        return false;
    const int components = s.in.num_components;
    if (!s.destination.data) {
        s.destination.capacity = 65536;
        s.destination.data = static_cast<unsigned char*>(std::malloc(s.destination.capacity));
        if (!s.destination.data)
            ERREXIT1(&s.in, JERR_OUT_OF_MEMORY, 0);
        s.destination.pub.init_destination = startPage;
        s.destination.pub.empty_output_buffer = growPage;
        s.destination.pub.term_destination = endPage;
    }
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Rect& r = regions[i];
        if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 ||
            JDIMENSION(r.x + r.width) > s.in.image_width ||
            JDIMENSION(r.y + r.height) > s.in.image_height) {
            failReading(s.errors, "region outside the image");
        }
        jpeg_copy_critical_parameters(&s.in, &s.out);
        s.out.image_width = JDIMENSION(r.width);
        s.out.image_height = JDIMENSION(r.height);
        // Tables fitted to the page: the two pages of a spread take no more than the input.
        // Unfitted, the standard tables are written in one pass, as a plain crop does.
        s.out.optimize_coding = fitTables || progressive ? TRUE : FALSE;
        if (progressive)
            jpeg_simple_progression(&s.out);
        s.out.dest = &s.destination.pub;
        const bool own = r.x != 0 || r.y != 0;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        for (int c = 0; own && c < components; ++c) {
            const jpeg_component_info& component = s.in.comp_info[c];
            if (firstBlock(r.x, component.h_samp_factor, s.in.max_h_samp_factor) < 0 ||
                firstBlock(r.y, component.v_samp_factor, s.in.max_v_samp_factor) < 0) {
                failReading(s.errors, "region not on the block grid");
            }
            arrays[c] = (*s.out.mem->request_virt_barray)(
                reinterpret_cast<j_common_ptr>(&s.out), JPOOL_IMAGE, TRUE,
                roundUp(blocksFor(r.width, component.h_samp_factor, s.in.max_h_samp_factor),
                        component.h_samp_factor),
                roundUp(blocksFor(r.height, component.v_samp_factor, s.in.max_v_samp_factor),
                        component.v_samp_factor),
                JDIMENSION(component.v_samp_factor));
        }
        jpeg_write_coefficients(&s.out, own ? arrays : coefficients);
        for (int c = 0; own && c < components; ++c) {
            const jpeg_component_info& component = s.in.comp_info[c];
            const long x0 = firstBlock(r.x, component.h_samp_factor, s.in.max_h_samp_factor);
            const long y0 = firstBlock(r.y, component.v_samp_factor, s.in.max_v_samp_factor);
            const JDIMENSION columns = blocksFor(r.width, component.h_samp_factor, s.in.max_h_samp_factor);
            const JDIMENSION rows = blocksFor(r.height, component.v_samp_factor, s.in.max_v_samp_factor);
            for (JDIMENSION row = 0; row < rows; ++row) {
                JBLOCKARRAY from = (*s.in.mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(&s.in), coefficients[c], JDIMENSION(y0) + row, 1, FALSE);
                JBLOCKARRAY to = (*s.out.mem->access_virt_barray)(
                    reinterpret_cast<j_common_ptr>(&s.out), arrays[c], row, 1, TRUE);
                std::memcpy(to[0], from[0] + x0, columns * sizeof(JBLOCK));
            }
        }
        jpeg_finish_compress(&s.out);
        results[i].bytes.assign(reinterpret_cast<const char*>(s.destination.data), s.destination.size);
    }
    return true;
}

// The mean of each column of each row of blocks of the first component. Averaged over a
// block's eight rows, every vertical frequency but the first cancels, so a column's mean is the
// one-dimensional inverse transform of the block's first row of coefficients. Reads the arrays
// through libjpeg, which may leave by longjmp.
bool readColumnMeans(Session& s, jvirt_barray_ptr blocksOf, int blocksAcross, int rows, int width,
                     std::uint8_t* means)
{
    if (setjmp(s.errors.jump))
        return false;
    const jpeg_component_info& luma = s.in.comp_info[0];
    // basis[u][x]: frequency u's part in column x, so that the eight columns are summed side by
    // side, each over the frequencies in order.
    float basis[8][8];
    for (int x = 0; x < 8; ++x)
        for (int u = 0; u < 8; ++u)
            basis[u][x] = static_cast<float>((u == 0 ? std::sqrt(0.5) : 1.0) *
                                             std::cos((2 * x + 1) * u * std::numbers::pi / 16) / (4 * std::sqrt(2.0)) *
                                             (luma.quant_table ? luma.quant_table->quantval[u] : 1));
    for (int row = 0; row < rows; ++row) {
        JBLOCKARRAY blocks = (*s.in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&s.in), blocksOf,
                                                             JDIMENSION(row), 1, FALSE);
        std::uint8_t* out = means + static_cast<std::size_t>(row) * width;
        for (int block = 0; block < blocksAcross && block * 8 < width; ++block) {
            const JCOEF* row0 = blocks[0][block];
            float coefficients[8];
            bool even = true;
            for (int u = 0; u < 8; ++u) {
                coefficients[u] = row0[u];
                even = even && (u == 0 || row0[u] == 0);
            }
            const int columns = std::min(8, width - block * 8);
            // Blank paper: no horizontal frequency, every column the block's mean (the terms
            // left out add nothing).
            if (even) {
                std::fill_n(out + block * 8, columns,
                            static_cast<std::uint8_t>(std::clamp(128.5f + basis[0][0] * coefficients[0], 0.0f, 255.0f)));
                continue;
            }
            float means[8];
            std::fill_n(means, 8, 128.5f);
            for (int u = 0; u < 8; ++u)
                for (int x = 0; x < 8; ++x)
                    means[x] += basis[u][x] * coefficients[u];
            for (int x = 0; x < columns; ++x)
                out[block * 8 + x] = static_cast<std::uint8_t>(std::clamp(means[x], 0.0f, 255.0f));
        }
    }
    return true;
}

} // namespace

struct JpegCoefficients::Read {
    Session session;
    jvirt_barray_ptr* coefficients = nullptr;
};

JpegCoefficients::JpegCoefficients() : m_read(std::make_unique<Read>()) {}
JpegCoefficients::~JpegCoefficients() = default;

std::unique_ptr<JpegCoefficients> readJpegCoefficients(std::string_view jpeg, std::string& error)
{
    auto read = std::make_unique<JpegCoefficients>();
    if (!readAll(read->m_read->session, jpeg, read->m_read->coefficients)) {
        error = read->m_read->session.errors.message;
        return nullptr;
    }
    return read;
}

GreyImage columnMeans(const JpegCoefficients& read)
{
    Session& s = read.m_read->session;
    const jpeg_component_info& luma = s.in.comp_info[0];
    if (luma.h_samp_factor != s.in.max_h_samp_factor || luma.v_samp_factor != s.in.max_v_samp_factor)
        return GreyImage{};
    GreyImage grey;
    grey.width = static_cast<int>(s.in.image_width);
    grey.height = static_cast<int>(s.in.image_height / 8);
    if (grey.height < 1 || static_cast<int>(luma.width_in_blocks) * 8 < grey.width)
        return GreyImage{};
    grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
    if (!readColumnMeans(s, read.m_read->coefficients[0], static_cast<int>(luma.width_in_blocks), grey.height,
                         grey.width, grey.pixels.data()))
        return GreyImage{};
    return grey;
}

std::vector<JpegBytes> cutJpegRegions(JpegCoefficients& read, const std::vector<Rect>& regions,
                                      bool progressive, bool fitTables)
{
    std::vector<JpegBytes> results(regions.size());
    Session& session = read.m_read->session;
    if (!session.codable)
        for (JpegBytes& result : results)
            result = {{}, "coefficients larger than a JPEG of 8-bit samples codes", true};
    else if (!cutRead(session, read.m_read->coefficients, regions, progressive, fitTables, results))
        for (JpegBytes& result : results)
            result = {{}, session.errors.message};
    return results;
}

std::vector<JpegBytes> cutJpegRegions(std::string_view jpeg, const std::vector<Rect>& regions,
                                      bool progressive, bool fitTables)
{
    std::string error;
    const std::unique_ptr<JpegCoefficients> coefficients = readJpegCoefficients(jpeg, error);
    if (!coefficients)
        return std::vector<JpegBytes>(regions.size(), JpegBytes{{}, error});
    return cutJpegRegions(*coefficients, regions, progressive, fitTables);
}

std::optional<std::string> turnJpeg(std::string_view jpeg, int orientation)
{
    // The transform that shows the stored image as the orientation tag says, by its value.
    static constexpr int kTransforms[] = {TJXOP_NONE,  TJXOP_NONE,      TJXOP_HFLIP,
                                          TJXOP_ROT180, TJXOP_VFLIP,    TJXOP_TRANSPOSE,
                                          TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};
    if (orientation < 2 || orientation > 8)
        return std::nullopt;
    // TurboJPEG reads the data the fast way, which passes over invalid Huffman codes, and writes
    // with the standard tables whatever the coefficients: the data is read carefully first.
    std::string error;
    const std::unique_ptr<JpegCoefficients> read = readJpegCoefficients(jpeg, error);
    if (!read || !read->m_read->session.codable)
        return std::nullopt;
    tjhandle handle = tjInitTransform();
    if (!handle)
        return std::nullopt;
    tjtransform transform{};
    transform.op = kTransforms[orientation];
    transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int status =
        tjTransform(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), 1,
                    &out, &size, &transform, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    std::optional<std::string> turned;
    if (status == 0 && out)
        turned.emplace(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return turned;
}

} // namespace imaging
