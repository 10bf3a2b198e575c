/*
 * Sends a capture's pictures and sound to the output chosen when it was opened, and keeps that one
 * capture in a single global state. An open call resets the state and sets its kind last, the
 * writes branch on that kind, and closing finishes the output and returns the kind to closed. For
 * ffmpeg the data goes through two pipes to a child process, whose end must be waited for. For a
 * folder each picture becomes a file, while the WAV header is written twice: empty at first, then
 * with the real size. Failures leave their reason in the state and return 0.
 */
#include "capture/encoder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "capture/interrupt.h"
#include "image/png_writer.h"

extern char** environ;

namespace {

// A failed open also leaves the kind at closed unless the output was already set up, so later
// writes are refused and do not touch a half-made output.
enum class EncoderKind { closed, discard, ffmpeg, folder };

struct EncoderState {
    EncoderKind kind = EncoderKind::closed;
    int32_t width = 0;
    int32_t height = 0;
    std::string error;

    // Stays valid until encoder_close has waited for the process, so a kill before then cannot hit
    // another process that was given the same number.
    pid_t ffmpeg = -1;
    int video_pipe = -1;  // ffmpeg's standard input
    int audio_pipe = -1;  // ffmpeg's descriptor 3
    bool failed = false;  // a write failed

    std::string folder;
    // The number of the next picture, counted from 0, which also names its file.
    int64_t pictures = 0;
    std::FILE* wav = nullptr;
    // Stereo frames written in full so far; the final WAV header takes its size from this.
    int64_t audio_frames = 0;
};

// Pictures and sound may come from two threads: each touches only its own
// fields, and a failure's record is taken under the lock.
EncoderState Encoder;
std::mutex FailureLock;

// 12 bytes of RIFF and WAVE tags, 24 of format chunk and 8 of data chunk head.
constexpr int32_t WAV_HEADER_BYTES = 44;
constexpr int32_t AUDIO_CHANNELS = 2;
constexpr int32_t AUDIO_BYTES_PER_FRAME = AUDIO_CHANNELS * 2;

// Returns 0 so that a caller can record the reason and fail in one statement. A later failure
// replaces the text, but `failed` stays set until the next open. The lock keeps two threads from
// assigning the string at the same time.
int32_t fail(std::string reason)
{
    std::lock_guard<std::mutex> hold(FailureLock);
    Encoder.error = std::move(reason);
    Encoder.failed = true;
    return 0;
}

// Shifts instead of copying memory, so the low byte comes first on any machine: 0x1234 is stored
// as 34 12.
void store_le16(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// The low half goes first: 0x12345678 is stored as 78 56 34 12.
void store_le32(uint8_t* out, uint32_t value)
{
    store_le16(out, value);
    store_le16(out + 2, value >> 16);
}

// The canonical 44-byte header of 16-bit stereo PCM with `data_bytes` of samples.
std::array<uint8_t, WAV_HEADER_BYTES> wav_header(uint32_t data_bytes)
{
    std::array<uint8_t, WAV_HEADER_BYTES> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // RIFF counts what follows its own tag and size field, so the header adds 44 - 8 = 36 bytes to
    // the samples.
    store_le32(h.data() + 4, 36 + data_bytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    store_le32(h.data() + 16, 16);  // the format chunk's size
    store_le16(h.data() + 20, 1);   // integer PCM
    store_le16(h.data() + 22, AUDIO_CHANNELS);
    store_le32(h.data() + 24, MUSIC_MIX_RATE);
    store_le32(h.data() + 28, MUSIC_MIX_RATE * AUDIO_BYTES_PER_FRAME);
    store_le16(h.data() + 32, AUDIO_BYTES_PER_FRAME);
    store_le16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    store_le32(h.data() + 40, data_bytes);
    return h;
}

// A pipe may take only part of the data, so the rest is offered again until nothing is left. A
// signal caught in the middle gives EINTR, which is no failure; any other error, or a write of
// nothing, ends the loop with 0 and leaves errno for the caller's message.
int32_t write_all(int fd, const uint8_t* data, size_t bytes)
{
    while (bytes > 0) {
        ssize_t n = write(fd, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return 1;
}

// When ffmpeg has gone away the write fails with EPIPE, since encoder_open_ffmpeg ignores SIGPIPE.
int32_t ffmpeg_write(int fd, const uint8_t* data, size_t bytes)
{
    if (write_all(fd, data, bytes))
        return 1;
    return fail(std::string("ffmpeg stopped reading: ") + std::strerror(errno));
}

int32_t folder_write_audio(const uint8_t* data, size_t bytes)
{
    if (std::fwrite(data, 1, bytes, Encoder.wav) == bytes)
        return 1;
    return fail("cannot write " + Encoder.folder + "/audio.wav: " + std::strerror(errno));
}

// Six digits keep the names in order when sorted as text: 42 gives "/000042.png". From 1000000 on
// the name just grows longer, and the buffer has room for any 64-bit number.
std::string picture_path(int64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "/%06lld.png", static_cast<long long>(index));
    return Encoder.folder + name;
}

// The pipes are -1 unless ffmpeg is open.
void close_pipe(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Both pipes must be closed before the wait: ffmpeg finishes its file only at the end of its
// inputs, so with one still open each side would wait for the other.
int32_t ffmpeg_finish()
{
    close_pipe(Encoder.video_pipe);
    close_pipe(Encoder.audio_pipe);
    int status = 0;
    // Finishing a long video takes ffmpeg a while; a signal meanwhile ends it.
    while (waitpid(Encoder.ffmpeg, &status, 0) < 0 && errno == EINTR)
        if (interrupt_signal())
            kill(Encoder.ffmpeg, SIGKILL);
    // A process ended by a signal has no exit code and is reported as -1, which is what follows a
    // cancel.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return fail("ffmpeg failed (exit code " + std::to_string(code) + ")");
    }
    // An exit code of 0 is not enough: after a failed write ffmpeg may well finish a video that
    // lacks some of the data.
    return Encoder.failed ? 0 : 1;
}

int32_t folder_finish()
{
    // The sizes in the header are known only now. A capture is at most an
    // hour long: 635 MB of samples, well inside the format's 4 GB.
    uint64_t data_bytes = static_cast<uint64_t>(Encoder.audio_frames) * AUDIO_BYTES_PER_FRAME;
    std::array<uint8_t, WAV_HEADER_BYTES> header = wav_header(static_cast<uint32_t>(data_bytes));
    // Goes back over the placeholder header that encoder_open_folder wrote. Both headers are 44
    // bytes, so the samples behind stay untouched.
    bool ok = std::fseek(Encoder.wav, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), Encoder.wav) == header.size();
    // fclose comes first in the condition so that the file is closed even when the header failed.
    // Its result counts too, because buffered samples may reach the disk only here.
    ok = std::fclose(Encoder.wav) == 0 && ok;
    Encoder.wav = nullptr;
    if (!ok)
        return fail("cannot write " + Encoder.folder + "/audio.wav: " + std::strerror(errno));
    return 1;
}

// Each container: the file name's extension and ffmpeg's name for it.
struct ContainerName {
    // In lower case and with the dot, since encoder_container lowers the name before it compares.
    const char* extension;
    VideoContainer container;
    const char* format;
};

constexpr std::array<ContainerName, 3> CONTAINERS = {{
    {".mp4", VideoContainer::mp4, "mp4"},
    {".mkv", VideoContainer::mkv, "matroska"},
    {".webm", VideoContainer::webm, "webm"},
}};

const char* container_format(VideoContainer container)
{
    for (const ContainerName& name : CONTAINERS)
        if (name.container == container)
            return name.format;
    return "mp4";
}

// The codec arguments for one container. `quality` shapes the H.264 list only; WebM returns a list
// of its own and ignores it.
std::vector<std::string> container_codecs(VideoContainer container, VideoQuality quality)
{
    std::vector<std::string> h264 = {
        "-c:v", "libx264", "-preset", quality.preset, "-crf", std::to_string(quality.crf), "-pix_fmt", "yuv420p",
    };
    switch (container) {
    case VideoContainer::mkv:
        h264.insert(h264.end(), {"-c:a", "flac"});
        return h264;
    case VideoContainer::webm:
        // VP9's real-time speed: its slower settings take eight times as
        // long for a tenth less size on this texture. Opus runs at 48 kHz;
        // ffmpeg resamples.
        return {"-c:v", "libvpx-vp9", "-crf", "35", "-b:v", "0", "-deadline", "realtime", "-cpu-used", "8",
                "-row-mt", "1", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "160k", "-ar", "48000"};
    case VideoContainer::mp4:
        break;
    }
    // The index at the front, so that a player can start before it has the whole file.
    h264.insert(h264.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"});
    return h264;
}

// Forgets the old descriptors, process and WAV file without closing them, so an earlier capture
// must have gone through encoder_close first.
void begin(EncoderKind kind, int32_t width, int32_t height)
{
    Encoder = EncoderState{};
    Encoder.kind = kind;
    Encoder.width = width;
    Encoder.height = height;
}

}  // namespace

std::string encoder_find_ffmpeg()
{
    const char* path = std::getenv("PATH");
    if (!path)
        return "";
    // Each round takes the text up to the next colon, and the last one has no colon after it. An
    // empty entry means the current folder, so "/usr/bin::/opt" tries /usr/bin/ffmpeg, ./ffmpeg
    // and /opt/ffmpeg in turn.
    for (const char* p = path;; ++p) {
        const char* end = std::strchr(p, ':');
        std::string folder(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
        std::string program = (folder.empty() ? std::string(".") : folder) + "/ffmpeg";
        struct stat info;
        // A folder named ffmpeg would pass the access check alone, as folders usually carry the
        // execute permission; hence the test for a regular file.
        if (stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(program.c_str(), X_OK) == 0)
            return program;
        if (!end)
            return "";
        p = end;
    }
}

// Only the last extension counts: "clip.old.MP4" gives ".mp4". `container` is left as it was when
// nothing matches.
int32_t encoder_container(const std::string& path, VideoContainer& container)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ContainerName& name : CONTAINERS)
        if (extension == name.extension) {
            container = name.container;
            return 1;
        }
    return 0;
}

int32_t encoder_open_ffmpeg(const std::string& ffmpeg, const std::string& path, VideoContainer container,
                            VideoQuality quality, int32_t width, int32_t height, int32_t fps)
{
    begin(EncoderKind::closed, width, height);
    // A reader that goes away must show as a failed write, not end us.
    std::signal(SIGPIPE, SIG_IGN);

    int video[2];
    int audio[2];
    // Close-on-exec matters for the write ends above all: if ffmpeg inherited them, it would hold
    // its own inputs open and never see their end.
    if (pipe2(video, O_CLOEXEC) != 0)
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    if (pipe2(audio, O_CLOEXEC) != 0) {
        close(video[0]);
        close(video[1]);
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    }

    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string rate = std::to_string(fps);
    std::string output = "file:" + path;  // a name like "pipe:1" stays a file name
    // Raw input has no header, so size, pixel format and rates must be told. ffmpeg applies
    // options to the next file named, which is why each group stands before its own "-i". The
    // pictures are input 0 and the sound input 1, as the maps say.
    std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size, "-framerate", rate, "-i", "pipe:0",
        "-f", "s16le", "-ar", std::to_string(MUSIC_MIX_RATE), "-ac", "2", "-i", "pipe:3",
        "-map", "0:v", "-map", "1:a",
    };
    std::vector<std::string> codecs = container_codecs(container, quality);
    args.insert(args.end(), codecs.begin(), codecs.end());
    // Pictures are tagged as the BT.601 matrix they are converted with, so
    // that players do not guess BT.709 from the picture height.
    for (const char* tag : {"-colorspace", "-color_primaries", "-color_trc"})
        args.insert(args.end(), {tag, "smpte170m"});
    // The format is named outright because the output may be called something like FILE.part, from
    // which ffmpeg could not tell it.
    args.insert(args.end(), {"-f", container_format(container), output});

    // These pointers lead into the strings of `args`, which must not change from here until the
    // process has started.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The read ends become ffmpeg's descriptors 0 and 3; every other
    // descriptor of ours closes on exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: with 0 to 2 in use, video[0] is often descriptor 3 itself, and copying the
    // audio pipe there first would overwrite it. The copies stay open across exec, unlike the
    // originals.
    posix_spawn_file_actions_adddup2(&actions, video[0], 0);
    posix_spawn_file_actions_adddup2(&actions, audio[0], 3);
    // A process group of its own: Ctrl-C at the terminal reaches only us,
    // and we end ffmpeg ourselves once the capture has stopped.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // ffmpeg must be the only reader. If we kept a read end too, a write after its death would
    // fill the pipe and block instead of failing.
    close(video[0]);
    close(audio[0]);
    if (spawned != 0) {
        close(video[1]);
        close(audio[1]);
        // posix_spawn returns its error number instead of setting errno.
        return fail("cannot start " + ffmpeg + ": " + std::strerror(spawned));
    }
    Encoder.kind = EncoderKind::ffmpeg;
    Encoder.ffmpeg = pid;
    Encoder.video_pipe = video[1];
    Encoder.audio_pipe = audio[1];
    return 1;
}

int32_t encoder_open_folder(const std::string& folder, int32_t width, int32_t height)
{
    begin(EncoderKind::closed, width, height);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail("cannot make the folder " + folder + ": " + error.message());
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return fail("cannot read the folder " + folder + ": " + error.message());
    // An iterator equal to the end one at once means there are no entries.
    if (entries != std::filesystem::directory_iterator())
        return fail("the folder " + folder + " is not empty");

    Encoder.folder = folder;
    std::string wav = folder + "/audio.wav";
    Encoder.wav = std::fopen(wav.c_str(), "wb");
    if (!Encoder.wav)
        return fail("cannot write " + wav + ": " + std::strerror(errno));
    // Set before the header is written, so that encoder_close still closes the file if that write
    // fails.
    Encoder.kind = EncoderKind::folder;
    // Holds the place of the real header; folder_finish fills in the size.
    std::array<uint8_t, WAV_HEADER_BYTES> header = wav_header(0);
    return folder_write_audio(header.data(), header.size());
}

int32_t encoder_open_discard(int32_t width, int32_t height)
{
    begin(EncoderKind::discard, width, height);
    return 1;
}

int32_t encoder_write_picture(const uint8_t* rgb)
{
    switch (Encoder.kind) {
    case EncoderKind::discard:
        return 1;
    case EncoderKind::ffmpeg:
        // Widened before multiplying. A 960x720 picture is 960 * 720 * 3 = 2073600 bytes, and
        // ffmpeg finds the picture borders by this count alone.
        return ffmpeg_write(Encoder.video_pipe, rgb, static_cast<size_t>(Encoder.width) * Encoder.height * 3);
    case EncoderKind::folder:
        return encoder_write_png(picture_path(Encoder.pictures++), rgb, Encoder.width, Encoder.height);
    case EncoderKind::closed:
        break;
    }
    return fail("no capture is open");
}

// Belongs to the thread that writes the pictures, once its last write has returned. Only the
// ffmpeg output has a pipe here; for the others this does nothing.
void encoder_end_pictures()
{
    close_pipe(Encoder.video_pipe);
}

void encoder_end_sound()
{
    close_pipe(Encoder.audio_pipe);
}

int32_t encoder_write_audio(const int16_t* interleaved, int32_t frames)
{
    if (Encoder.kind == EncoderKind::closed)
        return fail("no capture is open");
    if (Encoder.kind == EncoderKind::discard)
        return 1;

    // Both outputs take little-endian samples, whatever this machine's order.
    static std::array<uint8_t, 16384> bytes;
    constexpr int32_t chunk_frames = static_cast<int32_t>(bytes.size()) / AUDIO_BYTES_PER_FRAME;
    // The buffer holds 16384 / 4 = 4096 frames, so 10000 frames go out as 4096, 4096 and 1808.
    for (int32_t done = 0; done < frames; done += chunk_frames) {
        int32_t n = std::min(chunk_frames, frames - done);
        const int16_t* in = interleaved + static_cast<size_t>(done) * AUDIO_CHANNELS;
        for (int32_t i = 0; i < n * AUDIO_CHANNELS; i++)
            store_le16(bytes.data() + 2 * i, static_cast<uint16_t>(in[i]));
        size_t size = static_cast<size_t>(n) * AUDIO_BYTES_PER_FRAME;
        int32_t ok = Encoder.kind == EncoderKind::ffmpeg ? ffmpeg_write(Encoder.audio_pipe, bytes.data(), size)
                                                         : folder_write_audio(bytes.data(), size);
        if (!ok)
            return 0;
    }
    Encoder.audio_frames += frames;
    return 1;
}

// Only ends the process. Its pipes then have no reader, so a blocked write returns with an error,
// and encoder_close must still be called to close the pipes and collect the process.
void encoder_cancel()
{
    if (Encoder.kind == EncoderKind::ffmpeg)
        kill(Encoder.ffmpeg, SIGKILL);
}

int32_t encoder_close()
{
    EncoderKind kind = Encoder.kind;
    // Closed before the finishing starts, so a second call reports that no capture is open and
    // does not wait for the same process again.
    Encoder.kind = EncoderKind::closed;
    switch (kind) {
    case EncoderKind::discard:
        return 1;
    case EncoderKind::ffmpeg:
        return ffmpeg_finish();
    case EncoderKind::folder:
        return folder_finish();
    case EncoderKind::closed:
        break;
    }
    return fail("no capture is open");
}

// Refers to the live text, which the next failure or open replaces: copy it to keep it.
const std::string& encoder_error()
{
    return Encoder.error;
}

int32_t encoder_write_png(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height)
{
    // Cleared so that an old error is not blamed: if the PNG writer fails without setting errno,
    // the message gives no reason.
    errno = 0;
    if (png_write_rgb(path.c_str(), rgb, width, height, PngEffort::Fast))
        return 1;
    return fail("cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : ""));
}
