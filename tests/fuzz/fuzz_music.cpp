// The music layer's song loading on arbitrary files, from memory through the
// same path as a load from disk, and the first slices of the song mixed
// offline with the positions read back. libopenmpt itself is not
// instrumented, so the search is guided by our side of the layer only.

#include <cstdint>
#include <cstdlib>

#include "platform/music.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MusicSong* song = music_load_song_memory(data, size);
    if (!song)
        return 0;
    // A quarter of a second at the lowest rate, in two uneven calls.
    constexpr int32_t RATE = 8000;
    static int16_t interleaved[2 * 2000];
    if (!music_render(song, RATE, interleaved, 700) || !music_render(song, RATE, interleaved, 1300))
        std::abort();
    if (FMUSIC_GetOrder(song) < 0 || FMUSIC_GetRow(song) < 0)
        std::abort();
    music_free_song(song);
    return 0;
}
