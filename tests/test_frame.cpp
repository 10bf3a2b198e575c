#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/frame.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "platform/worker.h"
#include "support/synthetic_frame.h"

namespace {

// A synthetic texture, palette and logo, so that the whole frame can be
// pinned down without the real assets.
class Frame : public ::testing::Test {
protected:
    static inline const Image32* logo;

    static void SetUpTestSuite() { logo = prepare_synthetic_frame_inputs(); }
    static void TearDownTestSuite() { Palette = nullptr; }

    static uint32_t frame_checksum()
    {
        return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(FrameBuffer.data()), sizeof(FrameBuffer)));
    }
};

// CRC-32 of whole frames as an independent model of the camera, the mapper
// (in closed form) and the composition computes them; one moment looks away
// from the tunnel's axis, one draws the logo.
TEST_F(Frame, WholeFrameChecksums)
{
    struct Moment {
        int32_t time, order, row;
        uint32_t crc;
    };
    const Moment moments[] = {
        { 0, 0, 0, 360387228u },
        { 123457, 14, 40, 4001883545u },
        { 40000, 7, 63, 769773188u },
    };
    for (const Moment& m : moments) {
        render_frame(m.time, m.order, m.row, logo);
        EXPECT_EQ(frame_checksum(), m.crc) << "time " << m.time;
    }
}

TEST_F(Frame, WithoutLogoTheOverlayIsSkipped)
{
    render_frame(123457, 14, 40, logo);
    uint32_t with_logo = frame_checksum();
    render_frame(123457, 14, 40, nullptr);
    EXPECT_NE(frame_checksum(), with_logo);
    render_frame(40000, 7, 63, nullptr);
    uint32_t without = frame_checksum();
    render_frame(40000, 7, 63, logo);
    EXPECT_EQ(frame_checksum(), without);
}

// The frame drawn by two threads, this one working down from the top and
// the worker up from the bottom, each taking half of the rows left between
// them until they meet, against its steps run one after the other on this
// thread, over moments far apart and frames drawn right after each other.
// Every row is drawn once, by one side or the other, and both sides draw
// rows over the frames. A busy machine can keep the worker from a core for
// a while, so more frames follow, compared likewise, until it has drawn,
// for up to a minute. Where the platform has no worker, this thread draws
// every row.
TEST_F(Frame, TwoThreadsDrawWhatOneThreadDraws)
{
    constexpr int32_t FRAMES = 60;
    constexpr int32_t ALL_ROWS = GRID_ROWS + CELL_ROWS;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int64_t by_here = 0, by_worker = 0;
    int32_t n = 0;
    for (; n < FRAMES || (worker_present() && (by_here == 0 || by_worker == 0) &&
                          std::chrono::steady_clock::now() < give_up);
         n++) {
        int32_t time = n < FRAMES / 2 ? n * 7919 : 100000 + n, order = n % 20, row = (n * 5) % 64;
        render_frame(time, order, row, logo);
        FrameRowsDrawn drawn = frame_rows_drawn();
        ASSERT_EQ(drawn.here + drawn.worker, ALL_ROWS) << "time " << time;
        by_here += drawn.here;
        by_worker += drawn.worker;
        UvPlanes grid = UvGrid;
        std::array<uint8_t, FRAME_PIXELS> indices = IndexFrame;
        std::array<Pixel32, FRAME_PIXELS> picture = FrameBuffer;

        compute_uv_grid(compute_camera(time), time, order, row);
        render_grid(IndexedTexture.data() + ((time >> 2) & 0xFFFF), IndexFrame.data());
        compose_frame(order, row, logo);
        ASSERT_EQ(grid.u, UvGrid.u) << "time " << time;
        ASSERT_EQ(grid.v, UvGrid.v) << "time " << time;
        ASSERT_EQ(indices, IndexFrame) << "time " << time;
        ASSERT_EQ(picture, FrameBuffer) << "time " << time;
    }
    if (worker_present()) {
        EXPECT_GT(by_here, 0) << "this thread drew no row in " << n << " frames";
        EXPECT_GT(by_worker, 0) << "the worker drew no row in " << n << " frames";
    } else {
        EXPECT_EQ(by_here, int64_t{ALL_ROWS} * n);
    }
}

// A job runs once, on whichever thread comes first, and what it wrote is
// there when worker_finish returns.
TEST(Worker, EachJobRunsOnceAndItsWritesAreSeen)
{
    static std::array<int32_t, 4096> written;
    static int32_t runs;
    for (int32_t round = 0; round < 2000; round++) {
        written.fill(0);
        runs = 0;
        worker_offer([] {
            runs++;
            for (int32_t& w : written)
                w = 7;
        });
        worker_finish();
        ASSERT_EQ(runs, 1) << "round " << round;
        ASSERT_EQ(std::count(written.begin(), written.end(), 7), 4096) << "round " << round;
    }
}

// Two jobs that share pieces through a count of their own, one from each
// end: every piece is done exactly once, by one side or the other, and
// what the worker wrote is there when worker_share returns.
constexpr int32_t SHARED_PIECES = 64;
std::array<int32_t, SHARED_PIECES> PieceRuns;
std::array<std::array<int32_t, 64>, SHARED_PIECES> PieceWrites;
std::atomic<int32_t> PiecesTaken;

template <bool from_top>
void share_pieces()
{
    for (int32_t n = 0; PiecesTaken.fetch_add(1) < SHARED_PIECES; n++) {
        int32_t piece = from_top ? n : SHARED_PIECES - 1 - n;
        PieceRuns[piece]++;
        PieceWrites[piece].fill(piece + 1);
    }
}

TEST(Worker, SharedJobsDoEveryPieceOnceAndTheirWritesAreSeen)
{
    for (int32_t round = 0; round < 2000; round++) {
        PieceRuns.fill(0);
        for (auto& piece : PieceWrites)
            piece.fill(0);
        PiecesTaken = 0;
        worker_share(share_pieces<true>, share_pieces<false>);
        for (int32_t piece = 0; piece < SHARED_PIECES; piece++) {
            ASSERT_EQ(PieceRuns[piece], 1) << "round " << round << " piece " << piece;
            ASSERT_EQ(std::count(PieceWrites[piece].begin(), PieceWrites[piece].end(), piece + 1), 64)
                << "round " << round << " piece " << piece;
        }
    }
}

}  // namespace
