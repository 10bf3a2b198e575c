#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>

#include "demo/frame.h"
#include "demo/memory.h"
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

}  // namespace
