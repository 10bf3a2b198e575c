// The capture program end to end: pictures and sound against the frame
// function and the offline song, frame counts, the demo's own end, --start,
// single pictures, the MP4 path when ffmpeg is installed, and its errors.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "image/png_loader.h"
#include "platform/music.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/songs.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t RATE = 44100;
constexpr double TIMEOUT_SECONDS = 120;

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
};

Picture read_png(const std::string& path)
{
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
        return Picture{};
    picture.width = static_cast<int32_t>(image.width);
    picture.height = static_cast<int32_t>(image.height);
    return picture;
}

// The samples of a 16-bit stereo 44.1 kHz WAV file with the plain 44-byte
// header; empty when the header says anything else.
std::vector<int16_t> read_wav(const std::string& path)
{
    std::string bytes = read_file(path);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                     static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
    };
    auto u16 = [&](size_t at) { return u32(at) & 0xFFFF; };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0 || u32(4) != bytes.size() - 8 || u32(40) != bytes.size() - 44 ||
        u16(20) != 1 || u16(22) != 2 || u32(24) != RATE || u32(28) != RATE * 4 || u16(32) != 4 || u16(34) != 16)
        return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                          static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
    return samples;
}

// Each picture pixel (x, y) shows the frame pixel (x * 320 / width,
// y * 200 / height): nearest neighbour into the 4:3 shape.
testing::AssertionResult shows_frame(const Picture& picture, const Pixel32* frame)
{
    if (picture.rgb.empty())
        return testing::AssertionFailure() << "no picture";
    for (int32_t y = 0; y < picture.height; y++)
        for (int32_t x = 0; x < picture.width; x++) {
            Pixel32 p = frame[y * FRAME_HEIGHT / picture.height * FRAME_WIDTH + x * FRAME_WIDTH / picture.width];
            const uint8_t* q = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            if (q[0] != (p >> 16 & 0xFF) || q[1] != (p >> 8 & 0xFF) || q[2] != (p & 0xFF))
                return testing::AssertionFailure() << "pixel " << x << "," << y << " of " << picture.width << "x"
                                                   << picture.height;
        }
    return testing::AssertionSuccess();
}

std::vector<Pixel32> rendered(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    render_frame(demo_time, order, row, logo);
    return {FrameBuffer.begin(), FrameBuffer.end()};
}

// A working folder with the logo and a song (the test module when `song`
// names none), as the program finds them beside itself.
std::string make_folder(const std::string& song)
{
    std::string folder = make_temporary_folder();
    fs::copy_file(source_path("data/logo.png"), folder + "/logo.png");
    if (!song.empty())
        fs::copy_file(song, folder + "/TRALLOX.MOD");
    return folder;
}

// Runs the capture in `folder` with no ffmpeg to be found, so that it
// writes PNG pictures and a WAV file.
ProcessResult capture(const std::string& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), binary_path("tunnel-capture"));
    return run_process(args, folder, {"PATH=/nonexistent"}, TIMEOUT_SECONDS);
}

std::string picture_path(const std::string& folder, size_t n)
{
    char name[32];
    std::snprintf(name, sizeof name, "/%06zu.png", n);
    return folder + name;
}

size_t picture_count(const std::string& folder)
{
    size_t n = 0;
    while (fs::exists(picture_path(folder, n)))
        n++;
    return n;
}

// The song's position and sound at a given audio frame, mixed offline in
// this process.
struct SongAt {
    int32_t order;
    int32_t row;
};

SongAt song_at(const std::string& path, int64_t frame)
{
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> discard(static_cast<size_t>(frame) * 2);
    music_render(song, RATE, discard.data(), static_cast<int32_t>(frame));
    SongAt at{FMUSIC_GetOrder(song), FMUSIC_GetRow(song)};
    music_free_song(song);
    return at;
}

std::vector<int16_t> song_audio(const std::string& path, int64_t frames)
{
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> audio(static_cast<size_t>(frames) * 2);
    music_render(song, RATE, audio.data(), static_cast<int32_t>(frames));
    music_free_song(song);
    return audio;
}

class Capture : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(demo_prepare_texture_and_tables(), 1);
        logo = png_load(source_path("data/logo.png").c_str());
        ASSERT_NE(logo, nullptr);
        test_song = make_song_file("--test");
        ASSERT_FALSE(test_song.empty());
    }

    static void TearDownTestSuite()
    {
        std::free(logo);
        logo = nullptr;
    }

    static Image32* logo;
    static std::string test_song;  // passes order 10 and wraps every 2.4 s
};

Image32* Capture::logo = nullptr;
std::string Capture::test_song;

TEST_F(Capture, ShortCaptureIsFrameExactInPicturesAndSound)
{
    // 2 s at 10 fps, before the test song's own end at 2.4 s: 20 pictures
    // and 2 s of sound.
    std::string folder = make_folder(test_song);
    ProcessResult run = capture(folder, {"--output", "short.mp4", "--fps", "10", "--duration", "2", "--scale", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("no ffmpeg"), std::string::npos) << run.output;
    std::string out = folder + "/short";
    ASSERT_EQ(picture_count(out), 20u);

    std::vector<int16_t> audio = read_wav(out + "/audio.wav");
    ASSERT_EQ(audio.size(), 2u * 2 * RATE);
    EXPECT_EQ(audio, song_audio(test_song, 2 * RATE)) << "the sound is the song mixed offline from its start";
    int64_t energy = 0;
    for (int16_t s : audio)
        energy += std::abs(s);
    EXPECT_GT(energy / static_cast<int64_t>(audio.size()), 100) << "the sound is not silent";

    // Picture n is drawn at tick n * 100 ms with the song position at the
    // start of its audio, n * 4410 frames in.
    for (size_t n : {0u, 7u, 19u}) {
        int64_t tick = static_cast<int64_t>(n) * 100;
        SongAt at = song_at(test_song, static_cast<int64_t>(n) * RATE / 10);
        std::vector<Pixel32> frame = rendered(demo_time_since(0, static_cast<uint32_t>(tick)), at.order, at.row, logo);
        Picture picture = read_png(picture_path(out, n));
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_TRUE(shows_frame(picture, frame.data())) << "picture " << n;
    }
    EXPECT_TRUE(shows_frame(read_png(picture_path(out, 0)), rendered(0, 0, 0, logo).data()));

    // Run again: the same bytes.
    std::string again = make_folder(test_song);
    ASSERT_EQ(capture(again, {"--output", "short.mp4", "--fps", "10", "--duration", "2", "--scale", "1"}).exit_code, 0);
    for (size_t n = 0; n < 20; n++)
        ASSERT_EQ(read_file(picture_path(out, n)), read_file(picture_path(again + "/short", n))) << "picture " << n;
    EXPECT_EQ(read_file(out + "/audio.wav"), read_file(again + "/short/audio.wav"));
}

TEST_F(Capture, EndsWhereTheDemoEndsAndStartsPartWay)
{
    // 11 fps does not divide 44,100: picture n starts at floor(n * 44100 /
    // 11) audio frames, so n pictures carry exactly that much sound.
    std::string folder = make_folder(test_song);
    ProcessResult whole = capture(folder, {"--output", "whole", "--fps", "11", "--scale", "1"});
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    size_t pictures = picture_count(folder + "/whole");
    // The song reaches order 10 at 2.0 s and wraps at 2.4 s: the picture
    // that first hears order 0 again, the 27th or so, is the last.
    EXPECT_GE(pictures, 26u);
    EXPECT_LE(pictures, 28u);
    std::vector<int16_t> audio = read_wav(folder + "/whole/audio.wav");
    EXPECT_EQ(audio.size(), 2 * (pictures * RATE / 11));
    int64_t last_start = static_cast<int64_t>(pictures - 1) * RATE / 11;
    EXPECT_LT(song_at(test_song, last_start).order, END_ORDER);
    EXPECT_GE(song_at(test_song, static_cast<int64_t>(pictures - 2) * RATE / 11).order, END_ORDER);

    // From 1 s in: the same pictures from the 11th on, and the same sound
    // from its 44,100th frame on.
    ProcessResult late = capture(folder, {"--output", "late", "--fps", "11", "--scale", "1", "--start", "1"});
    ASSERT_EQ(late.exit_code, 0) << late.output;
    ASSERT_EQ(picture_count(folder + "/late"), pictures - 11);
    for (size_t n = 0; n < pictures - 11; n++)
        ASSERT_EQ(read_file(picture_path(folder + "/late", n)), read_file(picture_path(folder + "/whole", n + 11)))
            << "picture " << n;
    std::vector<int16_t> late_audio = read_wav(folder + "/late/audio.wav");
    ASSERT_EQ(late_audio.size(), audio.size() - 2 * RATE);
    EXPECT_TRUE(std::equal(late_audio.begin(), late_audio.end(), audio.begin() + 2 * RATE));
}

TEST_F(Capture, LogoShowsFromOrderFourteenOfTheRealSong)
{
    // The test module never reaches order 14; the song does, about 103 s in.
    std::string song = source_path("data/TRALLOX.MOD");
    std::string folder = make_folder(song);
    ProcessResult run =
        capture(folder, {"--output", "peak", "--fps", "5", "--scale", "1", "--start", "110", "--duration", "0.2"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(picture_count(folder + "/peak"), 1u);
    SongAt at = song_at(song, 110 * RATE);
    ASSERT_GE(at.order, 14);
    std::vector<Pixel32> with_logo = rendered(demo_time_since(0, 110000), at.order, at.row, logo);
    ASSERT_NE(with_logo, rendered(demo_time_since(0, 110000), at.order, at.row, nullptr));
    EXPECT_TRUE(shows_frame(read_png(picture_path(folder + "/peak", 0)), with_logo.data()));
}

TEST_F(Capture, SinglePictureIsTheFrameFunctionsOutput)
{
    std::string folder = make_folder("");
    ProcessResult shot =
        capture(folder, {"--frame", "--time", "1234", "--order", "15", "--row", "33", "--output", "shot.png"});
    ASSERT_EQ(shot.exit_code, 0) << shot.output;
    Picture picture = read_png(folder + "/shot.png");
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 200);
    std::vector<Pixel32> frame = rendered(1234, 15, 33, logo);
    EXPECT_TRUE(shows_frame(picture, frame.data()));

    ASSERT_EQ(capture(folder, {"--frame", "--time", "1234", "--order", "15", "--row", "33", "--output", "big.png",
                               "--scale", "3"})
                  .exit_code,
              0);
    Picture big = read_png(folder + "/big.png");
    EXPECT_EQ(big.width, 960);
    EXPECT_EQ(big.height, 720);
    EXPECT_TRUE(shows_frame(big, frame.data()));

    // Without a readable logo.png the picture has no logo, as in the demo.
    fs::remove(folder + "/logo.png");
    ASSERT_EQ(capture(folder, {"--frame", "--time", "1234", "--order", "15", "--row", "33", "--output", "bare.png"})
                  .exit_code,
              0);
    std::vector<Pixel32> bare = rendered(1234, 15, 33, nullptr);
    ASSERT_NE(bare, frame);
    EXPECT_TRUE(shows_frame(read_png(folder + "/bare.png"), bare.data()));
}

TEST_F(Capture, WithoutTheSongASetDurationGivesSilence)
{
    std::string folder = make_folder("");
    ProcessResult run = capture(folder, {"--output", "quiet", "--fps", "4", "--duration", "1", "--scale", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("silent"), std::string::npos) << run.output;
    ASSERT_EQ(picture_count(folder + "/quiet"), 4u);
    EXPECT_EQ(read_wav(folder + "/quiet/audio.wav"), std::vector<int16_t>(2 * RATE, 0));
    EXPECT_TRUE(shows_frame(read_png(picture_path(folder + "/quiet", 3)), rendered(demo_time_since(0, 750), 0, 0, logo).data()));
}

TEST_F(Capture, RefusesWhatItCannotDoWithOneLineAndWritesNothing)
{
    std::string folder = make_folder(test_song);
    std::string quiet_folder = make_folder("");
    fs::create_directory(folder + "/taken");
    write_file(folder + "/taken/keep", "x");
    struct Case {
        std::string folder;
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {folder, {}, "no --output"},
        {folder, {"--output"}, "--output needs a value"},
        {folder, {"--output", "a.mp4", "--bogus"}, "unknown argument \"--bogus\""},
        {folder, {"--output", "a.mp4", "--fps", "0"}, "--fps takes a whole number from 1 to 240"},
        {folder, {"--output", "a.mp4", "--fps", "241"}, "--fps takes"},
        {folder, {"--output", "a.mp4", "--fps", "12x"}, "--fps takes"},
        {folder, {"--output", "a.mp4", "--scale", "9"}, "--scale takes a whole number from 1 to 8"},
        {folder, {"--output", "a.mp4", "--duration", "0"}, "--duration takes seconds"},
        {folder, {"--output", "a.mp4", "--duration", "nan"}, "--duration takes seconds"},
        {folder, {"--output", "a.mp4", "--start", "-1"}, "--start takes seconds"},
        {folder, {"--output", "a.mp4", "--start", "3601"}, "--start takes seconds"},
        {folder, {"--output", "a.mp4", "--fps", "10", "--fps", "20"}, "--fps is given twice"},
        {folder, {"--output", "a.mp4", "--fps", "10", "--duration", "0.01"}, "--duration is shorter than one picture"},
        {folder, {"--output", "a.mp4", "--time", "5"}, "--time is for a picture: add --frame"},
        {folder, {"--frame", "--time", "0", "--order", "0", "--output", "a.png"}, "--frame needs --row"},
        {folder, {"--frame", "--time", "0", "--order", "0", "--row", "0", "--fps", "5", "--output", "a.png"},
         "--fps is for a video"},
        {folder, {"--frame", "--time", "2147483648", "--order", "0", "--row", "0", "--output", "a.png"}, "--time takes"},
        {folder, {"--output", "a.mp4", "--start", "5"}, "--start is past the demo's end"},
        {folder, {"--output", "taken.mp4", "--duration", "1"}, "the folder taken is not empty"},
        {folder, {"--frame", "--time", "0", "--order", "0", "--row", "0", "--output", "nowhere/a.png"},
         "cannot write nowhere/a.png"},
        {quiet_folder, {"--output", "a.mp4"}, "TRALLOX.MOD cannot be read"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> before;
        for (const auto& entry : fs::directory_iterator(c.folder))
            before.push_back(entry.path().filename().string());
        ProcessResult run = capture(c.folder, c.args);
        EXPECT_EQ(run.exit_code, 1) << c.reason;
        EXPECT_EQ(run.output.rfind("tunnel-capture: " + c.reason, 0), 0u) << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(c.folder))
            after.push_back(entry.path().filename().string());
        EXPECT_EQ(after.size(), before.size()) << c.reason;
    }
    EXPECT_EQ(read_file(folder + "/taken/keep"), "x");

    ProcessResult help = capture(folder, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: tunnel-capture"), std::string::npos);
}

bool ffmpeg_installed()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

std::string command_output(const std::string& command)
{
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    return output;
}

TEST_F(Capture, Mp4HasBothStreamsAtTheirLength)
{
    if (!ffmpeg_installed())
        GTEST_SKIP() << "ffmpeg is not installed";
    std::string folder = make_folder(test_song);
    ProcessResult run = run_process({binary_path("tunnel-capture"), "--output", "clip.mp4", "--fps", "10", "--duration",
                                     "2", "--scale", "1"},
                                    folder, {}, TIMEOUT_SECONDS);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::string probe = command_output("ffprobe -v error -count_frames -show_entries "
                                       "stream=codec_type,codec_name,width,height,nb_read_frames,duration,sample_rate,"
                                       "channels -of default=noprint_wrappers=1 '" +
                                       folder + "/clip.mp4'");
    for (const char* field : {"codec_name=h264", "width=320", "height=240", "nb_read_frames=20", "codec_name=aac",
                              "sample_rate=44100", "channels=2"})
        EXPECT_NE(probe.find(field), std::string::npos) << field << " in\n" << probe;
    // Both streams last the 2 s asked for (AAC's priming frames aside).
    size_t at = 0;
    int streams = 0;
    while ((at = probe.find("duration=", at)) != std::string::npos) {
        double seconds = std::atof(probe.c_str() + at + 9);
        EXPECT_NEAR(seconds, 2.0, 0.05) << probe;
        streams++;
        at += 9;
    }
    EXPECT_EQ(streams, 2);

    // An ffmpeg that gives up ends the capture with its reason, not a hang.
    ProcessResult refused = run_process({binary_path("tunnel-capture"), "--output", "nowhere/clip.mp4", "--fps", "10",
                                         "--duration", "2", "--scale", "1"},
                                        folder, {}, TIMEOUT_SECONDS);
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find("tunnel-capture: ffmpeg failed"), std::string::npos) << refused.output;
}

// The loop's own way out for a caller that stops by itself: a present
// result of DEMO_PRESENT_STOP ends it after that frame.
int32_t stop_frames;
uint32_t zero_tick() { return 0; }
int32_t order_zero() { return 0; }
int32_t stop_on_third(const Pixel32*) { return ++stop_frames == 3 ? DEMO_PRESENT_STOP : 1; }

TEST_F(Capture, FrameLoopEndsWhenPresentAsksToStop)
{
    stop_frames = 0;
    EXPECT_EQ(demo_run_frames({zero_tick, order_zero, order_zero, stop_on_third}, nullptr), DEMO_PRESENT_STOP);
    EXPECT_EQ(stop_frames, 3);
}

}  // namespace
