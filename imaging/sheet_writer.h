#pragma once
// A picture written to a file as it is drawn, a band of rows at a time, so that the whole of it
// is never in memory: what a contact sheet of any number of images needs.

#include <memory>
#include <optional>
#include <string>

namespace imaging {

class RowWriter {
public:
    virtual ~RowWriter() = default;
    // Appends `count` rows of 8-bit RGB, width x 3 bytes each, top to bottom. The reason when
    // they could not be written; nothing more may be written after a failure.
    virtual std::optional<std::string> write(const unsigned char* rows, int count) = 0;
    // Ends the file once every row of the height given is written. The reason on failure.
    virtual std::optional<std::string> finish() = 0;
};

// A baseline JPEG at `quality` without chroma subsampling (one pass over the rows, so libjpeg
// holds only a band of 8 rows), or a PNG deflated as the rows come, written to the open
// descriptor `fd`, which stays the caller's to close.
std::unique_ptr<RowWriter> jpegRowWriter(int fd, int width, int height, int quality);
std::unique_ptr<RowWriter> pngRowWriter(int fd, int width, int height);

} // namespace imaging
