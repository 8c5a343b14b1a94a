// The pipeline's camera: its type chain, undistortion in float and 16.16,
// the image size change, K and its inverse, the projection, and the
// calibrations it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

namespace
{
using namespace VRIX::FrameMarkers;

// Keeps each message as its level, a space and its text, so a test can compare a whole line, level
// included, with one string.
struct LinesSink : MarkerLogSink
{
    int32_t level() const override { return 3; }
    void write(int32_t level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
    std::vector<std::string> lines;
};

// The two focal lengths differ and the principal point lies off the centre (320, 240), so results
// that swap the axes or assume a centred camera would not match. The caller takes over the
// returned pointer.
CameraMatlab* Make(const float distortion[5], int32_t iterations)
{
    const float size[2] = {640, 480}, focal[2] = {500, 510}, principal[2] = {322, 236};
    return createCameraMatlab(size, focal, principal, distortion, iterations);
}

TEST(CameraModel, TypesIterationsAndUndistortion)
{
    const float none[5] = {0, 0, 0, 0, 0};
    std::unique_ptr<CameraMatlab> camera(Make(none, 15));
    ASSERT_NE(camera, nullptr);
    for (const char* name : {"CameraMatlab", "CameraX", "Camera", "Feature", "BaseType"})
        EXPECT_TRUE(camera->isOfType(name)) << name;
    EXPECT_FALSE(camera->isOfType("Thresholder"));
    // 15 rounds were asked for and 10 are reported: the count is capped.
    EXPECT_EQ(camera->iterations(), 10);
    // Without distortion both directions are the identity.
    const float p[2] = {100.25f, 400.5f};
    float out[2];
    camera->distortPoint(p, out);
    EXPECT_NEAR(out[0], p[0], 1e-3);
    EXPECT_NEAR(out[1], p[1], 1e-3);
    camera->undistortPoint(p, out);
    EXPECT_NEAR(out[0], p[0], 1e-3);
    EXPECT_NEAR(out[1], p[1], 1e-3);

    // With distortion: undistort inverts distort, the 16.16 form agrees
    // (three rounds whatever the count), and 0 rounds change nothing.
    const float lens[5] = {-0.12f, 0.03f, 0.001f, -0.0015f, 0.002f};
    for (int32_t iterations : {10, 1})
    {
        SCOPED_TRACE(iterations);
        std::unique_ptr<CameraMatlab> distorted(Make(lens, iterations));
        const float points[3][2] = {{320, 240}, {60, 40}, {600, 450}};
        for (const auto& point : points)
        {
            float bent[2], straight[2];
            distorted->distortPoint(point, bent);
            distorted->undistortPoint(bent, straight);
            // One round only approximates the inverse, so the way back to the starting point is
            // checked for ten rounds alone.
            if (iterations == 10)
            {
                EXPECT_NEAR(straight[0], point[0], 0.05);
                EXPECT_NEAR(straight[1], point[1], 0.05);
            }
            // The cast cuts off less than 1/65536 of a pixel. Coordinates near 600 fit easily,
            // since 16.16 in 32 bits reaches just under 32768.
            const int32_t fixedIn[2] = {static_cast<int32_t>(bent[0] * 65536), static_cast<int32_t>(bent[1] * 65536)};
            int32_t fixedOut[2];
            distorted->undistortPointFixed(fixedIn, fixedOut);
            // Three rounds of the fixed form against ten of the float one.
            std::unique_ptr<CameraMatlab> three(Make(lens, 3));
            float reference[2];
            three->undistortPoint(bent, reference);
            EXPECT_NEAR(fixedOut[0] / 65536.0, reference[0], 0.02);
            EXPECT_NEAR(fixedOut[1] / 65536.0, reference[1], 0.02);
        }
    }
    std::unique_ptr<CameraMatlab> off(Make(lens, 0));
    const float q[2] = {17.5f, 33.25f};
    off->undistortPoint(q, out);
    // Compared exactly, not within a tolerance: with 0 rounds the point must come back unchanged,
    // without even the rounding of a trip through K^-1 and K.
    EXPECT_EQ(out[0], q[0]);
    EXPECT_EQ(out[1], q[1]);
    const int32_t fq[2] = {17 << 16, 33 << 16};
    int32_t fout[2];
    off->undistortPointFixed(fq, fout);
    EXPECT_EQ(fout[0], fq[0]);
    EXPECT_EQ(fout[1], fq[1]);
}

TEST(CameraModel, IntrinsicsSizeChangeAndProjection)
{
    const float none[5] = {0, 0, 0, 0, 0};
    std::unique_ptr<CameraMatlab> camera(Make(none, 2));
    float k[9], kinv[9];
    camera->getIntrinsics(k);
    camera->getInverseIntrinsics(kinv);
    // K K^-1 = I.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            float sum = 0;
            // Both matrices are indexed as row * 3 + column. Row 0 with column 2, for instance, is
            // 500 * (-322 / 500) + 322 = 0.
            for (int i = 0; i < 3; ++i)
                sum += k[r * 3 + i] * kinv[i * 3 + c];
            EXPECT_NEAR(sum, r == c ? 1 : 0, 1e-5) << r << c;
        }
    int32_t kf[9];
    camera->getIntrinsicsFixed(kf);
    EXPECT_EQ(kf[0], 500 << 16);
    // This copy carries 32 fractional bits, not 16. The operand must be 64 bits wide before the
    // shift, as shifting a 32-bit int by 32 is undefined.
    EXPECT_EQ(camera->fixedParameters()[2], int64_t{500} << 32);

    // Both axes scale with the width ratio; K^-1 and the 16.16 copies follow.
    ASSERT_TRUE(camera->setImageSize(1280, 720));
    CameraParameters p{};
    camera->getParameters(p);
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 720);
    EXPECT_EQ(p.fx, 1000);
    // The width ratio is 1280 / 640 = 2, so 510 becomes 1020; the height ratio 720 / 480 = 1.5
    // would have given 765.
    EXPECT_EQ(p.fy, 1020);
    EXPECT_EQ(p.cx, 644);
    EXPECT_EQ(p.cy, 472);
    camera->getInverseIntrinsics(kinv);
    EXPECT_NEAR(kinv[0], 1.0f / 1000, 1e-8);
    int32_t kinvf[9];
    camera->getInverseIntrinsicsFixed(kinvf);
    // 65536 / 1000 is 65.536 and the cast truncates it to 65, so the expected value depends on
    // truncation, not rounding.
    EXPECT_EQ(kinvf[0], static_cast<int32_t>(65536.0f / 1000));

    // Refused sizes say so to the driver's log and change nothing.
    LinesSink sink;
    // Declared after the sink, so it is destroyed first and its pointer to the sink stays valid
    // throughout its life.
    TrackerMain driver(&sink);
    // Held as a raw pointer, unlike the cameras above, because it is handed to the driver and not
    // deleted here.
    CameraMatlab* registered = Make(none, 2);
    ASSERT_TRUE(driver.registerFeature(registered));
    // Drops whatever was logged up to registration, so that the count below covers the two
    // refusals alone.
    sink.lines.clear();
    // Zero is refused like a negative size, and one bad side is enough.
    EXPECT_FALSE(registered->setImageSize(0, 480));
    EXPECT_FALSE(registered->setImageSize(640, -1));
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "1 CameraMatlab: Can not change size to smaller than 0");
    registered->getParameters(p);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.fx, 500);
    // Without a driver only the result says so.
    EXPECT_FALSE(camera->setImageSize(-5, 5));

    float m[16];
    registered->getProjectionMatrix(m, 1, 101);
    // (far + near) / (far - near) for the planes 1 and 101, which is 1.02.
    const float a = 102.0f / 100.0f;
    // Stored column by column. Depth z maps to (a * z - (a + 1)) / z: z = 1 gives 1.02 - 2.02 =
    // -1, and z = 101 gives (103.02 - 2.02) / 101 = 1. The short form -(a + 1) holds only because
    // the near plane is 1.
    const float expected[16] = {2 * 500.0f / 640, 0, 0, 0, 0, -2 * 510.0f / 480, 0, 0,
                                2 * (322 - 320.0f) / 640, -2 * (236 - 240.0f + 1) / 480, a, 1, 0, 0, -(a + 1), 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6) << i;
}

// A camera whose K would have no inverse is not made (its 16.16 copy was
// undefined).
TEST(CameraModel, NoCameraForASizeOrFocalLengthThatIsNotPositiveAndFinite)
{
    const float none[5] = {0, 0, 0, 0, 0}, principal[2] = {320, 240};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each row is width, height and the two focal lengths, with a single bad value, so no refusal
    // can be owed to another entry. NaN needs its own row because it compares false with
    // everything, so a plain "<= 0" check would let it pass.
    const float cases[][4] = {{0, 480, 500, 500}, {640, -1, 500, 500}, {640, 480, 0, 500},
                              {640, 480, 500, -3}, {640, 480, nan, 500}, {inf, 480, 500, 500}};
    for (const auto& c : cases)
    {
        const float size[2] = {c[0], c[1]}, focal[2] = {c[2], c[3]};
        EXPECT_EQ(createCameraMatlab(size, focal, principal, none, 2), nullptr) << c[0] << " " << c[1] << " " << c[2];
    }
}
}
