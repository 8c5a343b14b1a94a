// Small-image alignment and its primitives: the warp and its row ranges,
// gradients, the library's rigid sums against a plain accumulation, and
// alignments that recover known motions of a smooth textured image.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Platform/ImagePrimitives/ImageAlignment.h"
#include "Platform/ImagePrimitives/ImageScale.h"
#include "Tracking/Image/Core/SmallImageAlignment.h"

namespace
{
using VRIX::AlignmentResult;
using VRIX::AlignmentWorkspace;
using VRIX::ImageBuffer;
using VRIX::KitSize;
using VRIX::RigidTransform2D;
using VRIX::SimilarityTransform2D;

// A sum of three smooth waves running in different directions, so that a shift along either axis
// changes the image. The amplitudes add up to 88, which keeps the values between 40 and 216 and
// clear of the clamp in Render.
float Texture(float x, float y)
{
    return 128.0f + 40.0f * std::sin(0.31f * x + 0.17f * y) + 30.0f * std::cos(0.23f * y - 0.13f * x) +
           18.0f * std::sin(0.11f * (x + 2.0f * y));
}

// The texture seen through a motion about the centre: pixel p shows
// Texture(s R (p - c) + c + shift).
void Render(ImageBuffer& image, int32_t width, int32_t height, float angle = 0.0f, float sx = 0.0f, float sy = 0.0f,
            float scale = 1.0f)
{
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(image.resize(KitSize{width, height}));
    const float cx = width / 2.0f, cy = height / 2.0f, c = std::cos(angle), s = std::sin(angle);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const float dx = x - cx, dy = y - cy;
            // Scale and rotation act about the centre and the shift is added last, so the centre
            // pixel shows the texture at (cx + sx, cy + sy). For an 80 x 60 image with sx = 2,
            // pixel (40, 30) shows Texture(42, 30).
            const float u = scale * (c * dx - s * dy) + cx + sx, v = scale * (s * dx + c * dy) + cy + sy;
            image.row(y)[x] = static_cast<uint8_t>(std::lround(std::clamp(Texture(u, v), 0.0f, 255.0f)));
        }
}

TEST(ImageAlignmentPrimitives, WarpRangesAndGradients)
{
    const int32_t w = 9, h = 5;
    // The output starts at 77, not a multiple of 5 and so absent from the source, which makes an
    // unwritten pixel visible.
    std::vector<uint8_t> source(w * h), out(w * h, 77);
    for (int32_t i = 0; i < w * h; ++i)
        source[i] = static_cast<uint8_t>(i * 5);
    // Two entries per row, the first valid column and the one after the last.
    std::vector<int32_t> ranges(2 * h, -1);
    const float identity[6] = {1, 0, 0, 0, 1, 0};
    ASSERT_EQ(orvex::ipp::WarpAffineBilinear(source.data(), w, h, w, out.data(), w, h, w, identity, ranges.data()), 0);
    EXPECT_EQ(out, source);
    for (int32_t y = 0; y < h; ++y)
        EXPECT_TRUE(ranges[2 * y] == 0 && ranges[2 * y + 1] == w);
    // Half a pixel right: the mean of two neighbours; the last column falls outside.
    const float half[6] = {1, 0, 0.5f, 0, 1, 0};
    ASSERT_EQ(orvex::ipp::WarpAffineBilinear(source.data(), w, h, w, out.data(), w, h, w, half, ranges.data()), 0);
    // The neighbours are 5 and 10, whose mean of 7.5 is rounded up to 8.
    EXPECT_EQ(out[1], (source[1] + source[2] + 1) / 2);
    EXPECT_EQ(out[w - 1], 0);
    // The last column would sample x = 8.5, between column 8 and a column that does not exist, so
    // the range ends one earlier.
    EXPECT_TRUE(ranges[0] == 0 && ranges[1] == w - 1);
    // Entirely outside: zeros and empty ranges; a matrix that is not finite is refused.
    const float away[6] = {1, 0, 100, 0, 1, 0};
    ASSERT_EQ(orvex::ipp::WarpAffineBilinear(source.data(), w, h, w, out.data(), w, h, w, away, ranges.data()), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(w * h, 0));
    EXPECT_TRUE(ranges[4] == 0 && ranges[5] == 0);
    const float bad[6] = {NAN, 0, 0, 0, 1, 0};
    EXPECT_EQ(orvex::ipp::WarpAffineBilinear(source.data(), w, h, w, out.data(), w, h, w, bad, ranges.data()),
              orvex::ipp::kBadArgument);

    // Gradients: not halved, a zero border, in images shaped like the buffer.
    ImageBuffer image;
    ASSERT_TRUE(image.resize(KitSize{w, h}));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            image.row(y)[x] = static_cast<uint8_t>(3 * x * x + 7 * y);
    VRIX::ImageBufferI16 gx, gy;
    VRIX::computeImageGradients(image, gx, gy);
    ASSERT_EQ(gx.width(), w);
    EXPECT_EQ(gx.bufferWidth(), image.bufferWidth());
    // The difference of the right and left neighbours, 3 * 4 * 4 - 3 * 2 * 2 = 36; the 7 * y part
    // cancels. Halving would give 18.
    EXPECT_EQ(gx.row(2)[3], 3 * 16 - 3 * 4);
    // One row below minus one row above: 7 * 3 - 7 * 1 = 14.
    EXPECT_EQ(gy.row(2)[3], 14);
    EXPECT_EQ(gx.row(0)[3], 0);
    EXPECT_EQ(gy.row(2)[0], 0);
    EXPECT_EQ(gx.row(2)[w - 1], 0);
    ImageBuffer empty;
    VRIX::computeImageGradients(empty, gx, gy);  // nothing happens
    // An empty input leaves the earlier gradients and their size as they were.
    EXPECT_EQ(gx.width(), w);
}

TEST(ImageAlignmentPrimitives, RigidSumsMatchAPlainAccumulation)
{
    const int32_t w = 24, h = 16;
    std::mt19937 random(9);
    std::vector<uint8_t> warped(w * h), templ(w * h);
    std::vector<int16_t> gx(w * h), gy(w * h);
    for (int32_t i = 0; i < w * h; ++i)
    {
        warped[i] = static_cast<uint8_t>(random());
        templ[i] = static_cast<uint8_t>(random());
        // Values from -255 to 255, the span of a difference between two bytes.
        gx[i] = static_cast<int16_t>(static_cast<int32_t>(random() % 511) - 255);
        gy[i] = static_cast<int16_t>(static_cast<int32_t>(random() % 511) - 255);
    }
    std::vector<int32_t> ranges(2 * h);
    for (int32_t y = 0; y < h; ++y)
    {
        // The ranges differ from row to row, so that a sum which looked at its own row's range and
        // ignored the rows above and below would count different pixels.
        ranges[2 * y] = y % 3;
        ranges[2 * y + 1] = w - (y % 4);
    }
    const float cx = 12.0f, cy = 8.0f;
    float jtj[9], jte[3], errorSum = 0.0f;
    int32_t count = 0;
    ASSERT_EQ(orvex::ipp::AccumulateRigid(warped.data(), w, templ.data(), w, gx.data(), gy.data(), w, w, h,
                                          ranges.data(), cx, cy, jtj, jte, &errorSum, &count),
              0);
    // The reference is summed in double, so that its own rounding stays far below the tolerances
    // used at the end.
    double A[9] = {}, b[3] = {}, error = 0.0;
    int32_t n = 0;
    for (int32_t y = 1; y + 1 < h; ++y)
    {
        // A pixel counts if it and its four neighbours lie in the valid ranges, since the gradient
        // reads all of them. For y = 1 the ranges are 0 to 24 above, 1 to 23 here and 2 to 22
        // below, so x runs from max(0, 2, 2) = 2 up to, but not including, min(24, 22, 22) = 22.
        const int32_t x0 = std::max({ranges[2 * y - 2], ranges[2 * y] + 1, ranges[2 * y + 2]});
        const int32_t x1 = std::min({ranges[2 * y - 1], ranges[2 * y + 1] - 1, ranges[2 * y + 3]});
        for (int32_t x = x0; x < x1; ++x)
        {
            const int32_t i = y * w + x;
            // Adds the gradient of the warped image to that of the template, neither of them
            // halved, and scales to units of full brightness.
            const double Gx = (warped[i + 1] - warped[i - 1] + gx[i]) / 255.0;
            const double Gy = (warped[i + w] - warped[i - w] + gy[i]) / 255.0;
            const double e = (warped[i] - templ[i]) / 255.0;
            // The columns are x shift, y shift and rotation. A small turn about (cx, cy) moves a
            // pixel by (-(y - cy), x - cx), and the third entry is the gradient along that
            // movement.
            const double J[3] = {Gx, Gy, (x - cx) * Gy - (y - cy) * Gx};
            for (int32_t r = 0; r < 3; ++r)
            {
                for (int32_t c = 0; c < 3; ++c)
                    A[3 * r + c] += J[r] * J[c];
                b[r] += J[r] * e;
            }
            error += std::fabs(e);
            ++n;
        }
    }
    EXPECT_EQ(count, n);
    // The tolerance is relative for large sums and absolute for those below 1, where a relative
    // one would become too strict.
    for (int32_t k = 0; k < 9; ++k)
        EXPECT_NEAR(jtj[k], A[k], 1e-4 * std::max(1.0, std::fabs(A[k]))) << k;
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_NEAR(jte[k], b[k], 1e-4 * std::max(1.0, std::fabs(b[k]))) << k;
    EXPECT_NEAR(errorSum, error, 1e-3);
}

TEST(SmallImageAlignment, EdgeCases)
{
    AlignmentWorkspace workspace;
    AlignmentResult result;
    ImageBuffer a, b;
    Render(a, 80, 60);
    Render(b, 80, 60);
    RigidTransform2D transform;
    // Identical images with the identity prior: zero residual, no motion.
    ASSERT_TRUE(VRIX::alignRotationTranslation(a, b, transform, workspace, result, RigidTransform2D{}, 10));
    EXPECT_EQ(result.meanResidual, 0.0f);
    // The image has 4800 pixels, and more than 3500 must take part, so little beyond a border may
    // be lost.
    EXPECT_GT(result.pixelCount, 70 * 50);
    EXPECT_FLOAT_EQ(transform.tx, 0.0f);
    EXPECT_FLOAT_EQ(transform.r00, 1.0f);

    // Different sizes: false, (1e9, 0), the transform untouched.
    ImageBuffer c;
    Render(c, 40, 60);
    // Marks both outputs with values the call would not produce, to tell a written result from an
    // untouched transform.
    transform.tx = 5.0f;
    result.meanResidual = 3.0f;
    EXPECT_FALSE(VRIX::alignRotationTranslation(a, c, transform, workspace, result, RigidTransform2D{}, 10));
    EXPECT_TRUE(result.meanResidual == 1e9f && result.pixelCount == 0);
    EXPECT_EQ(transform.tx, 5.0f);

    // 1 x 1 and 2 x 2: no usable pixel, the prior stays.
    for (int32_t side : {1, 2})
    {
        ImageBuffer s, t;
        Render(s, side, side);
        // The shift gives the template different content where the size allows it, and the prior
        // below is not zero, so the expected transform can come neither from a default nor from
        // the 5 left in tx above.
        Render(t, side, side, 0.0f, 3.0f);
        RigidTransform2D prior;
        prior.tx = 0.5f;
        prior.ty = -1.0f;
        // Having no usable pixel is not a failure: the call returns true, and callers have to look
        // at pixelCount to notice it.
        ASSERT_TRUE(VRIX::alignRotationTranslation(s, t, transform, workspace, result, prior, 10));
        EXPECT_TRUE(result.meanResidual == 1e9f && result.pixelCount == 0) << side;
        EXPECT_FLOAT_EQ(transform.tx, 0.5f);
        EXPECT_FLOAT_EQ(transform.ty, -1.0f);
        SimilarityTransform2D similarity;
        ASSERT_TRUE(VRIX::alignSimilarity(s, t, similarity, workspace, result, SimilarityTransform2D{}, 10));
        EXPECT_EQ(result.pixelCount, 0);
        EXPECT_FLOAT_EQ(similarity.s, 1.0f);
    }
}

TEST(SmallImageAlignment, RecoversKnownMotions)
{
    // A motion to render and then recover; similarity chooses the model that also estimates scale.
    struct Case
    {
        int32_t width, height;  // odd sizes take the float accumulation
        float angle, sx, sy, scale;
        bool similarity;
    };
    const Case cases[] = {{80, 60, 0.0f, 2.0f, 0.0f, 1.0f, false},     {80, 60, 0.0f, -1.5f, 1.0f, 1.0f, false},
                          {81, 61, 0.0f, 2.0f, 0.0f, 1.0f, false},     {80, 60, 0.06f, 1.0f, -0.5f, 1.0f, false},
                          {80, 60, 0.04f, 1.0f, 0.5f, 1.05f, true},    {79, 59, 0.0f, -1.0f, 1.0f, 0.96f, true}};
    for (const Case& c : cases)
    {
        ImageBuffer source, templ;
        Render(source, c.width, c.height);
        // The motion goes into the template and the source stays plain, so the warp found should
        // match the rendered motion itself and not its inverse.
        Render(templ, c.width, c.height, c.angle, c.sx, c.sy, c.scale);
        AlignmentWorkspace workspace;
        AlignmentResult result;
        float m[6];
        if (c.similarity)
        {
            SimilarityTransform2D t;
            ASSERT_TRUE(VRIX::alignSimilarity(source, templ, t, workspace, result, SimilarityTransform2D{}, 10));
            // Both models are turned into the same 2 x 3 matrix about the image centre, so the
            // checks below serve either one.
            VRIX::similarityWarpMatrix(t, c.width / 2.0f, c.height / 2.0f, m);
            EXPECT_NEAR(t.s, c.scale, 0.01f);
        }
        else
        {
            RigidTransform2D t;
            ASSERT_TRUE(VRIX::alignRotationTranslation(source, templ, t, workspace, result, RigidTransform2D{}, 10));
            VRIX::rigidWarpMatrix(t, c.width / 2.0f, c.height / 2.0f, m);
        }
        // The warp takes the template centre where the motion took it.
        const float cx = c.width / 2.0f, cy = c.height / 2.0f;
        // For the first case the centre (40, 30) should land on (42, 30). Testing a mapped point
        // avoids relying on how a model splits its motion between rotation and shift.
        EXPECT_NEAR(m[0] * cx + m[1] * cy + m[2], cx + c.sx, 0.15f) << c.width << " " << c.angle;
        EXPECT_NEAR(m[3] * cx + m[4] * cy + m[5], cy + c.sy, 0.15f) << c.width << " " << c.angle;
        // Both entries carry the same scale factor, which cancels in atan2, so the angle can be
        // read from a similarity as well.
        EXPECT_NEAR(std::atan2(m[3], m[0]), c.angle, 0.01f) << c.width;
        EXPECT_LT(result.meanResidual, 0.02f);
    }
}
}
