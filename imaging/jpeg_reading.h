#pragma once
// libjpeg's decompressor set up to read a JPEG held in memory the careful way, for the decoder
// (jpeg_codec.cpp) and the cuts from the coefficients (jpeg_transform.cpp). Not included
// outside imaging/.
//
// libjpeg reports damaged entropy-coded data only as warnings and goes on with grey blocks;
// here a warning once the scans are being read ends the call. Before the first scan a warning
// is about a marker (stray bytes before one, an unknown JFIF revision), which leaves the
// coefficients as they are.
//
// libjpeg-turbo decodes a baseline MCU in one of two ways: a fast one, taken while the source
// holds at least 512 bytes per block of the MCU, which reads an invalid Huffman code as a zero
// without a word; and the careful one, which warns ("bad Huffman code"), as djpeg does on a
// damaged file. The source here hands the data over in pieces smaller than that, so every MCU
// is read the careful way (a tenth more instructions, about, to read the coefficients).

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <jpeglib.h>

namespace imaging {

struct ReadErrors {
    jpeg_error_mgr pub; // first, so libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    bool readingScans = false;
    char message[JMSG_LENGTH_MAX] = {};
};

struct PiecewiseSource {
    jpeg_source_mgr pub; // first
    const JOCTET* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0; // of the next piece
};

// One careful read of a JPEG. The owner calls setjmp(errors.jump) in a frame without objects
// that have destructors, then startReading; libjpeg's errors, and its warnings once the scans
// are read, come back to that setjmp with the reason in errors.message.
struct CarefulRead {
    jpeg_decompress_struct in{};
    ReadErrors errors;
    jpeg_progress_mgr progress{};
    PiecewiseSource source;
    bool created = false;

    CarefulRead() = default;
    CarefulRead(const CarefulRead&) = delete;
    CarefulRead& operator=(const CarefulRead&) = delete;
    ~CarefulRead()
    {
        if (created)
            jpeg_destroy_decompress(&in);
    }
};

// Creates the decompressor on `jpeg` (which must outlive the read) and reads the header, up to
// the first scan; from then on warnings are failures. May leave by longjmp.
void startReading(CarefulRead& read, std::string_view jpeg);

// Ends the read with a reason of the program's own, through the owner's setjmp.
[[noreturn]] void failReading(ReadErrors& errors, const char* reason);

// libjpeg's error_exit: formats libjpeg's reason and leaves through the owner's setjmp.
[[noreturn]] void failWithMessage(j_common_ptr info);

} // namespace imaging
