#include "imaging/jpeg_reading.h"

#include <algorithm>
#include <cstdio>

#include <jerror.h>

namespace imaging {
namespace {

// The same bound as TurboJPEG's TJFLAG_LIMITSCANS: a progressive file with thousands of scans
// takes minutes to read and is only ever made to do that.
constexpr int kMaxScans = 500;

// libjpeg-turbo takes its fast, unchecked way through an MCU only while the source holds at
// least 512 bytes for each of its blocks (one block at least).
constexpr std::size_t kPiece = 256;

void emitMessage(j_common_ptr info, int level)
{
    if (level < 0 && reinterpret_cast<ReadErrors*>(info->err)->readingScans)
        failWithMessage(info);
}

void checkScans(j_common_ptr info)
{
    if (!info->is_decompressor ||
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans)
        return;
    auto* errors = reinterpret_cast<ReadErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message,
                  "Progressive JPEG image has more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
}

void startSource(j_decompress_ptr) {}

boolean nextPiece(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<PiecewiseSource*>(info->src);
    if (source->offset >= source->size) {
        // As jpeg_mem_src does at the end of the data: an end marker, after a warning.
        static const JOCTET end[2] = {0xFF, JPEG_EOI};
        WARNMS(info, JWRN_JPEG_EOF);
        source->pub.next_input_byte = end;
        source->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t piece = std::min(kPiece, source->size - source->offset);
    source->pub.next_input_byte = source->data + source->offset;
    source->pub.bytes_in_buffer = piece;
    source->offset += piece;
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<PiecewiseSource*>(info->src);
    if (count <= 0)
        return;
    const std::size_t skip = static_cast<std::size_t>(count);
    if (skip <= source->pub.bytes_in_buffer) {
        source->pub.next_input_byte += skip;
        source->pub.bytes_in_buffer -= skip;
        return;
    }
    // Past the piece at hand: the next one starts where the skip ends (or at the end).
    const std::size_t beyond = skip - source->pub.bytes_in_buffer;
    source->offset = std::min(source->size, source->offset + beyond);
    source->pub.bytes_in_buffer = 0;
}

void endSource(j_decompress_ptr) {}

} // namespace

[[noreturn]] void failWithMessage(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ReadErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

[[noreturn]] void failReading(ReadErrors& errors, const char* reason)
{
    std::snprintf(errors.message, sizeof errors.message, "%s", reason);
    std::longjmp(errors.jump, 1);
}

void startReading(CarefulRead& read, std::string_view jpeg)
{
    read.in.err = jpeg_std_error(&read.errors.pub);
    read.errors.pub.error_exit = failWithMessage;
    read.errors.pub.emit_message = emitMessage;
    jpeg_create_decompress(&read.in);
    read.created = true;
    read.progress.progress_monitor = checkScans;
    read.in.progress = &read.progress;
    PiecewiseSource& source = read.source;
    source.data = reinterpret_cast<const JOCTET*>(jpeg.data());
    source.size = jpeg.size();
    source.offset = 0;
    source.pub.init_source = startSource;
    source.pub.fill_input_buffer = nextPiece;
    source.pub.skip_input_data = skipBytes;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = endSource;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    read.in.src = &source.pub;
    jpeg_read_header(&read.in, TRUE);
    read.errors.readingScans = true;
}

} // namespace imaging
