// korvane-cli under pressure from outside the files: few descriptors, little memory, inputs
// made to take as much as they can. The real binary on real files.

#include "run_program.h"
#include "test_images.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <sstream>
#include <unistd.h>

namespace {

using namespace testing_images;

// Runs korvane-cli with args through the shell, after `limits` (ulimit commands, say).
Finished runCli(const TempDir& dir, const std::string& limits, std::vector<std::string> args)
{
    std::vector<std::string> all{"/bin/sh", "-c", limits + "\nexec \"$0\" \"$@\"", KORVANE_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return waitForProgram(dir, startProgram(dir, std::move(all)));
}

// A grey, arithmetic-coded JPEG of side x side pixels, all one shade, whose coefficients come
// in `refinements` passes of successive approximation, each coefficient in a scan of its own:
// 64 x refinements scans, each reading every block of the image, in a file of a few kilobytes.
std::string manyScanJpeg(int side, int refinements)
{
    std::vector<jpeg_scan_info> scans;
    for (int coefficient = 0; coefficient < 64; ++coefficient)
        for (int pass = 0; pass < refinements; ++pass) {
            const int al = refinements - 1 - pass;
            scans.push_back({1, {0, 0, 0, 0}, coefficient, coefficient, pass == 0 ? 0 : al + 1, al});
        }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.arith_code = TRUE;
    cinfo.scan_info = scans.data();
    cinfo.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(side, 0x80);
    for (int y = 0; y < side; ++y) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A GIF whose logical screen is small and whose one frame declares width x height, with
// `data` as its LZW data: the decoder sizes its frame buffer by the frame, not the screen.
std::string gifFrame(int width, int height, const std::string& data)
{
    const auto le16 = [](int v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    std::string gif = "GIF89a" + le16(1200) + le16(8) + std::string("\0\0\0", 3);
    gif += ',' + le16(0) + le16(0) + le16(width) + le16(height) + '\x80';
    gif += std::string("\0\0\0\xFF\xFF\xFF", 6) + '\x02' + char(data.size()) + data + '\0' + ';';
    return gif;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// With too few descriptors for every worker, each input that cannot be opened or written says
// so with its own name and the system's reason, never another file's.
TEST(CliPressure, EachInputCarriesItsOwnReasonWhenDescriptorsRunOut)
{
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    for (int i = 10; i < 26; ++i)
        save(positionImage(1200, 40), in / ("p" + std::to_string(i) + ".png"));
    for (const char* limit : {"ulimit -n 6", "ulimit -n 7", "ulimit -n 9"}) {
        SCOPED_TRACE(limit);
        const Finished run = runCli(dir, limit, {"--jobs", "8", in.string()});
        ASSERT_GE(run.status, 0) << run.err;
        for (const auto& line : linesOf(run.err)) {
            // Only the lines about inputs; a summary of the run may follow them.
            if (line.rfind((in / "p").string(), 0) != 0)
                continue;
            SCOPED_TRACE(line);
            const std::string reason = line.substr(line.find(": "));
            EXPECT_EQ(reason.find(".png"), std::string::npos) << "another file's reason";
            EXPECT_NE(reason.find("Too many open files"), std::string::npos);
        }
        for (const auto& entry : std::filesystem::directory_iterator(in))
            if (entry.is_directory())
                std::filesystem::remove_all(entry.path());
    }
}

// Under a small address space (ulimit -v) the process does not crash: each input that cannot
// be held fails as "not enough memory", and the run goes on to the end.
TEST(CliPressure, InputsThatMemoryCannotHoldFailAndTheRunGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
#endif
    TempDir dir;
    const auto in = dir / "in";
    std::filesystem::create_directory(in);
    save(positionImage(2400, 1600), in / "a.png");
    save(positionImage(1600, 1200), in / "b.gif");
    writeJpeg(positionImage(2400, 1600), in / "c.jpg", {});
    writeJpeg(positionImage(4000, 3000), in / "d.jpg", {.progressive = true});
    for (const char* limit : {"ulimit -v 150000", "ulimit -v 220000"}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(limit) + ", --jobs " + jobs);
            const Finished run = runCli(dir, limit, {"--jobs", jobs, in.string()});
            ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
            EXPECT_NE(run.out.find("Output"), std::string::npos) << "the run reached its end";
            for (const auto& line : linesOf(run.err)) {
                if (line.rfind(in.string(), 0) != 0 || line.find("Output") != std::string::npos)
                    continue;
                SCOPED_TRACE(line);
                EXPECT_NE(line.find(": not enough memory"), std::string::npos);
            }
            for (const auto& entry : std::filesystem::directory_iterator(in))
                if (entry.is_directory())
                    std::filesystem::remove_all(entry.path());
        }
    }
}

// Files of a few bytes made to take gigabytes or minutes are refused from their headers; the
// process's peak resident memory stays below the limit on one image.
TEST(CliPressure, FilesMadeToTakeMemoryOrTimeAreRefusedWithinTheLimits)
{
    constexpr long kLimitKiB = 2048L * 1024; // the limit on one image's decoding, 2 GiB
    constexpr long kSlackKiB = 128L * 1024;  // the program and its libraries
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        // one frame of 26000 x 26000 on a 1200 x 8 screen; decoded as RGBA and copied
        {"frame.gif", gifFrame(26000, 26000, std::string("\x2C", 1)), "than the limit of 2048 MiB"},
        // invalid LZW data in a frame of 25458 x 22629
        {"invalid.gif", gifFrame(25458, 22629, "\x84\xFF\xFF\xFF\xFF\xFF\xFF\x07"), "than the limit of 2048 MiB"},
        // 448 scans over the 65536 blocks of one shade: minutes of work in a few kilobytes
        {"scans.jpg", manyScanJpeg(2048, 7), "scans read each block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir / c.name, c.bytes);
        for (const char* jobs : {"1", "2"}) {
            const Finished run = runCli(dir, "", {"--jobs", jobs, (dir / c.name).string()});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_LT(run.peakKiB, kLimitKiB + kSlackKiB);
        }
    }
}

// A PNG chunk that declares more bytes than the file holds, or TIFF tiles far larger than
// their image, are refused from what they declare: libpng would allocate and clear 2 GiB for
// a PNG of 53 bytes, libtiff 800 MB for the tile of a 16 x 16 image.
TEST(CliPressure, DeclarationsFarBeyondTheFileOrImageAreRefusedInAFewMegabytes)
{
    constexpr long kBoundKiB = 128L * 1024; // the program and its libraries take about 35 MiB
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::string text("keyword\0text", 12);
    const Case cases[] = {
        {"text.png", pngWithChunk("tEXt", 0x7FFFFFFF, text), "damaged image (chunk tEXt declares 2147483647 bytes, the file has 12 left)"},
        {"ztext.png", pngWithChunk("zTXt", 0x7FFFFFFF, text), "damaged image (chunk zTXt declares 2147483647 bytes, the file has 12 left)"},
        {"itext.png", pngWithChunk("iTXt", 0x7FFFFFFF, text), "damaged image (chunk iTXt declares 2147483647 bytes, the file has 12 left)"},
        {"palette.png", pngWithChunk("sPLT", 0x7FFFFFFF, text), "damaged image (chunk sPLT declares 2147483647 bytes, the file has 12 left)"},
        {"data.png", pngWithChunk("IDAT", 0x40000000, text), "damaged image (chunk IDAT declares 1073741824 bytes, the file has 12 left)"},
        {"rgb.tif", tiffWithTiles(16, 16, 3, 16384, 16384, false),
         "unsupported image: tiles of 16384 x 16384 pixels, far larger than the image of 16 x 16"},
        {"grey.tif", tiffWithTiles(16, 16, 1, 32768, 16384, false),
         "unsupported image: tiles of 32768 x 16384 pixels, far larger than the image of 16 x 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir / c.name, c.bytes);
        for (const char* jobs : {"1", "2"}) {
            const Finished run = runCli(dir, "", {"--jobs", jobs, (dir / c.name).string()});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find((dir / c.name).string() + ": " + c.reason + "\n"), std::string::npos) << run.err;
            EXPECT_LT(run.peakKiB, kBoundKiB);
        }
    }
}

// JPEGs as other programs write them, in every mode, each within a few times its pixels'
// memory: samplings TurboJPEG has no name for, stray bytes right after the start of image, an
// orientation only in XMP; and a 12-bit one, refused for its precision.
TEST(CliPressure, JpegsOfEveryKindInEveryMode)
{
    constexpr long kBoundKiB = 160L * 1024; // about 35 MiB of program, 3 MB of pixels
    TempDir dir;
    save(positionImage(1200, 800), dir / "spread.ppm");
    const auto shell = [](const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); };
    const auto in = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
    for (const char* sampling : {"3x1", "4x2", "1x1,2x2,2x2"})
        ASSERT_EQ(shell("cjpeg -sample " + std::string(sampling) + " -outfile " + in(std::string("sampled-") + sampling + ".jpg") +
                        " " + in("spread.ppm")), 0);
    ASSERT_EQ(shell("cjpeg -outfile " + in("plain.jpg") + " " + in("spread.ppm")), 0);
    const std::string plain = readBytes(dir / "plain.jpg");
    writeBytes(dir / "stray.jpg", plain.substr(0, 2) + "abc" + plain.substr(2));
    std::filesystem::copy_file(dir / "plain.jpg", dir / "xmp-turned.jpg");
    ASSERT_EQ(shell("exiftool -q -overwrite_original -XMP-tiff:Orientation#=6 " + in("xmp-turned.jpg")), 0);
    // A frame header declaring 12-bit samples, all of such a file that is read.
    std::string twelve = plain;
    twelve[twelve.find("\xFF\xC0") + 4] = 12;
    twelve[twelve.find("\xFF\xC0") + 1] = '\xC1';
    writeBytes(dir / "twelve.jpg", twelve);

    const std::vector<std::string> modes[] = {{}, {"--format", "png"}, {"--reencode"}, {"--mode", "resize"}};
    for (const char* name : {"sampled-3x1.jpg", "sampled-4x2.jpg", "sampled-1x1,2x2,2x2.jpg", "stray.jpg",
                             "xmp-turned.jpg", "twelve.jpg"}) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(name) + (mode.empty() ? "" : " " + mode[0]));
            std::vector<std::string> args = mode;
            args.push_back((dir / name).string());
            const Finished run = runCli(dir, "", args);
            EXPECT_LT(run.peakKiB, kBoundKiB);
            if (std::string(name) == "twelve.jpg") {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find(": unsupported image: 12-bit JPEG samples (8-bit JPEGs are converted)\n"),
                          std::string::npos) << run.err;
                continue;
            }
            EXPECT_EQ(run.status, 0) << run.err;
            const std::filesystem::path output = linesOf(run.out).at(0);
            EXPECT_EQ(fileNames(output).size(), mode.size() == 2 && mode[0] == "--mode" ? 1u : 2u);
            std::filesystem::remove_all(output);
        }
    }
}

// A real progressive JPEG, a handful of scans, is not refused for its scans.
TEST(CliPressure, RealProgressiveJpegsAreConverted)
{
    TempDir dir;
    writeJpeg(positionImage(2400, 1600), dir / "p.jpg", {.progressive = true});
    writeJpeg(positionImage(2400, 1600), dir / "q.jpg", {.hSampling = 1, .vSampling = 1, .progressive = true});
    const Finished run = runCli(dir, "", {(dir / "p.jpg").string(), (dir / "q.jpg").string()});
    EXPECT_EQ(run.status, 0) << run.err;
}

// A run killed between the renames that name a spread's pages leaves one page named and the
// other a temporary file; --check names the page that is missing. strace kills the process at
// its Nth rename: the first gives the second page its tagged temporary name, the next two name
// the pages.
TEST(CliPressure, CheckNamesWhatARunKilledWhileNamingLeftBehind)
{
    TempDir probe;
    if (runCli(probe, "exec strace -qq -o /dev/null /bin/true", {}).status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const std::string neverNamed =
        "p001a.jpg was never named: the run ended while naming the pages of one image, so its other pages may be named";
    const std::string anonymous = "a result that was never named: the run ended before naming it";
    const struct {
        int killAtRename; // 0: not killed
        std::vector<std::string> named;
        std::vector<std::string> lines; // what --check says, after each temporary file's path
    } cases[] = {
        {1, {}, {anonymous, anonymous}},
        {2, {}, {anonymous, neverNamed}},
        {3, {"p001b.jpg"}, {neverNamed}},
        {0, {"p001a.jpg", "p001b.jpg"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.killAtRename);
        TempDir dir;
        writeJpeg(positionImage(2400, 1700), dir / "p001.jpg", {});
        const std::string kill = c.killAtRename == 0
                                     ? ""
                                     : "exec strace -f -qq -o /dev/null -e trace=rename -e inject=rename:signal=SIGKILL:when=" +
                                           std::to_string(c.killAtRename) + " \"$0\" \"$@\"";
        const Finished run = runCli(dir, kill, {"--jobs", "1", dir.path().string()});
        EXPECT_EQ(run.status, c.killAtRename == 0 ? 0 : -SIGKILL) << run.err;

        std::vector<std::string> named;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "Output0"))
            if (entry.path().filename().string()[0] != '.')
                named.push_back(entry.path().filename().string());
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, c.named);

        const Finished check = runCli(dir, "", {"--check", dir.path().string()});
        EXPECT_EQ(check.status, c.lines.empty() ? 0 : 1) << check.err;
        std::vector<std::string> lines;
        for (const auto& line : linesOf(check.out)) {
            const auto colon = line.find(".part: ");
            EXPECT_EQ(line.rfind((dir / "Output0" / ".korvane-").string(), 0), 0u) << line;
            lines.push_back(colon == std::string::npos ? line : line.substr(colon + 7));
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(check.err, "korvane-cli: 2 folders checked, " + std::to_string(c.lines.size()) +
                                 (c.lines.size() == 1 ? " result" : " results") + " never named\n");
    }
}

// A temporary file whose process still runs is a run in progress, not a leftover of a killed
// one; names that only look alike are not temporary files; and --check converts nothing.
TEST(CliPressure, CheckTellsARunInProgressAndTakesOnlyFolders)
{
    TempDir dir;
    char running[64];
    std::snprintf(running, sizeof running, ".korvane-%x-0.part", unsigned(::getpid()));
    std::filesystem::create_directory(dir / "Output3");
    for (const char* name : {static_cast<const char*>(running), ".korvane-fffffff-1.part", ".korvane-x-1.part", ".korvane-1-2..part", "p.part"})
        writeBytes(dir / "Output3" / name, "x");
    writeJpeg(positionImage(2400, 1700), dir / "p001.jpg", {});
    const Finished check = runCli(dir, "", {"--check", dir.path().string()});
    EXPECT_EQ(check.status, 1);
    // In name order: no process id is as high as fffffff.
    EXPECT_EQ(check.out, (dir / "Output3" / running).string() + ": written by korvane process " +
                             std::to_string(::getpid()) + ", which is still running: check again once it has ended\n" +
                             (dir / "Output3" / ".korvane-fffffff-1.part").string() +
                             ": a result that was never named: the run ended before naming it\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "Output0"));

    const struct {
        std::vector<std::string> args;
        const char* error;
    } misuse[] = {
        {{"--check", "--json", dir.path().string()}, "--check takes only folders, not --json"},
        {{"--jobs", "2", "--check", dir.path().string()}, "--check takes only folders, not --jobs"},
        {{"--check", (dir / "p001.jpg").string()}, "cannot list"},
    };
    for (const auto& m : misuse) {
        const Finished run = runCli(dir, "", m.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(m.error), std::string::npos) << run.err;
    }
    // Findings that cannot be listed are not silently lost.
    const Finished closed = runCli(dir, "exec >&-", {"--check", dir.path().string()});
    EXPECT_EQ(closed.status, 2);
    EXPECT_NE(closed.err.find("standard output is closed; the findings could not be listed"), std::string::npos)
        << closed.err;
}

} // namespace
