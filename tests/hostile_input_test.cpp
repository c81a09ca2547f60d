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
        imaging::ImageHandle image = imaging::LoadImageFile(path);
        ASSERT_TRUE(image) << image.failure()->reason;
        ASSERT_EQ(::truncate(path.c_str(), 12), 0);
        const imaging::Encoded encoded = imaging::EncodeAsPng(image);
        ASSERT_FALSE(encoded.failure) << encoded.failure->reason;
        writeBytes(dir / "out.png", encoded.bytes);
        const auto result = load(dir / "out.png");
        EXPECT_EQ(result.width(), 300);
        EXPECT_EQ(result.height(), 200);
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
    const imaging::ImageHandle image = imaging::LoadImageFile(dir / "huge.avif");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.failure()->kind, FailureKind::SizeOutOfRange);
    EXPECT_NE(image.failure()->reason.find("Security limit exceeded"), std::string::npos)
        << image.failure()->reason;
}

} // namespace
