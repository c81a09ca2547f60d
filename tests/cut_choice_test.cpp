// Cuts decided from outside the gutter finder, taken through whole runs.

#include "batch/batch_run.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace testing_images;
using batch::CutChoice;
using batch::Status;

batch::RunReport runWith(const std::vector<std::filesystem::path>& dropped, batch::ConversionOptions options,
                         std::map<std::string, CutChoice> choices)
{
    batch::RunSettings settings{
        .readOptions = [=] { return options; },
        .onProgress = {},
        .onInputStarted = {},
        .workers = 2,
        .cutChoice = [choices](const std::filesystem::path& input) -> std::optional<CutChoice> {
            const auto found = choices.find(input.filename().string());
            return found == choices.end() ? std::nullopt : std::optional(found->second);
        },
    };
    return batch::BatchRun(dropped, settings).run();
}

// Every kind of choice, on a JPEG spread coded 4:2:0 (blocks 16 pixels wide), beside images the
// options decide.
TEST(GivenCut, ReplacesDetectionAndTheThresholdForTheImagesItNames)
{
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    writeJpeg(noisyPositionImage(2400, 64), in / "grid.jpg", {});
    writeJpeg(noisyPositionImage(2400, 64), in / "offgrid.jpg", {});
    writeJpeg(noisyPositionImage(2400, 64), in / "whole.jpg", {});
    writeJpeg(noisyPositionImage(600, 64), in / "narrow.jpg", {});
    writeJpeg(noisyPositionImage(1200, 1600), in / "tall.jpg", {});      // one page to the options
    writeJpeg(noisyPositionImage(1200, 1600), in / "tallfree.jpg", {});  // no choice: kept whole
    writeJpeg(noisyPositionImage(2400, 64), in / "zero.jpg", {});
    writeJpeg(noisyPositionImage(2400, 64), in / "edge.jpg", {});
    writeJpeg(noisyPositionImage(2400, 64), in / "refused.jpg", {});

    batch::ConversionOptions options;
    options.OpenType = batch::Binding::Right; // written[0] is the right page, "b"
    options.Lossless = true;                  // would move a found cut onto the grid; not a given one
    options.FindGutter = true;
    options.KeepSinglePages = true;
    const auto report = runWith({in}, options,
                                {{"grid.jpg", {CutChoice::Kind::Column, 1200, {}}},
                                 {"offgrid.jpg", {CutChoice::Kind::Column, 1001, {}}},
                                 {"whole.jpg", {CutChoice::Kind::Whole, 0, {}}},
                                 {"narrow.jpg", {CutChoice::Kind::Split, 0, {}}},
                                 {"tall.jpg", {CutChoice::Kind::Split, 0, {}}},
                                 {"zero.jpg", {CutChoice::Kind::Column, 0, {}}},
                                 {"edge.jpg", {CutChoice::Kind::Column, 2400, {}}},
                                 {"refused.jpg", {CutChoice::Kind::Refused, 0, "cuts.txt:3: no tab"}}});
    std::map<std::string, batch::InputOutcome> by;
    for (const auto& outcome : report.outcomes)
        by[outcome.input.filename().string()] = outcome;

    const struct {
        const char* name;
        std::vector<int> widths; // of the results, in the order written: right page first;
                                 // empty: two pages, cut anywhere
        std::vector<bool> fromCompressedData;
        std::optional<int> column;
    } converted[] = {
        {"grid.jpg", {1200, 1200}, {true, true}, 1200},
        {"offgrid.jpg", {1399, 1001}, {false, false}, 1001},
        {"whole.jpg", {2400}, {true}, std::nullopt},
        // Split as the options would: at the middle's nearest block edge, with --lossless.
        {"narrow.jpg", {296, 304}, {true, true}, 304},
        // Wherever the gutter finder puts it, a page the options keep whole is split.
        {"tall.jpg", {}, {}, std::nullopt},
        {"tallfree.jpg", {1200}, {true}, std::nullopt},
    };
    for (const auto& c : converted) {
        SCOPED_TRACE(c.name);
        const auto& outcome = by.at(c.name);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        // Cut anywhere, the pages come alike from the compressed data or are both encoded.
        if (c.widths.empty())
            EXPECT_EQ(outcome.fromCompressedData,
                      std::vector<bool>(2, !outcome.fromCompressedData.empty() && outcome.fromCompressedData[0]));
        else
            EXPECT_EQ(outcome.fromCompressedData, c.fromCompressedData);
        if (c.widths.empty()) {
            ASSERT_EQ(outcome.written.size(), 2u);
            ASSERT_TRUE(outcome.cut);
            EXPECT_EQ(load(outcome.written[1]).width(), outcome.cut->column);
            EXPECT_EQ(load(outcome.written[0]).width(), outcome.cut->width - outcome.cut->column);
        } else {
            ASSERT_EQ(outcome.written.size(), c.widths.size());
            for (std::size_t i = 0; i < c.widths.size(); ++i)
                EXPECT_EQ(load(outcome.written[i]).width(), c.widths[i]) << i;
            ASSERT_EQ(outcome.cut.has_value(), c.column.has_value());
            if (c.column)
                EXPECT_EQ(outcome.cut->column, *c.column);
        }
        ASSERT_TRUE(outcome.source);
        EXPECT_EQ(outcome.source, batch::stampOf(outcome.input));
    }
    // The user's decisions are not doubtful, nor is an image taller than wide kept whole by the
    // options: one page, whatever else it shows.
    EXPECT_EQ(by.at("grid.jpg").cut->place, batch::CutPlace::Given);
    EXPECT_FALSE(by.at("grid.jpg").check);
    EXPECT_FALSE(by.at("whole.jpg").check);
    EXPECT_TRUE(by.at("whole.jpg").singlePage);
    EXPECT_TRUE(by.at("tallfree.jpg").singlePage);
    EXPECT_FALSE(by.at("tallfree.jpg").check);
    // On the grid, the pages are jpegtran's crops of the scan to the bit.
    EXPECT_EQ(maxDifference(load(by.at("grid.jpg").written[1]),
                            jpegtran("-crop 1200x64+0+0", in / "grid.jpg", dir / "left.jpg")),
              0);

    for (const char* name : {"zero.jpg", "edge.jpg"}) {
        SCOPED_TRACE(name);
        const auto& outcome = by.at(name);
        EXPECT_EQ(outcome.status, Status::Failed);
        EXPECT_NE(outcome.reason.find("outside the image, which is 2400 pixels wide"), std::string::npos)
            << outcome.reason;
        EXPECT_TRUE(outcome.written.empty());
    }
    EXPECT_EQ(by.at("refused.jpg").status, Status::Failed);
    EXPECT_EQ(by.at("refused.jpg").reason, "cuts.txt:3: no tab");
    EXPECT_FALSE(by.at("refused.jpg").problem);

    // Nothing of the failed inputs is in the folder.
    for (const auto& name : fileNames(report.outputFolder.path))
        EXPECT_TRUE(!name.starts_with("zero") && !name.starts_with("edge") && !name.starts_with("refused")) << name;
}

// The column counts pixels of the image as shown: a photo turned by its EXIF orientation is
// cut across its shown width.
TEST(GivenCut, CountsColumnsOfTheImageAsShown)
{
    TempDir dir;
    // Stored 608 x 464 in 4:2:0, shown 464 x 608.
    vips::VImage photo = noisyPositionImage(608, 464).copy();
    photo.set("orientation", 6);
    photo.jpegsave((dir / "photo.jpg").c_str(), vips::VImage::option()->set("Q", 85));
    const vips::VImage shown = load(dir / "photo.jpg").autorot();
    const struct {
        int column;
        bool lossless;
        bool fromCompressedData;
    } cases[] = {
        {100, false, false},
        {100, true, false}, // off the grid: encoded afresh, not moved
        {224, true, true},  // on the grid of the turned image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.lossless ? " lossless" : ""));
        batch::ConversionOptions options;
        options.Lossless = c.lossless;
        const auto report = runWith({dir / "photo.jpg"}, options, {{"photo.jpg", {CutChoice::Kind::Column, c.column, {}}}});
        const auto& outcome = report.outcomes.at(0);
        ASSERT_EQ(outcome.status, Status::Converted) << outcome.reason;
        EXPECT_EQ(outcome.fromCompressedData, (std::vector<bool>{c.fromCompressedData, c.fromCompressedData}));
        const vips::VImage left = load(outcome.written[1]);
        const vips::VImage right = load(outcome.written[0]);
        EXPECT_EQ(left.width(), c.column);
        EXPECT_EQ(right.width(), 464 - c.column);
        EXPECT_EQ(left.height(), 608);
        EXPECT_LE(maxDifference(left.crop(0, 0, c.column - 1, 608), shown.crop(0, 0, c.column - 1, 608)), 6);
        EXPECT_LE(maxDifference(right.crop(1, 0, 100, 608), shown.crop(c.column + 1, 0, 100, 608)), 6);
        std::filesystem::remove_all(report.outputFolder.path);
    }
}

} // namespace
