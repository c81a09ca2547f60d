/*
 * Encodes rows of RGB as JPEG or PNG and sends the bytes to a descriptor while the rows arrive.
 * Both writers start the file in their constructor, add rows in write and complete the stream in
 * finish, which the caller must call, since the destructors only release the encoder. The first
 * error is kept in m_failure: one from a constructor surfaces at the next write or finish, and
 * later calls return the same reason. On the JPEG side errors get there by longjmp, on the PNG
 * side as returned strings.
 */
#include "imaging/sheet_writer.h"

#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace imaging {
namespace {

// 0, or the errno of the write that failed.
int writeAll(int fd, const unsigned char* data, std::size_t size)
{
    // write may take only part of the data, so the loop moves on by n: if 4096 of 65536 bytes are
    // taken, 61440 remain. A call interrupted by a signal before it wrote anything is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<std::string> reasonOf(int error)
{
    return error ? std::optional<std::string>(std::strerror(error)) : std::nullopt;
}

// libjpeg reports errors through error_exit, which must not return: it jumps back to the
// setjmp of the call in progress. No C++ object with a destructor lives in a frame it jumps
// over.
struct JpegState {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    int fd = -1;
    unsigned char buffer[65536];
};

void onJpegError(j_common_ptr info)
{
    // The text is formatted before the jump, into the state rather than a local, so that the
    // method landed in can copy it to m_failure.
    auto* state = static_cast<JpegState*>(info->client_data);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

// Replaces libjpeg's default, which prints to stderr; a warning does not stop the picture.
void onJpegWarning(j_common_ptr, int) {}

void startDestination(j_compress_ptr info)
{
    auto* state = static_cast<JpegState*>(info->client_data);
    info->dest->next_output_byte = state->buffer;
    info->dest->free_in_buffer = sizeof state->buffer;
}

// libjpeg calls this when the buffer is full and expects the whole of it to be written, whatever
// free_in_buffer says at that moment. TRUE after the reset tells it to carry on.
boolean emptyDestination(j_compress_ptr info)
{
    auto* state = static_cast<JpegState*>(info->client_data);
    if (const int error = writeAll(state->fd, state->buffer, sizeof state->buffer)) {
        std::snprintf(state->message, sizeof state->message, "%s", std::strerror(error));
        std::longjmp(state->jump, 1);
    }
    startDestination(info);
    return TRUE;
}

// Called from jpeg_finish_compress for what is left in the buffer: with 65000 bytes still free,
// the first 536 are written.
void endDestination(j_compress_ptr info)
{
    auto* state = static_cast<JpegState*>(info->client_data);
    if (const int error = writeAll(state->fd, state->buffer, sizeof state->buffer - info->dest->free_in_buffer)) {
        std::snprintf(state->message, sizeof state->message, "%s", std::strerror(error));
        std::longjmp(state->jump, 1);
    }
}

class JpegRowWriter final : public RowWriter {
public:
    JpegRowWriter(int fd, int width, int height, int quality) : m_state(new JpegState)
    {
        JpegState& s = *m_state;
        s.fd = fd;
        // jpeg_create_compress clears the struct but keeps err and client_data, so these two are
        // set before it, and dest and the picture's fields after it.
        s.info.err = jpeg_std_error(&s.errors);
        s.errors.error_exit = onJpegError;
        s.errors.emit_message = onJpegWarning;
        s.info.client_data = &s;
        if (setjmp(s.jump)) {
            m_failure = s.message;
            return;
        }
        jpeg_create_compress(&s.info);
        m_created = true;
        s.destination.init_destination = startDestination;
        s.destination.empty_output_buffer = emptyDestination;
        s.destination.term_destination = endDestination;
        s.info.dest = &s.destination;
        s.info.image_width = static_cast<JDIMENSION>(width);
        s.info.image_height = static_cast<JDIMENSION>(height);
        s.info.input_components = 3;
        s.info.in_color_space = JCS_RGB;
        // The defaults depend on in_color_space and overwrite quality and sampling factors, so
        // this call stands between the colour space and the settings below.
        jpeg_set_defaults(&s.info);
        jpeg_set_quality(&s.info, quality, TRUE);
        // Optimised Huffman tables and progressive scans both keep every coefficient of the
        // picture until its end: exactly the memory a sheet written in bands saves.
        s.info.optimize_coding = FALSE;
        // Full colour resolution: a cut's line and a frame are a few pixels wide, and chroma
        // halved would blur their colour into the picture beside them.
        for (int c = 0; c < s.info.num_components; ++c)
            s.info.comp_info[c].h_samp_factor = s.info.comp_info[c].v_samp_factor = 1;
        jpeg_start_compress(&s.info, TRUE);
    }

    ~JpegRowWriter() override
    {
        if (m_created)
            jpeg_destroy_compress(&m_state->info);
    }

    std::optional<std::string> write(const unsigned char* rows, int count) override
    {
        if (m_failure)
            return m_failure;
        JpegState& s = *m_state;
        const std::size_t pitch = std::size_t{s.info.image_width} * 3;
        // Each method sets the jump point anew: the frame that set the last one has returned, and
        // a longjmp into it would be undefined.
        if (setjmp(s.jump)) {
            m_failure = s.message;
            return m_failure;
        }
        for (int y = 0; y < count; ++y) {
            JSAMPROW row = const_cast<JSAMPROW>(rows + y * pitch);
            jpeg_write_scanlines(&s.info, &row, 1);
        }
        return std::nullopt;
    }

    std::optional<std::string> finish() override
    {
        if (m_failure)
            return m_failure;
        if (setjmp(m_state->jump)) {
            m_failure = m_state->message;
            return m_failure;
        }
        jpeg_finish_compress(&m_state->info);
        return std::nullopt;
    }

private:
    // Held by pointer because info refers to errors and destination inside the same object, and
    // the callbacks find it through client_data: it must keep one address.
    std::unique_ptr<JpegState> m_state;
    bool m_created = false;
    std::optional<std::string> m_failure;
};

// Most significant byte first, as PNG stores its integers: 1200 (0x4B0) becomes 00 00 04 B0.
void putBigEndian32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

class PngRowWriter final : public RowWriter {
public:
    PngRowWriter(int fd, int width, int height) : m_fd(fd), m_pitch(std::size_t(width) * 3)
    {
        // PNG takes the row above the first as zeros, so the first row passes the Up filter
        // unchanged.
        m_previous.assign(m_pitch, 0);
        m_filtered.resize(m_pitch + 1);
        m_deflated.resize(std::size_t(1) << 18);
        std::vector<unsigned char> header;
        putBigEndian32(header, static_cast<std::uint32_t>(width));
        putBigEndian32(header, static_cast<std::uint32_t>(height));
        header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, deflate, no interlace
        static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        m_failure = reasonOf(writeAll(m_fd, signature, sizeof signature));
        if (!m_failure)
            m_failure = chunk("IHDR", header.data(), header.size());
        if (!m_failure && deflateInit(&m_stream, 6) != Z_OK)
            m_failure = "not enough memory to compress the picture";
        // True only once deflateInit has succeeded, so that the destructor never ends a stream
        // that was not set up.
        m_started = !m_failure;
    }

    ~PngRowWriter() override
    {
        if (m_started)
            deflateEnd(&m_stream);
    }

    std::optional<std::string> write(const unsigned char* rows, int count) override
    {
        for (int y = 0; y < count && !m_failure; ++y) {
            // The Up filter: a sheet's rows mostly repeat the row above (white margins, flat
            // frames), which deflate then takes as runs of zeros.
            const unsigned char* row = rows + y * m_pitch;
            m_filtered[0] = 2;
            // Differences wrap modulo 256: 10 below 250 is stored as 16, and a reader's 16 + 250
            // wraps back to 10.
            for (std::size_t i = 0; i < m_pitch; ++i)
                m_filtered[i + 1] = static_cast<unsigned char>(row[i] - m_previous[i]);
            std::memcpy(m_previous.data(), row, m_pitch);
            deflateSome(m_filtered.data(), m_filtered.size(), Z_NO_FLUSH);
        }
        return m_failure;
    }

    std::optional<std::string> finish() override
    {
        deflateSome(nullptr, 0, Z_FINISH);
        if (!m_failure)
            m_failure = chunk("IEND", nullptr, 0);
        return m_failure;
    }

private:
    // Writes length, type, data and CRC in that order. The length counts the data alone, while the
    // CRC covers the type as well.
    std::optional<std::string> chunk(const char* type, const unsigned char* data, std::size_t size)
    {
        std::vector<unsigned char> head;
        putBigEndian32(head, static_cast<std::uint32_t>(size));
        head.insert(head.end(), type, type + 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        // crc32 returns its initial value for a null buffer, which would discard the type's CRC;
        // IEND passes null data.
        if (size > 0)
            crc = crc32(crc, data, static_cast<uInt>(size));
        std::vector<unsigned char> tail;
        putBigEndian32(tail, static_cast<std::uint32_t>(crc));
        int error = writeAll(m_fd, head.data(), head.size());
        if (!error && size > 0)
            error = writeAll(m_fd, data, size);
        if (!error)
            error = writeAll(m_fd, tail.data(), tail.size());
        return reasonOf(error);
    }

    // Feeds bytes to deflate, writing an IDAT chunk each time its output fills.
    void deflateSome(unsigned char* data, std::size_t size, int flush)
    {
        if (m_failure)
            return;
        m_stream.next_in = data;
        m_stream.avail_in = static_cast<uInt>(size);
        for (;;) {
            m_stream.next_out = m_deflated.data() + m_held;
            m_stream.avail_out = static_cast<uInt>(m_deflated.size() - m_held);
            const int result = deflate(&m_stream, flush);
            m_held = m_deflated.size() - m_stream.avail_out;
            if (result == Z_STREAM_ERROR) {
                m_failure = "cannot compress the picture";
                return;
            }
            const bool ended = result == Z_STREAM_END;
            // A full buffer goes out as one chunk of 262144 bytes, and the remainder once the
            // stream ends. The test of m_held avoids an empty chunk when the end fell exactly on a
            // full buffer.
            if (m_held == m_deflated.size() || (ended && m_held > 0)) {
                if ((m_failure = chunk("IDAT", m_deflated.data(), m_held)))
                    return;
                m_held = 0;
            }
            // Used-up input is not enough to stop: with no output space left, deflate may still
            // hold bytes, so it runs again on the emptied buffer. Under Z_FINISH only the end of
            // the stream, or a failure, leaves the loop.
            if (ended || (flush != Z_FINISH && m_stream.avail_in == 0 && m_stream.avail_out > 0))
                return;
        }
    }

    int m_fd;
    std::size_t m_pitch;
    z_stream m_stream{};
    bool m_started = false;
    std::vector<unsigned char> m_previous;
    std::vector<unsigned char> m_filtered;
    std::vector<unsigned char> m_deflated;
    // Bytes at the front of m_deflated not yet written. They carry over from call to call, so that
    // many rows share a chunk.
    std::size_t m_held = 0;
    std::optional<std::string> m_failure;
};

} // namespace

std::unique_ptr<RowWriter> jpegRowWriter(int fd, int width, int height, int quality)
{
    return std::make_unique<JpegRowWriter>(fd, width, height, quality);
}

std::unique_ptr<RowWriter> pngRowWriter(int fd, int width, int height)
{
    return std::make_unique<PngRowWriter>(fd, width, height);
}

} // namespace imaging
