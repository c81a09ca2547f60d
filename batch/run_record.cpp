/*
 * Saves what a split run did as JSON in its output folder and loads it again. Writing turns the
 * options, each outcome and the book into objects, then puts the finished text in place through a
 * pending file; reading goes the opposite way. Both directions must agree on the keys, on the
 * order of numbers in arrays and on the spelling tables they share. Pages and the book are stored
 * by file name only and joined to the folder being read, so the folder can move. A missing or
 * mistyped required value throws in the helpers, and readRunRecord turns that into a failure text.
 */
#include "batch/run_record.h"

#include "imaging/atomic_file.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace batch {
namespace {

using Json = nlohmann::json;

// readRunRecord refuses a record with another number, so raising it shuts out the records already
// written. A new key that is read with a default when absent does not need that.
constexpr int kVersion = 1;

// A message as UTF-8, each byte that is not replaced: it is for a person to read.
std::string validText(const std::string& text)
{
    // A plain dump throws on bytes that are not UTF-8, so one bad byte in a message would keep the
    // whole record from being written. Dumping with replacement and parsing the result gives a
    // string that the final dump accepts.
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

// File names are bytes; JSON text is UTF-8. A path that is not valid UTF-8 is kept as hex.
Json pathValue(const std::filesystem::path& path)
{
    const std::string& bytes = path.native();
    // The dump is only a test, its text thrown away: it throws when the bytes are not valid UTF-8.
    try {
        (void)Json(bytes).dump();
        return bytes;
    } catch (const Json::exception&) {
        // Two digits are written for each byte, the high half first. The byte 0xE9 gives 14 and 9,
        // so "e9", and the name made of that byte and ".png" becomes "e92e706e67". Wrapping the
        // digits in an object keeps them apart from a file really named that way.
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char byte : bytes) {
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 15];
        }
        return Json{{"hex", hex}};
    }
}

// Reverses pathValue: a string is the path itself, an object holds its bytes as hex. Anything else
// throws at the lookup of "hex".
std::filesystem::path pathOf(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    const std::string hex = value.at("hex").get<std::string>();
    std::string bytes;
    // Each pair of digits gives one byte, "e9" giving 233. The bound i + 1 keeps the pair inside
    // the text, so a lone last digit is passed over. A pair without hex digits makes stoi throw,
    // which readRunRecord reports.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// One row of a table used for both writing and reading. The texts are part of the file format:
// changing one makes records that hold the old text unreadable.
template <typename Enum>
struct Spelling {
    Enum value;
    const char* text;
};

constexpr Spelling<Status> kStatuses[] = {{Status::Converted, "converted"},
                                          {Status::Skipped, "skipped"},
                                          {Status::Failed, "failed"},
                                          {Status::Cancelled, "not_processed"}};
constexpr Spelling<CutPlace> kPlaces[] = {{CutPlace::Middle, "middle"},
                                          {CutPlace::Gutter, "gutter"},
                                          {CutPlace::RunTypical, "run_typical"},
                                          {CutPlace::Given, "given"}};
constexpr Spelling<Binding> kBindings[] = {{Binding::Left, "left"}, {Binding::Right, "right"}};
constexpr Spelling<Mode> kModes[] = {{Mode::Split, "split"}, {Mode::Resize, "resize"}};
constexpr Spelling<OutputFormat> kFormats[] = {{OutputFormat::Jpeg, "jpeg"}, {OutputFormat::Png, "png"}};
constexpr Spelling<BookFormat> kBooks[] = {{BookFormat::None, "none"}, {BookFormat::Pdf, "pdf"}, {BookFormat::Cbz, "cbz"}};

// A value without a row is written with the text of the first one, so a new enum value needs its
// own row to come back as itself.
template <typename Enum, std::size_t N>
const char* spell(const Spelling<Enum> (&table)[N], Enum value)
{
    for (const auto& entry : table)
        if (entry.value == value)
            return entry.text;
    return table[0].text;
}

// Unlike spell, this has no fallback: an unknown text throws, and the whole record is then refused
// rather than read with a guessed value.
template <typename Enum, std::size_t N>
Enum parse(const Spelling<Enum> (&table)[N], const Json& value)
{
    const std::string text = value.get<std::string>();
    for (const auto& entry : table)
        if (text == entry.text)
            return entry.value;
    throw std::runtime_error("unknown value \"" + text + "\"");
}

// The threshold and percentage are strings in the options and stay strings here, so they come back
// exactly as they were given.
Json optionsObject(const ConversionOptions& options)
{
    return {{"threshold", options.DivSize},
            {"binding", spell(kBindings, options.OpenType)},
            {"mode", spell(kModes, options.SelectType)},
            {"percentage", options.ScalePercent},
            {"colour16", options.Convert16},
            {"format", spell(kFormats, options.OutputType)},
            {"reencode_jpeg", options.ReencodeJpeg},
            {"lossless", options.Lossless},
            {"find_gutter", options.FindGutter},
            {"keep_single_pages", options.KeepSinglePages},
            {"crop", options.Crop},
            {"book", spell(kBooks, options.Book)},
            {"book_only", options.BookOnly}};
}

// A missing option throws instead of taking its default, since pages made again with other options
// than the run's would not match the rest.
ConversionOptions optionsFrom(const Json& object)
{
    ConversionOptions options;
    options.DivSize = object.at("threshold").get<std::string>();
    options.OpenType = parse(kBindings, object.at("binding"));
    options.SelectType = parse(kModes, object.at("mode"));
    options.ScalePercent = object.at("percentage").get<std::string>();
    options.Convert16 = object.at("colour16").get<bool>();
    options.OutputType = parse(kFormats, object.at("format"));
    options.ReencodeJpeg = object.at("reencode_jpeg").get<bool>();
    options.Lossless = object.at("lossless").get<bool>();
    options.FindGutter = object.at("find_gutter").get<bool>();
    options.KeepSinglePages = object.at("keep_single_pages").get<bool>();
    // The one option that may be absent; it then counts as off.
    options.Crop = object.value("crop", false);
    options.Book = parse(kBooks, object.at("book"));
    options.BookOnly = object.at("book_only").get<bool>();
    return options;
}

// Optional parts get a key only when they are set, and outcomeFrom takes a missing key as not set.
// The reason and check reason pass through validText and the paths through pathValue, because
// either may hold bytes that JSON cannot.
Json outcomeObject(const InputOutcome& outcome, const std::filesystem::path& outputFolder)
{
    Json object{{"input", pathValue(outcome.input)},
                {"status", spell(kStatuses, outcome.status)},
                {"mode", spell(kModes, outcome.mode)},
                {"binding", spell(kBindings, outcome.binding)},
                {"reason", validText(outcome.reason)},
                {"single_page", outcome.singlePage},
                {"check", outcome.check}};
    std::error_code error;
    // For the input /books/scans/p1.jpg and the folder /books/scans/Output0 this is "../p1.jpg".
    // When no relative path can be formed the key is left out, and only the full path under
    // "input" remains.
    const std::filesystem::path beside = std::filesystem::relative(outcome.input, outputFolder, error);
    if (!error && !beside.empty())
        object["beside"] = pathValue(beside);
    Json pages = Json::array();
    // The flags may be fewer than the pages; a page without one is recorded as false.
    for (std::size_t i = 0; i < outcome.written.size(); ++i)
        pages.push_back({{"name", pathValue(outcome.written[i].filename())},
                         {"from_compressed_data", i < outcome.fromCompressedData.size() && outcome.fromCompressedData[i]}});
    object["pages"] = std::move(pages);
    if (outcome.cut)
        object["cut"] = {{"column", outcome.cut->column},
                         {"width", outcome.cut->width},
                         {"place", spell(kPlaces, outcome.cut->place)},
                         {"confidence", outcome.cut->confidence}};
    // The time is stored as the file clock's raw tick count, without rounding, because recutOne
    // later compares the stamps for equality and a lost fraction would look like a changed image.
    if (outcome.source)
        object["source"] = {{"size", outcome.source->size},
                            {"modified", outcome.source->modified.time_since_epoch().count()}};
    // These arrays are read back by position: x, y, width, height, and for the confidence the
    // overall value first, then left, top, right, bottom. The order must stay the same here and in
    // outcomeFrom.
    if (outcome.paper) {
        const imaging::PaperFrame& paper = *outcome.paper;
        object["paper"] = {paper.x, paper.y, paper.width, paper.height};
        object["paper_confidence"] = {paper.confidence, paper.edges.left, paper.edges.top, paper.edges.right,
                                      paper.edges.bottom};
    }
    if (!outcome.crops.empty()) {
        Json crops = Json::array();
        for (const imaging::Rect& crop : outcome.crops)
            crops.push_back({crop.x, crop.y, crop.width, crop.height});
        object["crops"] = std::move(crops);
    }
    // Three states are kept apart: no key when nothing was recorded, else true or false.
    if (outcome.cropped)
        object["cropped"] = *outcome.cropped;
    if (!outcome.checkReason.empty())
        object["check_reason"] = validText(outcome.checkReason);
    return object;
}

InputOutcome outcomeFrom(const Json& object, const std::filesystem::path& outputFolder)
{
    InputOutcome outcome;
    outcome.input = pathOf(object.at("input"));
    if (object.contains("beside")) {
        // The steps up are resolved in the text alone: /mnt/b/Output0 with "../p1.jpg" gives
        // /mnt/b/p1.jpg.
        const std::filesystem::path beside = (outputFolder / pathOf(object.at("beside"))).lexically_normal();
        std::error_code error;
        // If nothing is there, or looking fails, the path the run used stays, even if no file
        // stands there either. That shows later, when a new cut asks for the file's stamp.
        if (std::filesystem::exists(beside, error))
            outcome.input = beside;
    }
    outcome.status = parse(kStatuses, object.at("status"));
    outcome.mode = parse(kModes, object.at("mode"));
    outcome.binding = parse(kBindings, object.at("binding"));
    outcome.reason = object.at("reason").get<std::string>();
    outcome.singlePage = object.at("single_page").get<bool>();
    outcome.check = object.at("check").get<bool>();
    for (const Json& page : object.at("pages")) {
        // Only the last part of the stored name is used, so "sub/p1a.jpg" becomes p1a.jpg directly
        // in outputFolder. recutOne replaces and removes the files listed here, and whyNot wants
        // each one's parent to be that folder.
        outcome.written.push_back(outputFolder / pathOf(page.at("name")).filename());
        outcome.fromCompressedData.push_back(page.at("from_compressed_data").get<bool>());
    }
    if (object.contains("cut")) {
        const Json& cut = object.at("cut");
        outcome.cut = SplitCut{cut.at("column").get<int>(), cut.at("width").get<int>(), parse(kPlaces, cut.at("place")),
                               cut.at("confidence").get<double>()};
    }
    if (object.contains("source")) {
        const Json& source = object.at("source");
        outcome.source = SourceStamp{
            source.at("size").get<std::uintmax_t>(),
            std::filesystem::file_time_type(std::filesystem::file_time_type::duration(source.at("modified").get<std::int64_t>()))};
    }
    if (object.contains("paper")) {
        const Json& paper = object.at("paper");
        imaging::PaperFrame& frame = outcome.paper.emplace();
        frame.x = paper.at(0).get<int>();
        frame.y = paper.at(1).get<int>();
        frame.width = paper.at(2).get<int>();
        frame.height = paper.at(3).get<int>();
        // This key is tested on its own, so a record with only the paper's place still loads and
        // the confidences keep their initial values. An array that is too short throws at the
        // position it lacks.
        if (object.contains("paper_confidence")) {
            const Json& sure = object.at("paper_confidence");
            frame.confidence = sure.at(0).get<double>();
            frame.edges = {sure.at(1).get<double>(), sure.at(2).get<double>(), sure.at(3).get<double>(),
                           sure.at(4).get<double>()};
        }
    }
    if (object.contains("crops"))
        for (const Json& crop : object.at("crops"))
            outcome.crops.push_back({crop.at(0).get<int>(), crop.at(1).get<int>(), crop.at(2).get<int>(), crop.at(3).get<int>()});
    if (object.contains("cropped"))
        outcome.cropped = object.at("cropped").get<bool>();
    outcome.checkReason = object.value("check_reason", std::string());
    return outcome;
}

} // namespace

bool hasCutsToReview(const RunReport& report)
{
    // With only the book kept there are no pages left to cut again.
    if (report.outputFolder.path.empty() || report.outputFolderRemoved || (report.book && report.book->pagesRemoved))
        return false;
    // One image is enough. A converted image with neither a cut nor the single page mark offers no
    // choice to change, so a run of only such images gives false.
    for (const InputOutcome& outcome : report.outcomes)
        if (outcome.status == Status::Converted && outcome.mode == Mode::Split && (outcome.cut || outcome.singlePage))
            return true;
    return false;
}

std::optional<std::string> writeRunRecord(const RunRecord& record)
{
    const std::filesystem::path& folder = record.report.outputFolder.path;
    Json outcomes = Json::array();
    for (const InputOutcome& outcome : record.report.outcomes)
        outcomes.push_back(outcomeObject(outcome, folder));
    // The output folder's own path is not stored; the reader fills in the folder it was given.
    Json object{{"korvane_run", kVersion}, {"options", optionsObject(record.options)}, {"inputs", std::move(outcomes)}};
    if (record.report.book) {
        const BookOutcome& book = *record.report.book;
        object["book"] = {{"name", pathValue(book.path.filename())},
                          {"pages", book.pages},
                          {"bytes", book.bytes},
                          {"pages_removed", book.pagesRemoved}};
        if (book.failure)
            object["book"]["failure"] = validText(*book.failure);
    }
    // This dump is strict about UTF-8, which is why paths and messages were converted beforehand.
    // Each level is indented by one tab.
    const std::string text = object.dump(1, '\t') + "\n";
    std::vector<imaging::PendingFile> files(1);
    if (auto failure = imaging::writePending(folder, text, files.front()))
        return failure;
    // replaceFiles counts the files it has put in place. With a single file the returned failure
    // already tells everything, so the count is not looked at.
    std::size_t named = 0;
    return imaging::replaceFiles(files, {folder / kRunRecordName}, named);
}

ReadRecord readRunRecord(const std::filesystem::path& outputFolder)
{
    const std::filesystem::path path = outputFolder / kRunRecordName;
    std::error_code error;
    // Tested before the record is opened, so that a mistyped folder is reported as such and not as
    // a folder without a record.
    if (!std::filesystem::is_directory(outputFolder, error))
        return {std::nullopt, outputFolder.string() + " is not a folder"};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {std::nullopt, outputFolder.string() + " holds no record of a run that cut images (" +
                                  std::string(kRunRecordName) + "): it is not the output folder of a split run"};
    std::ostringstream text;
    text << file.rdbuf();
    try {
        const Json object = Json::parse(text.str());
        // The number is checked before anything else is read, so a record in another layout gets
        // this message and not a complaint about some missing key. If the number itself is
        // missing, at throws and the record counts as unreadable.
        if (object.at("korvane_run").get<int>() != kVersion)
            return {std::nullopt, path.string() + ": written by another version of Korvane"};
        // Filled locally and handed out only when everything was read, so a record that breaks off
        // halfway never reaches the caller in part.
        RunRecord record;
        record.options = optionsFrom(object.at("options"));
        record.report.outputFolder.path = outputFolder;
        for (const Json& outcome : object.at("inputs"))
            record.report.outcomes.push_back(outcomeFrom(outcome, outputFolder));
        if (object.contains("book")) {
            const Json& book = object.at("book");
            BookOutcome& made = record.report.book.emplace();
            // Placed like the pages: the last part of the name, in the folder being read.
            made.path = outputFolder / pathOf(book.at("name")).filename();
            made.pages = book.at("pages").get<std::size_t>();
            made.bytes = book.at("bytes").get<std::uintmax_t>();
            made.pagesRemoved = book.at("pages_removed").get<bool>();
            if (book.contains("failure"))
                made.failure = book.at("failure").get<std::string>();
        }
        return {std::move(record), {}};
    } catch (const std::exception& failure) {
        // Errors from the JSON library, from parse and from the hex digits in pathOf all derive
        // from std::exception and end here, each with its own text in the message.
        return {std::nullopt, path.string() + ": not a readable record of a run (" + failure.what() + ")"};
    }
}

} // namespace batch
