// Inputs made to hurt: files that change while they are read, decoding work and memory out of
// all proportion to the file's size, and memory that runs out.

#include "imaging/image_library.h"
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
