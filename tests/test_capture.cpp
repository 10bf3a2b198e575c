// The capture program: its sharp scaling in-process, and end to end its
// pictures and sound against the frame function and the offline song, frame
// counts and audio shares, the demo's own end, --start and --at, the video
// files ffmpeg writes, what it says about the song and the logo, and its
// refusals and interruptions.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/encoder.h"
#include "capture/progress.h"
#include "capture/scale.h"
#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "image/png_loader.h"
#include "platform/files.h"
#include "platform/music.h"
#include "support/paths.h"
#include "support/png_files.h"
#include "support/process.h"
#include "support/songs.h"

namespace {

namespace fs = std::filesystem;

constexpr double TIMEOUT_SECONDS = 120;

// ---------------------------------------------------------------------------
// Sharp scaling

std::vector<uint8_t> scaled(const std::vector<Pixel32>& frame, CaptureSize size)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
    capture_scale_frame(frame.data(), size, rgb.data());
    return rgb;
}

std::vector<Pixel32> random_frame(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Pixel32> frame(FRAME_PIXELS);
    for (Pixel32& p : frame)
        p = random() & 0xFFFFFF;
    return frame;
}

TEST(CaptureScale, WholeMultiplesAreExactlyNearestNeighbour)
{
    std::vector<Pixel32> frame = random_frame(1);
    // 1600x1200 is scale 5 (5 x 6 pixels per frame pixel); the others are
    // whole multiples the capture does not make itself.
    for (CaptureSize size : {CaptureSize{320, 200}, CaptureSize{640, 400}, CaptureSize{960, 600},
                             CaptureSize{1600, 1200}, CaptureSize{2560, 1800}}) {
        std::vector<uint8_t> rgb = scaled(frame, size);
        for (int32_t y = 0; y < size.height; y++)
            for (int32_t x = 0; x < size.width; x++) {
                Pixel32 p = frame[y * FRAME_HEIGHT / size.height * FRAME_WIDTH + x * FRAME_WIDTH / size.width];
                const uint8_t* q = &rgb[(static_cast<size_t>(y) * size.width + x) * 3];
                ASSERT_EQ(q[0], p >> 16 & 0xFF) << size.width << "x" << size.height << " at " << x << "," << y;
                ASSERT_EQ(q[1], p >> 8 & 0xFF);
                ASSERT_EQ(q[2], p & 0xFF);
            }
    }
    EXPECT_EQ(capture_picture_size(5).width, 1600);
    EXPECT_EQ(capture_picture_size(5).height, 1200);
}

// Stripes of white and black one frame pixel wide, across (columns) or
// down (rows). Along the stripes' direction every picture line is the same.
std::vector<Pixel32> stripes(bool columns)
{
    std::vector<Pixel32> frame(FRAME_PIXELS);
    for (int32_t y = 0; y < FRAME_HEIGHT; y++)
        for (int32_t x = 0; x < FRAME_WIDTH; x++)
            frame[y * FRAME_WIDTH + x] = (columns ? x : y) % 2 ? 0xFFFFFF : 0;
    return frame;
}

// Over a line of `picture` pixels showing `frame` stripes: each white
// stripe covers picture / frame pixels within the pixels' rounding (half a
// level in each of the two it may share with its neighbours), and a picture
// pixel that lies within one stripe has that stripe's value: an edge blends
// into at most the one pixel it crosses.
testing::AssertionResult covers_evenly(const std::vector<uint8_t>& line, int32_t frame, int32_t picture)
{
    for (int32_t p = 0; p < picture; p++) {
        int32_t first = p * frame / picture;
        int32_t last = ((p + 1) * frame - 1) / picture;
        uint8_t want = first % 2 ? 255 : 0;
        if (first == last && line[p] != want)
            return testing::AssertionFailure() << "pixel " << p << " inside stripe " << first << " is " << +line[p];
    }
    for (int32_t stripe = 1; stripe < frame; stripe += 2) {
        double coverage = 0;
        for (int32_t p = stripe * picture / frame; p < picture && p * frame < (stripe + 1) * picture; p++)
            coverage += line[p] / 255.0;
        double exact = static_cast<double>(picture) / frame;
        if (std::abs(coverage - exact) > 1.0 / 255)
            return testing::AssertionFailure() << "stripe " << stripe << " covers " << coverage << ", not " << exact;
    }
    return testing::AssertionSuccess();
}

TEST(CaptureScale, EveryFramePixelCoversTheSameArea)
{
    std::vector<Pixel32> across = stripes(true);
    std::vector<Pixel32> down = stripes(false);
    std::vector<CaptureSize> sizes = {{1000, 750}, {800, 600}, {1280, 960}, {1440, 1080}};
    for (int32_t scale = 1; scale <= CAPTURE_MAX_SCALE; scale++)
        sizes.push_back(capture_picture_size(scale));
    for (CaptureSize size : sizes) {
        std::vector<uint8_t> columns = scaled(across, size);
        std::vector<uint8_t> rows = scaled(down, size);
        std::vector<uint8_t> row_line(static_cast<size_t>(size.width));
        std::vector<uint8_t> column_line(static_cast<size_t>(size.height));
        for (int32_t x = 0; x < size.width; x++)
            row_line[x] = columns[3 * x];
        for (int32_t y = 0; y < size.height; y++)
            column_line[y] = rows[static_cast<size_t>(y) * size.width * 3 + 1];
        EXPECT_TRUE(covers_evenly(row_line, FRAME_WIDTH, size.width)) << size.width << "x" << size.height;
        EXPECT_TRUE(covers_evenly(column_line, FRAME_HEIGHT, size.height)) << size.width << "x" << size.height;
    }
}

TEST(CaptureScale, PicturePixelsAreTheRoundedMeanOfWhatTheyCover)
{
    // 960x720 (scale 3): rows 3.6 pixels tall, so most frame rows meet a
    // picture row they share with the next; a picture pixel there is the
    // mean of the two, weighted by how much of each it covers.
    std::vector<Pixel32> frame = random_frame(2);
    CaptureSize size = capture_picture_size(3);
    std::vector<uint8_t> rgb = scaled(frame, size);
    int32_t blended_rows = 0;
    for (int32_t y = 0; y < size.height; y++) {
        // Picture row y spans [y * 200, (y + 1) * 200) in units of which a frame row is 720.
        int32_t top = y * FRAME_HEIGHT / size.height;
        int32_t boundary = (top + 1) * size.height;
        int32_t upper = std::min((y + 1) * FRAME_HEIGHT, boundary) - y * FRAME_HEIGHT;
        blended_rows += upper < FRAME_HEIGHT;
        for (int32_t x = 0; x < size.width; x += 7)
            for (int32_t c = 0; c < 3; c++) {
                int32_t shift = 16 - 8 * c;
                int32_t a = frame[top * FRAME_WIDTH + x / 3] >> shift & 0xFF;
                int32_t b = upper < FRAME_HEIGHT ? frame[(top + 1) * FRAME_WIDTH + x / 3] >> shift & 0xFF : 0;
                double mean = (upper * a + (FRAME_HEIGHT - upper) * b) / static_cast<double>(FRAME_HEIGHT);
                ASSERT_EQ(rgb[(static_cast<size_t>(y) * size.width + x) * 3 + c], static_cast<int32_t>(mean + 0.5))
                    << x << "," << y << " channel " << c;
            }
    }
    EXPECT_EQ(blended_rows, 160);  // every row boundary but every fifth falls inside a picture row
}

// ---------------------------------------------------------------------------
// The program end to end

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
        u16(20) != 1 || u16(22) != 2 || u32(24) != MUSIC_MIX_RATE || u32(28) != MUSIC_MIX_RATE * 4 || u16(32) != 4 ||
        u16(34) != 16)
        return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                          static_cast<uint8_t>(bytes[45 + 2 * i]) << 8);
    return samples;
}

// The picture is the frame, sharply scaled to the picture's size.
testing::AssertionResult shows_frame(const Picture& picture, const std::vector<Pixel32>& frame)
{
    if (picture.rgb.empty())
        return testing::AssertionFailure() << "no picture";
    if (picture.rgb != scaled(frame, {picture.width, picture.height}))
        return testing::AssertionFailure() << "a different picture of " << picture.width << "x" << picture.height;
    return testing::AssertionSuccess();
}

std::vector<Pixel32> rendered(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    render_frame(demo_time, order, row, logo);
    return {FrameBuffer.begin(), FrameBuffer.end()};
}

std::vector<std::string> listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

size_t line_count(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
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
    music_render(song, MUSIC_MIX_RATE, discard.data(), static_cast<int32_t>(frame));
    SongAt at{FMUSIC_GetOrder(song), FMUSIC_GetRow(song)};
    music_free_song(song);
    return at;
}

std::vector<int16_t> song_audio(const std::string& path, int64_t frames)
{
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> audio(static_cast<size_t>(frames) * 2);
    music_render(song, MUSIC_MIX_RATE, audio.data(), static_cast<int32_t>(frames));
    music_free_song(song);
    return audio;
}

// The test song with every sample's data zeroed: it loads, plays its 12
// orders and wraps like the test song, and mixes to silence.
std::string silent_song(const std::string& test_song)
{
    std::string bytes = read_file(test_song);
    auto orders = static_cast<uint8_t>(bytes[950]);
    uint8_t patterns = 0;
    for (int32_t k = 0; k < orders; k++)
        patterns = std::max(patterns, static_cast<uint8_t>(bytes[952 + k]));
    size_t samples = 1084 + (static_cast<size_t>(patterns) + 1) * 1024;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(samples), bytes.end(), '\0');
    std::string path = make_temporary_folder() + "/silent.mod";
    write_file(path, bytes);
    return path;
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

// No process is left working in `folder` (ffmpeg runs in the capture's).
bool nothing_runs_in(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
        if (!error && cwd == fs::path(folder))
            return false;
    }
    return true;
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
        // The program looks for its files beside itself when the working
        // folder lacks them: a copy of its own keeps the build's folder out.
        program_folder = make_temporary_folder();
        program = program_folder + "/tunnel-capture";
        fs::copy_file(binary_path("tunnel-capture"), program);
        fs::permissions(program, fs::perms::owner_all);
    }

    static void TearDownTestSuite()
    {
        std::free(logo);
        logo = nullptr;
    }

    // A working folder with the logo and a song (none when `song` is "").
    static std::string make_folder(const std::string& song)
    {
        std::string folder = make_temporary_folder();
        fs::copy_file(source_path("data/logo.png"), folder + "/logo.png");
        if (!song.empty())
            fs::copy_file(song, folder + "/TRALLOX.MOD");
        return folder;
    }

    // Runs the capture in `folder` with no ffmpeg to be found, so that it
    // writes PNG pictures and a WAV file.
    static ProcessResult capture(const std::string& folder, std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        return run_process(args, folder, {"PATH=/nonexistent"}, TIMEOUT_SECONDS);
    }

    // The same with ffmpeg on the PATH.
    static ProcessResult capture_video(const std::string& folder, std::vector<std::string> args)
    {
        args.insert(args.begin(), program);
        return run_process(args, folder, {}, TIMEOUT_SECONDS);
    }

    static Image32* logo;
    static std::string test_song;  // passes order 10 and wraps every 2.4 s
    static std::string program_folder;
    static std::string program;
};

Image32* Capture::logo = nullptr;
std::string Capture::test_song;
std::string Capture::program_folder;
std::string Capture::program;

TEST_F(Capture, ShortCaptureIsFrameExactInPicturesAndSound)
{
    // 2 s at 10 fps, before the test song's own end at 2.4 s: 20 pictures
    // and 2 s of sound.
    std::string folder = make_folder(test_song);
    ProcessResult run = capture(folder, {"--output", "short.mp4", "--fps", "10", "--duration", "2", "--scale", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("no ffmpeg"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("tunnel-capture: wrote short: 20 pictures of 320x240 at 10 fps, 2.00 s, "),
              std::string::npos)
        << run.output;
    std::string out = folder + "/short";
    ASSERT_EQ(picture_count(out), 20u);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"TRALLOX.MOD", "logo.png", "short"}));

    std::vector<int16_t> audio = read_wav(out + "/audio.wav");
    ASSERT_EQ(audio.size(), 2u * 2 * MUSIC_MIX_RATE);
    EXPECT_EQ(audio, song_audio(test_song, 2 * MUSIC_MIX_RATE)) << "the sound is the song mixed offline from its start";
    int64_t energy = 0;
    for (int16_t s : audio)
        energy += std::abs(s);
    EXPECT_GT(energy / static_cast<int64_t>(audio.size()), 100) << "the sound is not silent";

    // Picture n is drawn at tick n * 100 ms with the song position at the
    // start of its audio, n * 4410 frames in.
    for (size_t n : {0u, 7u, 19u}) {
        int64_t tick = static_cast<int64_t>(n) * 100;
        SongAt at = song_at(test_song, static_cast<int64_t>(n) * MUSIC_MIX_RATE / 10);
        std::vector<Pixel32> frame = rendered(demo_time_since(0, static_cast<uint32_t>(tick)), at.order, at.row, logo);
        Picture picture = read_png(picture_path(out, n));
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_TRUE(shows_frame(picture, frame)) << "picture " << n;
    }
    EXPECT_TRUE(shows_frame(read_png(picture_path(out, 0)), rendered(0, 0, 0, logo)));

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
    ProcessResult whole = capture(folder, {"--output", "whole.mkv", "--fps", "11", "--scale", "1"});
    ASSERT_EQ(whole.exit_code, 0) << whole.output;
    size_t pictures = picture_count(folder + "/whole");
    // The song reaches order 10 at 2.0 s and wraps at 2.4 s: the picture
    // that first hears order 0 again, the 27th or so, is the last.
    EXPECT_GE(pictures, 26u);
    EXPECT_LE(pictures, 28u);
    std::vector<int16_t> audio = read_wav(folder + "/whole/audio.wav");
    EXPECT_EQ(audio.size(), 2 * (pictures * MUSIC_MIX_RATE / 11));
    int64_t last_start = static_cast<int64_t>(pictures - 1) * MUSIC_MIX_RATE / 11;
    EXPECT_LT(song_at(test_song, last_start).order, END_ORDER);
    EXPECT_GE(song_at(test_song, static_cast<int64_t>(pictures - 2) * MUSIC_MIX_RATE / 11).order, END_ORDER);

    // From 1 s in: the same pictures from the 11th on, and the same sound
    // from its 44,100th frame on.
    ProcessResult late = capture(folder, {"--output", "late.mkv", "--fps", "11", "--scale", "1", "--start", "1"});
    ASSERT_EQ(late.exit_code, 0) << late.output;
    ASSERT_EQ(picture_count(folder + "/late"), pictures - 11);
    for (size_t n = 0; n < pictures - 11; n++)
        ASSERT_EQ(read_file(picture_path(folder + "/late", n)), read_file(picture_path(folder + "/whole", n + 11)))
            << "picture " << n;
    std::vector<int16_t> late_audio = read_wav(folder + "/late/audio.wav");
    ASSERT_EQ(late_audio.size(), audio.size() - 2 * MUSIC_MIX_RATE);
    EXPECT_TRUE(std::equal(late_audio.begin(), late_audio.end(), audio.begin() + 2 * MUSIC_MIX_RATE));
}

TEST_F(Capture, EachPictureCarriesItsShareRoundedDown)
{
    // At 11 fps a second's 44,100 frames are 11 x 4009 + 1: the spare frame
    // belongs to the picture whose share crosses it when the shares are
    // rounded down, picture 10, so the first six pictures carry 6 x 4009
    // frames and the seventh starts at frame 24054. (Rounded to nearest,
    // picture 5 would take it.)
    std::string folder = make_folder(test_song);
    ProcessResult head =
        capture(folder, {"--output", "head.mp4", "--fps", "11", "--scale", "1", "--duration", "0.5454545"});
    ASSERT_EQ(head.exit_code, 0) << head.output;
    ASSERT_EQ(picture_count(folder + "/head"), 6u);
    std::vector<int16_t> full = song_audio(test_song, 12 * 4009 + 1);
    std::vector<int16_t> audio = read_wav(folder + "/head/audio.wav");
    ASSERT_EQ(audio.size(), 2u * 6 * 4009);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), full.begin()));

    ProcessResult tail = capture(folder, {"--output", "tail.mp4", "--fps", "11", "--scale", "1", "--start",
                                          "0.5454545", "--duration", "0.5454545"});
    ASSERT_EQ(tail.exit_code, 0) << tail.output;
    std::vector<int16_t> tail_audio = read_wav(folder + "/tail/audio.wav");
    ASSERT_EQ(tail_audio.size(), 2u * (6 * 4009 + 1));
    EXPECT_TRUE(std::equal(tail_audio.begin(), tail_audio.end(), full.begin() + 2 * 6 * 4009));
}

TEST_F(Capture, LogoShowsFromOrderFourteenOfTheRealSong)
{
    // The test module never reaches order 14; the song does, about 103 s in.
    std::string song = source_path("data/TRALLOX.MOD");
    std::string folder = make_folder(song);
    ProcessResult run =
        capture(folder, {"--output", "peak.mp4", "--fps", "5", "--scale", "1", "--start", "110", "--duration", "0.2"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(picture_count(folder + "/peak"), 1u);
    SongAt at = song_at(song, 110 * MUSIC_MIX_RATE);
    ASSERT_GE(at.order, 14);
    std::vector<Pixel32> with_logo = rendered(demo_time_since(0, 110000), at.order, at.row, logo);
    ASSERT_NE(with_logo, rendered(demo_time_since(0, 110000), at.order, at.row, nullptr));
    EXPECT_TRUE(shows_frame(read_png(picture_path(folder + "/peak", 0)), with_logo));

    // The same moment as a single picture.
    ProcessResult shot = capture(folder, {"--frame", "--at", "110", "--fps", "5", "--output", "peak.png"});
    ASSERT_EQ(shot.exit_code, 0) << shot.output;
    EXPECT_TRUE(shows_frame(read_png(folder + "/peak.png"), with_logo));
}

TEST_F(Capture, SinglePictureIsTheFrameFunctionsOutput)
{
    std::string folder = make_folder("");
    ProcessResult shot =
        capture(folder, {"--frame", "--time", "1234", "--order", "15", "--row", "33", "--output", "shot.png"});
    ASSERT_EQ(shot.exit_code, 0) << shot.output;
    EXPECT_EQ(line_count(shot.output), 1u) << shot.output;
    Picture picture = read_png(folder + "/shot.png");
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 200);
    std::vector<Pixel32> frame = rendered(1234, 15, 33, logo);
    EXPECT_TRUE(shows_frame(picture, frame));

    ASSERT_EQ(capture(folder, {"--frame", "--time", "1234", "--order", "15", "--row", "33", "--output", "big.png",
                               "--scale", "3"})
                  .exit_code,
              0);
    Picture big = read_png(folder + "/big.png");
    EXPECT_EQ(big.width, 960);
    EXPECT_EQ(big.height, 720);
    EXPECT_TRUE(shows_frame(big, frame));
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"big.png", "logo.png", "shot.png"}));
}

TEST_F(Capture, PictureAtAMomentIsTheVideosPictureThen)
{
    // Pictures 12 to 16 of a 10 fps video, and the same moments asked for
    // with --at: the same pictures, the song position worked out alike.
    std::string folder = make_folder(test_song);
    ProcessResult video =
        capture(folder, {"--output", "part.mp4", "--fps", "10", "--scale", "2", "--start", "1.2", "--duration", "0.5"});
    ASSERT_EQ(video.exit_code, 0) << video.output;
    ASSERT_EQ(picture_count(folder + "/part"), 5u);
    for (int32_t n = 0; n < 5; n++) {
        std::string name = "at" + std::to_string(n) + ".png";
        std::string at = std::to_string(1.2 + n * 0.1);
        ProcessResult shot =
            capture(folder, {"--frame", "--at", at, "--fps", "10", "--scale", "2", "--output", name});
        ASSERT_EQ(shot.exit_code, 0) << shot.output;
        EXPECT_EQ(read_png(folder + "/" + name).rgb, read_png(picture_path(folder + "/part", n)).rgb) << "at " << at;
    }

    // At the default 60 fps, 1.5 s is picture 90.
    ASSERT_EQ(capture(folder, {"--output", "one.mp4", "--start", "1.5", "--duration", "0.01"}).exit_code, 0);
    ProcessResult shot = capture(folder, {"--frame", "--at", "1.5", "--scale", "3", "--output", "one.png"});
    ASSERT_EQ(shot.exit_code, 0) << shot.output;
    EXPECT_EQ(read_png(folder + "/one.png").rgb, read_png(picture_path(folder + "/one", 0)).rgb);
    EXPECT_NE(shot.output.find("1.50 s in: demo_time 450, order "), std::string::npos) << shot.output;

    // The test song ends the demo 2.4 s in.
    ProcessResult late = capture(folder, {"--frame", "--at", "3", "--output", "late.png"});
    EXPECT_EQ(late.exit_code, 1);
    EXPECT_EQ(late.output.rfind("tunnel-capture: --at 3.00 s is past the demo's end, 2.4", 0), 0u) << late.output;
    EXPECT_EQ(line_count(late.output), 1u) << late.output;
    EXPECT_FALSE(fs::exists(folder + "/late.png"));
}

TEST_F(Capture, FilesBesideTheProgramServeWhenTheWorkingFolderLacksThem)
{
    // A program folder of its own with the logo and the song; the working
    // folder has neither.
    std::string beside = make_temporary_folder();
    fs::copy_file(program, beside + "/tunnel-capture");
    fs::permissions(beside + "/tunnel-capture", fs::perms::owner_all);
    fs::copy_file(source_path("data/logo.png"), beside + "/logo.png");
    fs::copy_file(source_path("data/TRALLOX.MOD"), beside + "/TRALLOX.MOD");
    std::string folder = make_temporary_folder();
    ProcessResult shot = run_process({beside + "/tunnel-capture", "--frame", "--at", "110", "--output", "peak.png"},
                                     folder, {"PATH=/nonexistent"}, TIMEOUT_SECONDS);
    ASSERT_EQ(shot.exit_code, 0) << shot.output;
    EXPECT_EQ(line_count(shot.output), 1u) << shot.output;
    SongAt at = song_at(source_path("data/TRALLOX.MOD"), 6600 * MUSIC_MIX_RATE / 60);
    ASSERT_GE(at.order, 14);
    EXPECT_TRUE(shows_frame(read_png(folder + "/peak.png"), rendered(demo_time_since(0, 110000), at.order, at.row, logo)));
}

TEST_F(Capture, SaysWhatBecomesOfAMissingOrBrokenLogo)
{
    struct Case {
        std::string bytes;  // the logo.png written; none when empty
        std::string line;
    };
    std::string logo_bytes = read_file(source_path("data/logo.png"));
    std::string wide = logo_bytes;
    wide[16] = 0x7F;  // IHDR's width: far more than the loader takes
    std::string deep = logo_bytes;
    deep[24] = 16;  // IHDR's bit depth
    size_t half = logo_bytes.size() / 2;
    const Case cases[] = {
        {"", "not found " + files_places()},
        {"not a picture", "not a PNG file"},
        {wide, "2130706752x200, larger than the demo takes (16384 a side, 16777216 pixels in all)"},
        {deep, "16 bits per sample, where the demo reads at most 8"},
        {logo_bytes.substr(0, half),
         "cut short (" + std::to_string(png_whole_rows(logo_bytes, half)) + " of its 200 rows)"},
    };
    std::vector<Pixel32> bare = rendered(1234, 15, 33, nullptr);
    for (const Case& c : cases) {
        std::string folder = make_temporary_folder();
        if (!c.bytes.empty())
            write_file(folder + "/logo.png", c.bytes);
        ProcessResult shot =
            capture(folder, {"--frame", "--time", "1234", "--order", "15", "--row", "33", "--output", "bare.png"});
        ASSERT_EQ(shot.exit_code, 0) << shot.output;
        EXPECT_EQ(shot.output.rfind("tunnel-capture: logo.png: " + c.line + ": the pictures have no logo\n", 0), 0u)
            << shot.output;
        EXPECT_EQ(line_count(shot.output), 2u) << shot.output;
        EXPECT_TRUE(shows_frame(read_png(folder + "/bare.png"), bare)) << c.line;
    }
}

TEST_F(Capture, SaysWhatBecomesOfAMissingBrokenOrSilentSong)
{
    // No song, or one that is not a module: the demo would never end, so a
    // video needs --duration, and then has silence.
    std::string missing = make_folder("");
    std::string broken = make_folder("");
    write_file(broken + "/TRALLOX.MOD", "this is not a module");
    for (const auto& [folder, why] : {std::pair{missing, "not found " + files_places()},
                                      std::pair{broken, std::string("not a module this player can read")}}) {
        ProcessResult refused = capture(folder, {"--output", "a.mp4"});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.output, "tunnel-capture: TRALLOX.MOD: " + why +
                                      "; without its song the demo never ends: give --duration\n");

        ProcessResult run = capture(folder, {"--output", "quiet.mp4", "--fps", "4", "--duration", "1", "--scale", "1"});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output.rfind("tunnel-capture: TRALLOX.MOD: " + why + ": the sound is silent\n", 0), 0u)
            << run.output;
        ASSERT_EQ(picture_count(folder + "/quiet"), 4u);
        EXPECT_EQ(read_wav(folder + "/quiet/audio.wav"), std::vector<int16_t>(2 * MUSIC_MIX_RATE, 0));
        EXPECT_TRUE(shows_frame(read_png(picture_path(folder + "/quiet", 3)), rendered(demo_time_since(0, 750), 0, 0, logo)));
    }

    // A module whose samples are all silence: it still ends the demo, and a
    // warning says the video has no sound.
    std::string silent = make_folder(silent_song(test_song));
    ProcessResult run = capture(silent, {"--output", "silent.mp4", "--fps", "10", "--scale", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("tunnel-capture: warning: TRALLOX.MOD mixes to silence from 0.00 s to 2."),
              std::string::npos)
        << run.output;
    std::vector<int16_t> audio = read_wav(silent + "/silent/audio.wav");
    EXPECT_EQ(audio, std::vector<int16_t>(audio.size(), 0));
    EXPECT_GT(audio.size(), 2u * 2 * MUSIC_MIX_RATE);

    // A song cut short plays what it has, and the capture says so once.
    std::string song = read_file(test_song);
    std::string cut = make_folder("");
    write_file(cut + "/TRALLOX.MOD", song.substr(0, 60000));
    ProcessResult shortened = capture(cut, {"--output", "cut.mp4", "--fps", "10", "--duration", "1", "--scale", "1"});
    ASSERT_EQ(shortened.exit_code, 0) << shortened.output;
    std::string line = "tunnel-capture: TRALLOX.MOD: cut short (60000 of its " + std::to_string(song.size()) +
                       " bytes): what is missing plays as silence\n";
    EXPECT_EQ(shortened.output.rfind(line, 0), 0u) << shortened.output;
    EXPECT_EQ(shortened.output.find(line, 1), std::string::npos) << shortened.output;

    // The real song is not silent.
    ProcessResult loud = capture(make_folder(test_song), {"--output", "loud.mp4", "--fps", "10", "--scale", "1"});
    ASSERT_EQ(loud.exit_code, 0) << loud.output;
    EXPECT_EQ(loud.output.find("silen"), std::string::npos) << loud.output;
}

TEST_F(Capture, RefusesWhatItCannotDoWithOneLineAndWritesNothing)
{
    std::string folder = make_folder(test_song);
    fs::create_directory(folder + "/taken");
    write_file(folder + "/taken/keep", "x");
    fs::create_directory(folder + "/shelf.mp4");
    fs::create_directory(folder + "/left.part");
    write_file(folder + "/left.part/keep", "x");
    write_file(folder + "/file", "x");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{}, "no --output"},
        {{"--output"}, "--output needs a value"},
        {{"--output", "a.mp4", "--bogus"}, "unknown argument \"--bogus\""},
        {{"--output", "a.mp4", "--fps", "0"}, "--fps takes a whole number from 1 to 240"},
        {{"--output", "a.mp4", "--fps", "241"}, "--fps takes"},
        {{"--output", "a.mp4", "--fps", "12x"}, "--fps takes"},
        {{"--output", "a.mp4", "--scale", "9"}, "--scale takes a whole number from 1 to 8"},
        {{"--output", "a.mp4", "--duration", "0"}, "--duration takes seconds"},
        {{"--output", "a.mp4", "--duration", "nan"}, "--duration takes seconds"},
        {{"--output", "a.mp4", "--start", "-1"}, "--start takes seconds"},
        {{"--output", "a.mp4", "--start", "3601"}, "--start takes seconds"},
        {{"--output", "a.mp4", "--fps", "10", "--fps", "20"}, "--fps is given twice"},
        {{"--output", "a.mp4", "--fps", "10", "--duration", "0.01"}, "--duration is shorter than one picture"},
        {{"--output", "a.mp4", "--crf", "52"}, "--crf takes a whole number from 0 to 51"},
        {{"--output", "a.mp4", "--crf", "-1"}, "--crf takes a whole number from 0 to 51"},
        {{"--output", "a.mp4", "--preset", "turbo"}, "--preset takes one of x264's presets (ultrafast, superfast, "},
        {{"--output", "a.webm", "--crf", "20"}, "--crf sets H.264, for .mp4 and .mkv: .webm is VP9"},
        {{"--output", "a.webm", "--preset", "slow"}, "--preset sets H.264"},
        {{"--output", "a.avi"}, "--output a.avi: a video is written as .mp4, .mkv or .webm"},
        {{"--output", "a"}, "--output a: a video is written as .mp4, .mkv or .webm"},
        {{"--output", "a.png"}, "--output a.png: a video is written as .mp4, .mkv or .webm"},
        {{"--output", "a.mp4", "--time", "5"}, "--time is for a picture: add --frame"},
        {{"--output", "a.mp4", "--at", "5"}, "--at is for a picture: add --frame"},
        {{"--frame", "--time", "0", "--order", "0", "--output", "a.png"},
         "--frame needs --at, or --time, --order and --row: --row is missing"},
        {{"--frame", "--output", "a.png"}, "--frame needs --at, or --time, --order and --row: --time is missing"},
        {{"--frame", "--at", "1", "--time", "0", "--output", "a.png"}, "--at and --time are two ways"},
        {{"--frame", "--time", "0", "--order", "0", "--row", "0", "--fps", "5", "--output", "a.png"},
         "--fps is for a video or --at, not with --time"},
        {{"--frame", "--at", "1", "--crf", "5", "--output", "a.png"}, "--crf is for a video, not with --frame"},
        {{"--frame", "--at", "1", "--output", "a.jpg"}, "--output a.jpg: a picture is written as PNG"},
        {{"--frame", "--time", "2147483648", "--order", "0", "--row", "0", "--output", "a.png"}, "--time takes"},
        {{"--output", "a.mp4", "--start", "5"}, "--start is past the demo's end, 2.4"},
        {{"--output", "nowhere/a.mp4"}, "nowhere/a.mp4: there is no folder nowhere"},
        {{"--output", "file/a.mp4"}, "file/a.mp4: file is not a folder"},
        {{"--frame", "--at", "1", "--output", "nowhere/a.png"}, "nowhere/a.png: there is no folder nowhere"},
        {{"--frame", "--at", "1", "--output", "shelf.mp4"}, "--output shelf.mp4: a picture is written as PNG"},
        {{"--output", "taken.mp4", "--duration", "1"},
         "the pictures and sound go into the folder taken, which is not empty"},
        {{"--output", "file.mp4", "--duration", "1"}, "the pictures and sound go into the folder file, which is a file"},
        {{"--output", "left.mp4", "--duration", "1"},
         "the pictures and sound go into the folder left.part, which is not empty"},
    };
    std::vector<std::string> before = listing(folder);
    for (const Case& c : cases) {
        ProcessResult run = capture(folder, c.args);
        EXPECT_EQ(run.exit_code, 1) << c.reason;
        EXPECT_EQ(run.output.rfind("tunnel-capture: " + c.reason, 0), 0u) << run.output;
        EXPECT_EQ(line_count(run.output), 1u) << run.output;
        EXPECT_EQ(listing(folder), before) << c.reason;
    }
    EXPECT_EQ(read_file(folder + "/taken/keep"), "x");

    if (ffmpeg_installed()) {
        ProcessResult run = capture_video(folder, {"--output", "shelf.mp4", "--duration", "1"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output, "tunnel-capture: shelf.mp4 is a folder\n");
    }

    ProcessResult help = capture(folder, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: tunnel-capture"), std::string::npos);
    EXPECT_EQ(capture(folder, {"-h"}).output, help.output);
}

TEST_F(Capture, RefusesAnExistingOutputUnlessToldToOverwrite)
{
    // No logo here: its line would come first if the output were looked
    // at after any work.
    std::string folder = make_folder(test_song);
    fs::remove(folder + "/logo.png");
    // A file there already is refused and kept; with --overwrite, replaced.
    auto replaced_only_when_told = [&](const std::string& name, std::vector<std::string> args, auto run) {
        write_file(folder + "/" + name, "keep");
        ProcessResult refused = run(folder, args);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.output, "tunnel-capture: " + name + " is there already: give --overwrite to replace it\n");
        EXPECT_EQ(read_file(folder + "/" + name), "keep");
        args.push_back("--overwrite");
        EXPECT_EQ(run(folder, args).exit_code, 0);
    };
    replaced_only_when_told("shot.png", {"--frame", "--time", "0", "--order", "0", "--row", "0", "--output", "shot.png"},
                            capture);
    EXPECT_TRUE(shows_frame(read_png(folder + "/shot.png"), rendered(0, 0, 0, nullptr)));

    // Without ffmpeg: the folder of an earlier capture is replaced as a
    // whole, never merged; a folder holding anything else is never touched.
    ASSERT_EQ(capture(folder, {"--output", "clip.mp4", "--fps", "4", "--duration", "1", "--scale", "1"}).exit_code, 0);
    ASSERT_EQ(picture_count(folder + "/clip"), 4u);
    std::vector<std::string> before = listing(folder + "/clip");
    ProcessResult kept = capture(folder, {"--output", "clip.mp4", "--fps", "2", "--duration", "1", "--scale", "1"});
    EXPECT_EQ(kept.exit_code, 1);
    EXPECT_EQ(kept.output, "tunnel-capture: the pictures and sound go into the folder clip, which holds an "
                           "earlier capture: give --overwrite to replace it\n");
    EXPECT_EQ(listing(folder + "/clip"), before);
    ProcessResult replaced =
        capture(folder, {"--output", "clip.mp4", "--fps", "2", "--duration", "1", "--scale", "1", "--overwrite"});
    ASSERT_EQ(replaced.exit_code, 0) << replaced.output;
    EXPECT_EQ(listing(folder + "/clip"), (std::vector<std::string>{"000000.png", "000001.png", "audio.wav"}));

    write_file(folder + "/clip/notes.txt", "mine");
    ProcessResult refused = capture(folder, {"--output", "clip.mp4", "--fps", "2", "--duration", "1", "--overwrite"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.output, "tunnel-capture: the pictures and sound go into the folder clip, which is not empty\n");
    EXPECT_EQ(read_file(folder + "/clip/notes.txt"), "mine");

    if (ffmpeg_installed()) {
        replaced_only_when_told("clip.mkv", {"--output", "clip.mkv", "--fps", "10", "--duration", "0.5", "--scale", "1"},
                                capture_video);
        EXPECT_GT(fs::file_size(folder + "/clip.mkv"), 1000u);
    }
}

TEST_F(Capture, StopsOnASignalAndLeavesNothing)
{
    // The whole demo takes far longer than it takes the capture to start
    // writing; once its unfinished output is there, a signal ends it.
    struct Case {
        int signal;
        bool with_ffmpeg;
        int exit_code;
        const char* name;
    };
    std::vector<Case> cases = {{SIGINT, false, 130, "Ctrl-C (SIGINT)"}, {SIGTERM, false, 143, "SIGTERM"}};
    if (ffmpeg_installed())
        cases.insert(cases.end(), {{SIGINT, true, 130, "Ctrl-C (SIGINT)"}, {SIGTERM, true, 143, "SIGTERM"}});
    for (const Case& c : cases) {
        std::string folder = make_folder(source_path("data/TRALLOX.MOD"));
        std::vector<std::string> before = listing(folder);
        std::string partial = c.with_ffmpeg ? "demo.mp4.part" : "demo.part";
        std::string started = c.with_ffmpeg ? folder + "/" + partial : picture_path(folder + "/" + partial, 1);
        StartedProcess process = start_process({program, "--output", "demo.mp4"}, folder,
                                               c.with_ffmpeg ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"PATH=/nonexistent"});
        for (int waited = 0; waited < 3000 && !fs::exists(started); waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(started)) << partial;
        kill(process.pid, c.signal);
        ProcessResult run = finish_process(process, TIMEOUT_SECONDS);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        std::string line = std::string("tunnel-capture: stopped by ") + c.name + ": the unfinished " + partial +
                           " is removed\n";
        ASSERT_GE(run.output.size(), line.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - line.size()), line);
        EXPECT_EQ(listing(folder), before) << partial;
        EXPECT_TRUE(nothing_runs_in(folder)) << "ffmpeg still runs";
    }
}

TEST_F(Capture, VideoFilesHaveBothStreamsAtTheirLength)
{
    if (!ffmpeg_installed())
        GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        std::vector<const char*> fields;
    };
    const Case cases[] = {
        {"clip.mp4", {"codec_name=h264", "codec_name=aac", "sample_rate=44100"}},
        {"clip.mkv", {"codec_name=h264", "codec_name=flac", "sample_rate=44100"}},
        {"clip.webm", {"codec_name=vp9", "codec_name=opus", "sample_rate=48000"}},
    };
    std::string folder = make_folder(test_song);
    for (const Case& c : cases) {
        ProcessResult run =
            capture_video(folder, {"--output", c.name, "--fps", "10", "--duration", "1", "--scale", "1"});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("tunnel-capture: wrote ") + c.name + ": 10 pictures of 320x240 at 10 "
                                  "fps, 1.00 s, "),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(" kB ("), std::string::npos) << run.output;
        std::string probe = command_output("ffprobe -v error -count_frames -show_entries "
                                           "stream=codec_type,codec_name,width,height,nb_read_frames,duration,"
                                           "sample_rate,channels:format=duration -of default=noprint_wrappers=1 '" +
                                           folder + "/" + c.name + "'");
        for (const char* field : c.fields)
            EXPECT_NE(probe.find(field), std::string::npos) << field << " in\n" << probe;
        for (const char* field : {"width=320", "height=240", "nb_read_frames=10", "channels=2"})
            EXPECT_NE(probe.find(field), std::string::npos) << field << " in\n" << probe;
        // Every stream lasts the second asked for (the audio codecs'
        // priming and frame sizes aside).
        size_t at = 0;
        int durations = 0;
        while ((at = probe.find("duration=", at)) != std::string::npos) {
            at += 9;
            if (probe.compare(at, 3, "N/A") == 0)
                continue;
            EXPECT_NEAR(std::atof(probe.c_str() + at), 1.0, 0.05) << probe;
            durations++;
        }
        EXPECT_GE(durations, 1) << probe;
    }
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"TRALLOX.MOD", "clip.mkv", "clip.mp4", "clip.webm", "logo.png"}));
}

TEST_F(Capture, CrfAndPresetReachX264)
{
    if (!ffmpeg_installed())
        GTEST_SKIP() << "ffmpeg is not installed";
    // x264 writes its settings into the stream: crf=N.0, and no CABAC at
    // the ultrafast preset (every other preset has it).
    std::string folder = make_folder(test_song);
    ASSERT_EQ(capture_video(folder, {"--output", "set.mp4", "--fps", "10", "--duration", "0.5", "--scale", "1",
                                     "--crf", "30", "--preset", "ultrafast"})
                  .exit_code,
              0);
    std::string set = read_file(folder + "/set.mp4");
    EXPECT_NE(set.find("crf=30.0"), std::string::npos);
    EXPECT_NE(set.find("cabac=0"), std::string::npos);
    ASSERT_EQ(capture_video(folder, {"--output", "default.mkv", "--fps", "10", "--duration", "0.5", "--scale", "1"})
                  .exit_code,
              0);
    std::string plain = read_file(folder + "/default.mkv");
    EXPECT_NE(plain.find("crf=" + std::to_string(DEFAULT_QUALITY.crf) + ".0"), std::string::npos);
    EXPECT_NE(plain.find("cabac=1"), std::string::npos);
}

TEST_F(Capture, FfmpegThatGivesUpEndsTheCaptureWithItsReason)
{
    // An ffmpeg that reads nothing and fails: the capture says so, leaves no
    // unfinished file, and does not hang on the pipes.
    std::string tools = make_temporary_folder();
    write_file(tools + "/ffmpeg", "#!/bin/sh\nexit 3\n");
    fs::permissions(tools + "/ffmpeg", fs::perms::owner_all);
    std::string folder = make_folder(test_song);
    ProcessResult run = run_process({program, "--output", "clip.mp4", "--fps", "10", "--duration", "2"}, folder,
                                    {"PATH=" + tools}, TIMEOUT_SECONDS);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    std::string line = "tunnel-capture: ffmpeg failed (exit code 3)\n";
    ASSERT_GE(run.output.size(), line.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - line.size()), line);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"TRALLOX.MOD", "logo.png"}));
}

// The progress shown under a scripted clock: the capture takes in its
// first pictures at once, as the encoder fills its queues, and then goes
// on at its own pace, which may change.
double ScriptedSeconds;
double scripted_clock() { return ScriptedSeconds; }

struct PaceStep {
    double until;   // seconds
    double pace;    // pictures a second until then
};

// Runs the progress through `steps` of a capture of `total` pictures, with
// a picture each time the pace brings one; `check` sees every moment.
template <typename Check>
void run_progress(int64_t total, const std::vector<PaceStep>& steps, Check check)
{
    progress_use_clock(scripted_clock);
    ScriptedSeconds = 100;  // any start
    progress_start(total, 60);
    double start = ScriptedSeconds;
    double at = 0;
    int64_t done = 0;
    for (const PaceStep& step : steps)
        for (; at < step.until && done < total; at += 1 / step.pace) {
            ScriptedSeconds = start + at;
            progress_update(++done);
            check(at, done, progress_seconds_left(), step.pace);
        }
    progress_use_clock(nullptr);
}

// Every estimate shown is the truth within 2 %, and one is shown within
// `by` seconds; estimates from `unsettled` to `settled` seconds are not
// checked (the pace is changing then).
testing::AssertionResult estimates_hold(int64_t total, const std::vector<PaceStep>& steps, double by,
                                        double unsettled = 0, double settled = 0)
{
    double first = -1;
    std::string wrong;
    run_progress(total, steps, [&](double at, int64_t done, double left, double pace) {
        if (left < 0 || (at >= unsettled && at < settled))
            return;
        if (first < 0)
            first = at;
        double truth = static_cast<double>(total - done) / pace;
        if (std::abs(left - truth) > truth * 0.02 + 0.1 && wrong.empty())
            wrong = std::to_string(left) + " s left at " + std::to_string(at) + " s, not " + std::to_string(truth);
    });
    if (!wrong.empty())
        return testing::AssertionFailure() << wrong;
    if (first < 0 || first > by)
        return testing::AssertionFailure() << "the first estimate came at " << first << " s";
    return testing::AssertionSuccess();
}

TEST(CaptureProgress, TimeLeftWaitsForTheSettledPaceAndFollowsIt)
{
    // 60 pictures in the first 0.2 s, then 20 a second.
    EXPECT_TRUE(estimates_hold(1200, {{0.2, 300}, {100, 20}}, 6));
    // The same at a slow pace: 2 pictures a second.
    EXPECT_TRUE(estimates_hold(100, {{0.1, 300}, {100, 2}}, 8));
    // The pace falls from 40 to 10 a second 20 s in; 10 s later the
    // estimate is that of the new pace.
    EXPECT_TRUE(estimates_hold(2000, {{0.1, 500}, {20, 40}, {300, 10}}, 6, 20, 30));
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
    EXPECT_EQ(demo_run_frames({zero_tick, order_zero, order_zero, stop_on_third, nullptr}, nullptr), DEMO_PRESENT_STOP);
    EXPECT_EQ(stop_frames, 3);
}

}  // namespace
