// Inputs made to hurt: files that change while they are read, decoding work and memory out of
// all proportion to the file's size, and memory that runs out.

#include "imaging/image_library.h"
#include "imaging/png_chunks.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace testing_images;
using imaging::FailureKind;

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override { imaging::initialise("korvane-tests"); }
    TempDir dir;
};

// A file truncated after it was opened must not take the process down: it is read into memory
// once, never mapped, so what was read is what is decoded.
TEST_F(HostileInput, AFileTruncatedAfterOpeningIsDecodedFromWhatWasRead)
{
    for (const char* name : {"p.webp", "p.gif", "p.png", "p.tif", "p.heic", "p.jpg"}) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        save(positionImage(300, 200), path);
        imaging::ImageHandle image = imaging::loadImageFile(path);
        ASSERT_TRUE(image) << image.failure()->reason;
        ASSERT_EQ(::truncate(path.c_str(), 12), 0);
        const imaging::Encoded encoded = imaging::encodeAsPng(image);
        ASSERT_FALSE(encoded.failure) << encoded.failure->reason;
        writeBytes(dir / "out.png", encoded.bytes);
        const auto result = load(dir / "out.png");
        EXPECT_EQ(result.width(), 300);
        EXPECT_EQ(result.height(), 200);
    }
}

// A GIF frame whose LZW data gives fewer pixels than the frame holds is drawn blank past the
// data by the decoder, without an error: such a page is damaged, not white.
TEST_F(HostileInput, GifFramesWhoseDataStopsShortAreDamaged)
{
    // One frame filling the screen, black and white palette, LZW code size 2 (clear 4, end 5).
    const auto gif = [](int width, int height, const std::string& data) {
        const auto le16 = [](int v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
        std::string bytes = "GIF89a" + le16(width) + le16(height) + std::string("\x80\0\0", 3) +
                            std::string("\0\0\0\xFF\xFF\xFF", 6);
        bytes += ',' + le16(0) + le16(0) + le16(width) + le16(height) + '\0' + '\x02';
        if (!data.empty())
            bytes += char(data.size()) + data;
        return bytes + '\0' + ';';
    };
    const struct {
        const char* name;
        int width, height;
        std::string data; // the codes, 3 bits each until the table reaches 8 entries
        const char* reason; // empty for a whole frame
    } cases[] = {
        {"no data", 1200, 800, "", "data ends after 0 of its 960000 pixels"},
        {"clear, end", 1200, 800, "\x2C", "data ends after 0 of its 960000 pixels"},
        {"three pixels, end", 1200, 800, "\x4C\x52", "data ends after 3 of its 960000 pixels"},
        // The last byte's four spare bits read as one more code, 0.
        {"three pixels, no end", 1200, 800, "\x4C\x02", "data ends after 4 of its 960000 pixels"},
        {"a code not in the table", 1200, 800, "\x3C", "invalid code after 0 of its 960000 pixels"},
        {"one pixel short", 4, 2, "\x8C\x5F", "data ends after 6 of its 8 pixels"},
        {"whole, ended", 4, 2, "\x8C\x1F\x51", ""},
        {"whole, no end code", 4, 2, "\x8C\x1F\x01", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "frame.gif", gif(c.width, c.height, c.data));
        const imaging::ImageHandle image = imaging::loadImageFile(dir / "frame.gif");
        if (*c.reason) {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.failure()->kind, FailureKind::Damaged);
            EXPECT_NE(image.failure()->reason.find(c.reason), std::string::npos) << image.failure()->reason;
            continue;
        }
        ASSERT_TRUE(image) << image.failure()->reason;
        const imaging::Encoded encoded = imaging::encodeAsPng(image);
        ASSERT_FALSE(encoded.failure) << encoded.failure->reason;
        writeBytes(dir / "frame.png", encoded.bytes);
        // Every code stands for palette entry 1, white.
        EXPECT_EQ(load(dir / "frame.png").min(), 255);
    }
}

// What a PNG's chunks declare is held against the file and a cap on ancillary chunks, and a
// TIFF's tiles against its image; files within those bounds are read as before.
TEST_F(HostileInput, ChunksAndTilesAreHeldToTheFileAndTheImage)
{
    const std::string profileSized(3 << 20, 'p'); // a large scanner profile's size, as text
    const std::string beyondCap(std::size_t(imaging::kMaxPngAncillaryChunk) + 1, 't');
    const struct {
        const char* name;
        std::string bytes;
        FailureKind kind;
        const char* reason; // empty: read
    } cases[] = {
        {"a 3 MiB text chunk", pngWithChunk("tEXt", 3 << 20, profileSized),
         FailureKind::Damaged, ""},
        {"a text chunk one byte over the cap", pngWithChunk("tEXt", std::uint32_t(beyondCap.size()), beyondCap),
         FailureKind::Unsupported, "its tEXt chunk holds 67108865 bytes (ancillary chunks of at most 64 MiB are read)"},
        {"a chunk whose checksum is cut off", pngWithChunk("tEXt", 12, std::string("keyword\0text", 12) + "\x01\x02"),
         FailureKind::Damaged, "chunk tEXt ends without its checksum"},
        {"a length beyond PNG's", pngWithChunk("tEXt", 0x80000000, "text"), FailureKind::Damaged,
         "chunk tEXt declares 2147483648 bytes, more than a PNG chunk can hold"},
        {"tiles of 512 x 512 for 20 x 20 pixels", tiffWithTiles(20, 20, 3, 512, 512, true), FailureKind::Damaged, ""},
        {"tiles of 4096 x 4096 for 20 x 20 pixels", tiffWithTiles(20, 20, 3, 4096, 4096, false),
         FailureKind::Unsupported, "tiles of 4096 x 4096 pixels, far larger than the image of 20 x 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (c.bytes[0] == 'I' ? "in.tif" : "in.png");
        writeBytes(path, c.bytes);
        imaging::ImageHandle image = imaging::loadImageFile(path);
        if (*c.reason) {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.failure()->kind, c.kind);
            EXPECT_NE(image.failure()->reason.find(c.reason), std::string::npos) << image.failure()->reason;
            continue;
        }
        ASSERT_TRUE(image) << image.failure()->reason;
        const imaging::Encoded encoded = imaging::encodeAsPng(image);
        ASSERT_FALSE(encoded.failure) << encoded.failure->reason;
        writeBytes(dir / "out.png", encoded.bytes);
        const vips::VImage result = load(dir / "out.png");
        EXPECT_EQ(result.width(), imaging::imageHeader(image).width);
        EXPECT_GT(result.min(), 0) << "every pixel decoded";
    }
}

// An AVIF larger than libheif reads fails for its size, with libheif's reason, not as damaged.
TEST_F(HostileInput, AHeifBeyondTheDecodersSizeLimitFailsForItsSize)
{
    save(positionImage(20, 20), dir / "small.avif");
    std::string bytes = readBytes(dir / "small.avif");
    const auto ispe = bytes.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    // The image spatial extents: 30000 x 30000.
    const std::string side("\x00\x00\x75\x30", 4);
    bytes.replace(ispe + 8, 4, side);
    bytes.replace(ispe + 12, 4, side);
    writeBytes(dir / "huge.avif", bytes);
    const imaging::ImageHandle image = imaging::loadImageFile(dir / "huge.avif");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.failure()->kind, FailureKind::SizeOutOfRange);
    EXPECT_NE(image.failure()->reason.find("Security limit exceeded"), std::string::npos)
        << image.failure()->reason;
}

} // namespace
