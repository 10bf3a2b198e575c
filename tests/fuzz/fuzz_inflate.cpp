// The inflate decoder on arbitrary streams into buffers of arbitrary size,
// checked against zlib: whatever zlib decodes completely into the same
// room, ours must decode to the same bytes without a code.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/png_loader.h"

// Input: the buffer's capacity in two bytes (low byte first), then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return -1;
    size_t capacity = data[0] | data[1] << 8;
    const uint8_t* stream = data + 2;
    size_t stream_size = size - 2;

    // Exactly the capacity, so that any byte written past it is a finding.
    std::unique_ptr<uint8_t[]> ours(new uint8_t[capacity]);
    size_t written = png_inflate_memory(stream, stream_size, ours.get(), capacity);
    if (written > capacity)
        std::abort();

    std::unique_ptr<uint8_t[]> theirs(new uint8_t[capacity + 1]);
    uLongf theirs_size = static_cast<uLongf>(capacity);
    if (uncompress(theirs.get(), &theirs_size, stream, static_cast<uLong>(stream_size)) == Z_OK) {
        if (png_error_count() != 0 || written != theirs_size || std::memcmp(ours.get(), theirs.get(), written) != 0)
            std::abort();
    }
    return 0;
}
