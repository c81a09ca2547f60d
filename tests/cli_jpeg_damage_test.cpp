// JPEG spreads whose compressed data is damaged, or valid but odd, through every way korvane-cli
// makes JPEG pages: each fails alike with the file's name and libjpeg's reason, or gives pages
// that an independent reader decodes cleanly to the scan's pixels. The real binary on files the
// test makes with libjpeg.

#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <jpeglib.h>

namespace {

using namespace testing_images;

// libjpeg's way of reporting an error: back to the caller, which gives up on the file.
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void giveUp(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
}

// Hands the data to libjpeg 64 bytes at a time. libjpeg-turbo reads an MCU the careful way
// (which reports an invalid Huffman code) only when the source holds little data: djpeg, which
// reads 4096 bytes at a time, reports such damage or not depending on where it lies.
struct SmallPieces {
    jpeg_source_mgr pub;
    const std::string* data;
    std::size_t offset;
};

boolean nextPiece(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SmallPieces*>(info->src);
    static const JOCTET end[2] = {0xFF, JPEG_EOI};
    if (source->offset >= source->data->size()) {
        info->err->num_warnings++;
        source->pub.next_input_byte = end;
        source->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t piece = std::min<std::size_t>(64, source->data->size() - source->offset);
    source->pub.next_input_byte = reinterpret_cast<const JOCTET*>(source->data->data()) + source->offset;
    source->pub.bytes_in_buffer = piece;
    source->offset += piece;
    return TRUE;
}

void skip(j_decompress_ptr info, long count)
{
    while (count > long(info->src->bytes_in_buffer)) {
        count -= long(info->src->bytes_in_buffer);
        info->src->bytes_in_buffer = 0;
        nextPiece(info);
    }
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= std::size_t(count);
}

void nothing(j_decompress_ptr) {}

bool decodeCounting(jpeg_decompress_struct& in, Errors& errors, SmallPieces* pieces, const std::string& jpeg)
{
    if (setjmp(errors.jump))
        return false;
    in.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = giveUp;
    errors.pub.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&in);
    if (pieces) {
        pieces->pub.init_source = nothing;
        pieces->pub.fill_input_buffer = nextPiece;
        pieces->pub.skip_input_data = skip;
        pieces->pub.resync_to_restart = jpeg_resync_to_restart;
        pieces->pub.term_source = nothing;
        in.src = &pieces->pub;
    } else {
        jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    }
    jpeg_read_header(&in, TRUE);
    jpeg_start_decompress(&in);
    std::vector<JSAMPLE> row(std::size_t(in.output_width) * in.output_components);
    while (in.output_scanline < in.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&in, rows, 1);
    }
    jpeg_finish_decompress(&in);
    return true;
}

// The warnings libjpeg gives while decoding the whole JPEG (corrupt data is only a warning to
// it), or -1 when it cannot decode it at all: read the careful way, or from memory, the way
// TurboJPEG reads.
int libjpegWarnings(const std::string& jpeg, bool careful = true)
{
    jpeg_decompress_struct in{};
    Errors errors{};
    SmallPieces pieces{{}, &jpeg, 0};
    const bool decoded = decodeCounting(in, errors, careful ? &pieces : nullptr, jpeg);
    jpeg_destroy_decompress(&in);
    return decoded ? int(errors.pub.num_warnings) : -1;
}

// The JPEG with its coefficients changed, written again with Huffman tables that code every
// size a coefficient of 16 bits can have (8-bit codes for all 242 AC symbols, 5-bit ones for
// the 16 DC sizes), as an encoder with tables of its own may write it: a file every decoder
// reads.
std::string withCoefficients(const std::string& jpeg,
                             const std::function<void(j_decompress_ptr, jvirt_barray_ptr*)>& change)
{
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    jpeg_error_mgr inErrors{};
    jpeg_error_mgr outErrors{};
    in.err = jpeg_std_error(&inErrors);
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    change(&in, coefficients);
    jpeg_copy_critical_parameters(&in, &out);
    out.optimize_coding = FALSE;
    for (int t = 0; t < 2; ++t) {
        JHUFF_TBL* dc = out.dc_huff_tbl_ptrs[t];
        std::memset(dc->bits, 0, sizeof dc->bits);
        dc->bits[5] = 16;
        for (int size = 0; size < 16; ++size)
            dc->huffval[size] = UINT8(size);
        JHUFF_TBL* ac = out.ac_huff_tbl_ptrs[t];
        std::memset(ac->bits, 0, sizeof ac->bits);
        int symbols = 0;
        ac->huffval[symbols++] = 0x00; // end of block
        ac->huffval[symbols++] = 0xF0; // sixteen zeros
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size < 16; ++size)
                ac->huffval[symbols++] = UINT8(run << 4 | size);
        ac->bits[8] = UINT8(symbols);
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

JCOEF* blockAt(j_decompress_ptr in, jvirt_barray_ptr* coefficients, int component, int row, int column)
{
    return (*in->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(in), coefficients[component],
                                         JDIMENSION(row), 1, TRUE)[0][column];
}

// Six stuffed 0xFF bytes written over the entropy-coded data at `fraction` of it: 48 one bits,
// longer than any code of any Huffman table, as a flipped bit can make ("bad Huffman code").
std::string withInvalidCode(std::string jpeg, double fraction)
{
    const std::size_t header = jpeg.find("\xFF\xDA");
    const std::size_t scan = header + 2 + (std::size_t(std::uint8_t(jpeg[header + 2])) << 8 | std::uint8_t(jpeg[header + 3]));
    std::size_t at = scan + std::size_t(double(jpeg.size() - 2 - scan) * fraction);
    while (std::uint8_t(jpeg[at - 1]) == 0xFF)
        ++at;
    for (int i = 0; i < 6; ++i)
        jpeg.replace(at + 2 * i, 2, "\xFF\x00", 2);
    return jpeg;
}

// withInvalidCode at the first place where libjpeg reading from memory passes over the code
// without a warning, as the data that follows it happens to decode; empty when there is none.
std::string withHiddenInvalidCode(const std::string& jpeg)
{
    for (int place = 1; place < 40; ++place) {
        std::string damaged = withInvalidCode(jpeg, place / 40.0);
        if (libjpegWarnings(damaged, false) == 0 && libjpegWarnings(damaged) > 0)
            return damaged;
    }
    return {};
}

std::string jpegOf(const vips::VImage& image, JpegLayout layout, const TempDir& dir)
{
    writeJpeg(image, dir / "made.jpg", layout);
    return readBytes(dir / "made.jpg");
}

Finished run(const TempDir& dir, std::vector<std::string> args)
{
    return waitForProgram(dir, startProgram(dir, std::move(args)));
}

TEST(CliJpegDamage, EveryWayOfMakingPagesFailsAlikeOnDamageAndGivesCleanPagesOtherwise)
{
    TempDir dir;
    // 640 x 320 with noise in every block, cut at column 320 (on the block grid) by default.
    const vips::VImage spread = noisyPositionImage(640, 320);
    const std::string plain = jpegOf(spread, {}, dir);
    const std::string progressive = jpegOf(spread, {.progressive = true}, dir);
    const std::string cmyk = jpegOf(spread.bandjoin(spread[1] / 3).cast(VIPS_FORMAT_UCHAR), {}, dir);
    // Stored 320 x 640 and shown turned a quarter by its EXIF orientation, which the lossless
    // choice turns in the compressed data.
    writeJpeg(spread.rot90(), dir / "turned.jpg", {});
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -IFD0:Orientation#=6 '" + (dir / "turned.jpg").string() + "'").c_str()), 0);
    const std::string turned = readBytes(dir / "turned.jpg");
    const std::string grey = jpegOf(spread[1], {}, dir);
    const struct {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"invalid-code", withHiddenInvalidCode(plain), true},
        {"grey-invalid-code", withHiddenInvalidCode(grey), true},
        {"cmyk-invalid-code", withHiddenInvalidCode(cmyk), true},
        {"turned-invalid-code", withHiddenInvalidCode(turned), true},
        {"progressive-invalid-code", withInvalidCode(progressive, 0.9), true},
        {"cut-short", plain.substr(0, plain.size() * 3 / 4), true},
        // An AC coefficient of 1500 in a block of the right page: the standard Huffman tables
        // code at most 1023, and fitted tables are refused for it.
        {"large-ac", withCoefficients(plain, [](j_decompress_ptr in, jvirt_barray_ptr* c) {
             blockAt(in, c, 0, 20, 60)[1] = 1500;
         }), false},
        // Neighbouring DC coefficients 4000 apart in the left page: a difference of 12 bits.
        {"large-dc-step", withCoefficients(plain, [](j_decompress_ptr in, jvirt_barray_ptr* c) {
             blockAt(in, c, 0, 10, 11)[0] = 2000;
             blockAt(in, c, 0, 10, 12)[0] = -2000;
         }), false},
    };
    const std::vector<std::vector<std::string>> modes = {{}, {"--find-gutter"}, {"--lossless"}, {"--reencode"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the fixture is, to libjpeg read carefully.
        ASSERT_FALSE(c.bytes.empty());
        if (c.damaged)
            ASSERT_NE(libjpegWarnings(c.bytes), 0);
        else
            ASSERT_EQ(libjpegWarnings(c.bytes), 0);
        const std::string name = std::string(c.name) + ".jpg";
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode.empty() ? "default split" : mode[0]);
            const auto folder = dir / "in";
            std::filesystem::remove_all(folder);
            std::filesystem::create_directory(folder);
            writeBytes(folder / name, c.bytes);
            std::vector<std::string> args{KORVANE_CLI, "--threshold", "100"};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back((folder / name).string());
            const Finished result = run(dir, args);
            if (c.damaged) {
                EXPECT_EQ(result.status, 1) << result.err;
                EXPECT_NE(result.err.find((folder / name).string() + ": damaged image ("), std::string::npos)
                    << result.err;
                EXPECT_NE(result.err.find("JPEG"), std::string::npos) << result.err;
                EXPECT_FALSE(std::filesystem::exists(folder / "Output0")) << "no page is left behind";
                continue;
            }
            ASSERT_EQ(result.status, 0) << result.err;
            const vips::VImage scan = load(folder / name);
            int column = 0;
            for (const char* page : {"a.jpg", "b.jpg"}) {
                SCOPED_TRACE(page);
                const auto path = folder / "Output0" / (std::string(c.name) + page);
                const std::string bytes = readBytes(path);
                EXPECT_EQ(libjpegWarnings(bytes), 0);
                const Finished djpeg = run(dir, {"/usr/bin/djpeg", "-outfile", "/dev/null", path.string()});
                EXPECT_EQ(djpeg.status, 0);
                EXPECT_EQ(djpeg.err, "");
                // The scan's pixels, but for the column at the cut, whose chroma is smoothed from
                // one side only; re-encoded pages differ by what quality 100 loses.
                const vips::VImage decoded = load(path);
                ASSERT_EQ(decoded.height(), scan.height());
                const int skip = column == 0 ? 0 : 1;
                EXPECT_LE(maxDifference(decoded.crop(skip, 0, decoded.width() - 1, decoded.height()),
                                        scan.crop(column + skip, 0, decoded.width() - 1, scan.height())),
                          4);
                column += decoded.width();
            }
            EXPECT_EQ(column, scan.width());
        }
    }
}

} // namespace
