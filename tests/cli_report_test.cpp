// korvane-cli's JSON report of where spreads were cut and which images were kept whole: the
// fields korvane-cli(1) promises, for every place a cut can be chosen.

#include "cli/json_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The two lists are kept the same length, one flag for each written path, and every page is marked
// as re-encoded. With results at 0 the outcome has no pages but still says Converted, so the
// failed input below must set its own status.
batch::InputOutcome converted(const std::string& name, std::size_t results)
{
    batch::InputOutcome outcome;
    outcome.input = "/book/" + name;
    outcome.status = batch::Status::Converted;
    for (std::size_t i = 0; i < results; ++i)
        outcome.written.push_back("/book/Output0/" + name + std::to_string(i) + ".png");
    outcome.fromCompressedData.assign(results, false);
    return outcome;
}

TEST(CliReport, EachCutIsReportedWithItsPlaceAndTheRunCountsThem)
{
    batch::RunReport report;
    const struct {
        const char* name;
        std::optional<batch::SplitCut> cut;
        bool singlePage;
        // The confidences 0.875, 0.25 and 0.5 are exact in binary, so printing and parsing them
        // loses nothing. nlohmann::json compares numbers by value, so the whole numbers 0 and 1
        // here also match a parsed 0.0 or 1.0.
        nlohmann::json cutField; // null: no "cut"
    } inputs[] = {
        {"gutter", batch::SplitCut{1203, 2400, batch::CutPlace::Gutter, 0.875}, false,
         {{"column", 1203}, {"width", 2400}, {"place", "gutter"}, {"confidence", 0.875}}},
        {"typical", batch::SplitCut{1188, 2401, batch::CutPlace::RunTypical, 0.25}, false,
         {{"column", 1188}, {"width", 2401}, {"place", "run_typical"}, {"confidence", 0.25}}},
        {"middle", batch::SplitCut{1200, 2400, batch::CutPlace::Middle, 0}, false,
         {{"column", 1200}, {"width", 2400}, {"place", "middle"}, {"confidence", 0}}},
        {"gutter2", batch::SplitCut{990, 2000, batch::CutPlace::Gutter, 1}, false,
         {{"column", 990}, {"width", 2000}, {"place", "gutter"}, {"confidence", 1}}},
        {"single", std::nullopt, true, nullptr},
        {"narrow", std::nullopt, false, nullptr},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        auto outcome = converted(input.name, input.cut ? 2 : 1);
        outcome.cut = input.cut;
        outcome.singlePage = input.singlePage;
        const auto object = nlohmann::json::parse(cli::inputObject(outcome));
        // An absent "cut" is read as null, so one comparison serves both the inputs that were cut
        // and those that were not.
        EXPECT_EQ(object.contains("cut") ? object["cut"] : nlohmann::json(nullptr), input.cutField);
        EXPECT_EQ(object.contains("single_page"), input.singlePage);
        if (input.singlePage)
            EXPECT_EQ(object["single_page"], true);
        EXPECT_EQ(object["results"].size(), input.cut ? 2u : 1u) << "the fields before stay";
        report.outcomes.push_back(outcome);
    }
    // A spread that failed after its cut was chosen was not cut: it is not counted.
    auto failed = converted("failed", 0);
    failed.status = batch::Status::Failed;
    failed.cut = batch::SplitCut{1200, 2400, batch::CutPlace::Gutter, 0.5};
    report.outcomes.push_back(failed);

    const auto counts = cli::countCuts(report);
    // "gutter" and "gutter2" make the two; counting the failed spread, whose cut is also at the
    // gutter, would make three. "narrow" was neither cut nor kept as a single page, so it adds to
    // no count.
    EXPECT_EQ(counts.atGutter, 2u);
    EXPECT_EQ(counts.atRunTypical, 1u);
    EXPECT_EQ(counts.atMiddle, 1u);
    EXPECT_EQ(counts.singlePages, 1u);

    // The same report is written twice, and the four count fields may appear only when cutCounts
    // is set.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "counts asked for" : "counts not asked for");
        const auto run = nlohmann::json::parse(cli::runObject(
            {.source = "/book", .output = "/book/Output0", .error = "", .report = report, .exitStatus = 1,
             .cutCounts = asked}));
        for (const auto& [field, count] : {std::pair{"cut_at_gutter", 2}, std::pair{"cut_at_run_typical", 1},
                                           std::pair{"cut_at_middle", 1}, std::pair{"single_pages", 1}}) {
            SCOPED_TRACE(field);
            EXPECT_EQ(run.contains(field), asked);
            if (asked)
                EXPECT_EQ(run[field], count);
        }
        // Four cut spreads, the single page and the narrow image make six; the failed one is left
        // out.
        EXPECT_EQ(run["converted"], 6);
        EXPECT_EQ(run["exit_status"], 1);
    }
}

} // namespace
