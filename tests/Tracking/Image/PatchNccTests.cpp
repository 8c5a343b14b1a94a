#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/NccCircleSearch.h"
#include "Tracking/Image/PatchNcc.h"
#include "tests/support/TrackingImages.h"

using namespace VRIX;

namespace
{
// A smooth texture sampled at (x + shiftX, y + shiftY): copies at known
// sub-pixel offsets of one picture.
class SmoothImage
{
public:
    SmoothImage(int32_t width, int32_t height, float shiftX, float shiftY) : m_Pixels(static_cast<size_t>(width) * height)
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const double u = x + shiftX, v = y + shiftY;
                const double value = 128 + 50 * std::sin(u * 0.9) * std::cos(v * 0.7) + 40 * std::sin((u - v) * 0.61) +
                                     20 * std::cos(u * 0.33 + v * 0.97);
                m_Pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(value));
            }
        m_Image.wrap(m_Pixels.data(), KitSize{width, height}, width);
    }
    ImageBuffer& image() { return m_Image; }
    uint8_t* pixels() { return m_Pixels.data(); }

private:
    std::vector<uint8_t> m_Pixels;
    ImageBuffer m_Image;
};

struct Search
{
    NccSearchBuffer buffer;
    Search() { buffer.clearBorders(); }
    int32_t run(NccPatch& patch, ImageBuffer& image, Point2I at, int32_t r, float out[2], bool subPixel = false,
                int32_t flags = 0)
    {
        return MatchPatchNcc(buffer, patch, image, at, r, out, subPixel, flags, 1500);
    }
};
}

TEST(PatchNcc, FindsTheTemplateWhereItWasCut)
{
    SmoothImage picture(96, 80, 0, 0);
    Search search;
    for (int32_t r = 1; r <= 5; ++r)
        for (Point2I at : {Point2I{40, 30}, Point2I{20, 50}, Point2I{60, 20}})
        {
            NccPatch patch;
            patch.reset();
            ASSERT_TRUE(patch.extract(picture.image(), at.x, at.y));
            float out[2] = {-1, -1};
            const int32_t score = search.run(patch, picture.image(), at, r, out);
            EXPECT_GE(score, 127) << r;
            EXPECT_EQ(out[0], static_cast<float>(at.x));
            EXPECT_EQ(out[1], static_cast<float>(at.y));
            // From a prediction off by (2, -1) the search comes back.
            ASSERT_GE(search.run(patch, picture.image(), {at.x - 2, at.y + 1}, 5, out), 127);
            EXPECT_EQ(out[0], static_cast<float>(at.x));
            EXPECT_EQ(out[1], static_cast<float>(at.y));
        }
}

TEST(PatchNcc, SubPixelOffsetsOfAShiftedCopy)
{
    SmoothImage picture(96, 80, 0, 0);
    const float shifts[][2] = {{0.3f, -0.2f}, {-0.35f, 0.25f}, {0.1f, 0.4f}};
    for (const auto& shift : shifts)
    {
        // The copy shows picture point (x + s) at pixel x: the template cut at
        // (40, 30) lies at (40 - s) in it.
        SmoothImage copy(96, 80, shift[0], shift[1]);
        NccPatch patch;
        ASSERT_TRUE(patch.extract(picture.image(), 40, 30));
        Search search;
        float out[2] = {0, 0};
        ASSERT_GE(search.run(patch, copy.image(), {40, 30}, 4, out, true), 120);
        EXPECT_NEAR(out[0], 40 - shift[0], 0.15f) << shift[0];
        EXPECT_NEAR(out[1], 30 - shift[1], 0.15f) << shift[1];
        double wide[2] = {0, 0};
        ASSERT_GE(MatchPatchNccDouble(search.buffer, patch, copy.image(), {40, 30}, 4, wide, true), 120);
        EXPECT_EQ(wide[0], out[0]);
        EXPECT_EQ(wide[1], out[1]);
    }
}

TEST(PatchNcc, RefusalsAndTextureCheck)
{
    SmoothImage picture(96, 80, 0, 0);
    Search search;
    NccPatch patch;
    ASSERT_TRUE(patch.extract(picture.image(), 40, 30));
    float out[2] = {7, 7};
    EXPECT_EQ(search.run(patch, picture.image(), {40, 30}, 6, out), kNccInvalid);
    EXPECT_EQ(search.run(patch, picture.image(), {40, 30}, 0, out), kNccInvalid);
    // r = 5 needs x >= 9 and x < width - 9.
    EXPECT_EQ(search.run(patch, picture.image(), {8, 30}, 5, out), kNccInvalid);
    EXPECT_GE(search.run(patch, picture.image(), {9, 30}, 5, out), 0);
    EXPECT_EQ(search.run(patch, picture.image(), {87, 30}, 5, out), kNccInvalid);
    EXPECT_EQ(search.run(patch, picture.image(), {40, 71}, 5, out), kNccInvalid);
    out[0] = out[1] = 7;
    EXPECT_EQ(search.run(patch, picture.image(), {40, 71}, 5, out), kNccInvalid);
    EXPECT_EQ(out[0], 7.0f);  // untouched

    // Too near the edge to cut a template.
    EXPECT_FALSE(patch.extract(picture.image(), 3, 30));
    EXPECT_FALSE(patch.extract(picture.image(), 92, 30));
    EXPECT_TRUE(patch.extract(picture.image(), 4, 4));

    // A constant template: no texture under the check, no match without it.
    NccPatch flat;
    std::memset(flat.pixels, 90, sizeof(flat.pixels));
    flat.flags = 0;
    EXPECT_EQ(search.run(flat, picture.image(), {40, 30}, 3, out, false, kNccTextureCheck), VRIX::kNccNoMatch);
    EXPECT_EQ(search.run(flat, picture.image(), {40, 30}, 3, out), VRIX::kNccNoMatch);
    // A flat image under a textured template: no match.
    std::vector<uint8_t> grey(96 * 80, 77);
    ImageBuffer plain;
    plain.wrap(grey.data(), KitSize{96, 80}, 96);
    EXPECT_EQ(search.run(patch, plain, {40, 30}, 3, out), VRIX::kNccNoMatch);
}

TEST(PatchNcc, TheEdgeOfTheCircleGetsOneAxisRefinementOnly)
{
    // The template lies at offset (r - 1, 0) from the prediction: no 2-D step
    // there (the bound is r - 1), the y axis alone may still move.
    SmoothImage picture(96, 80, 0, 0);
    SmoothImage copy(96, 80, 0.0f, 0.3f);
    NccPatch patch;
    ASSERT_TRUE(patch.extract(picture.image(), 44, 30));
    Search search;
    float out[2] = {0, 0};
    ASSERT_GE(search.run(patch, copy.image(), {40, 30}, 5, out, true), 120);
    EXPECT_EQ(out[0], 44.0f);
    EXPECT_NEAR(out[1], 29.7f, 0.15f);
}

TEST(PatchNcc, ScoresOfTwoTemplatesStayInRange)
{
    SmoothImage picture(96, 80, 0, 0);
    NccPatch a, b, inverted;
    ASSERT_TRUE(a.extract(picture.image(), 30, 30));
    ASSERT_TRUE(b.extract(picture.image(), 30, 30));
    std::memcpy(inverted.pixels, a.pixels, 64);
    for (uint8_t& p : inverted.pixels)
        p = static_cast<uint8_t>(255 - p);
    inverted.flags = 0;
    const int32_t same = nccScore(a, b);
    EXPECT_GE(same, 127);
    EXPECT_LE(same, 128);
    const int32_t opposite = nccScore(a, inverted);
    EXPECT_LE(opposite, -127);
    EXPECT_GE(opposite, -128);
    EXPECT_EQ(a.flags & 3, 3);
    // Every pair of patches of a noisy image stays within [-128, 128].
    orvex::test::TrackingImage noise(64, 64, orvex::test::GreyPattern::Noise, 5);
    for (int32_t y = 4; y < 60; y += 9)
        for (int32_t x = 4; x < 60; x += 7)
        {
            NccPatch p, q;
            ASSERT_TRUE(p.extract(noise.image(), x, y));
            ASSERT_TRUE(q.extract(noise.image(), 59 - x + 4, y));
            const int32_t score = nccScore(p, q);
            ASSERT_GE(score, -128);
            ASSERT_LE(score, 128);
        }
}

// The library's circle search against the portable search on a copy one
// byte off alignment (so MatchPatchNcc takes the portable path there):
// the same best offset, score and sub-pixel offset for seeded pictures,
// radii, predictions and templates cut near and away from the prediction.
TEST(PatchNcc, LibraryCircleSearchAgreesWithThePortableSearch)
{
    int compared = 0, refined = 0;
    for (uint32_t seed : {1u, 2u, 3u})
        for (auto pattern : {orvex::test::GreyPattern::Noise, orvex::test::GreyPattern::Textured})
        {
            orvex::test::TrackingImage aligned(96, 64, 96, 64, 0, pattern, seed);
            orvex::test::TrackingImage shifted(96, 64, 96, 64, 1, pattern, seed);
            SmoothImage smooth(96, 64, 0.2f * static_cast<float>(seed), -0.1f);
            std::vector<uint8_t> smoothCopy(smooth.pixels(), smooth.pixels() + 96 * 64);
            ImageBuffer smoothShifted;
            std::vector<uint8_t> offsetStorage(96 * 64 + 1);
            std::memcpy(offsetStorage.data() + 1, smoothCopy.data(), smoothCopy.size());
            smoothShifted.wrap(offsetStorage.data() + 1, KitSize{96, 64}, 96);
            struct Pair
            {
                ImageBuffer* library;
                ImageBuffer* portable;
            } pairs[] = {{&aligned.image(), &shifted.image()}, {&smooth.image(), &smoothShifted}};
            for (const Pair& pair : pairs)
            {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(pair.library->pixels()) & 15, 0u);
                for (int32_t r = 1; r <= 5; ++r)
                    for (Point2I at : {Point2I{20, 20}, Point2I{47, 31}, Point2I{70, 40}})
                        for (Point2I cut : {Point2I{0, 0}, Point2I{1, -1}, Point2I{-2, 2}, Point2I{3, 0}})
                        {
                            NccPatch patch{};
                            ASSERT_TRUE(patch.extract(*pair.portable, at.x + cut.x, at.y + cut.y));
                            orvex::ipp::NccCircleMatch match{};
                            const int answer = orvex::ipp::NccCircleSearch8x8(
                                patch.pixels, pair.library->pixels(), 96, 64, at.x, at.y, r, true, &match);
                            Search search;
                            float out[2] = {0, 0};
                            const int32_t score = search.run(patch, *pair.portable, at, r, out, true);
                            if (score == VRIX::kNccNoMatch)
                            {
                                EXPECT_EQ(answer, orvex::ipp::kNccNoMatch);
                                continue;
                            }
                            ASSERT_EQ(answer, orvex::ipp::kNccFound) << r;
                            EXPECT_EQ(match.score, score) << r << " " << at.x << " " << cut.x;
                            EXPECT_EQ(static_cast<float>(match.x) + match.offset[0], out[0]) << r;
                            EXPECT_EQ(static_cast<float>(match.y) + match.offset[1], out[1]) << r;
                            refined += match.offset[0] != 0 || match.offset[1] != 0;
                            ++compared;
                        }
            }
        }
    EXPECT_GT(compared, 300);
    EXPECT_GT(refined, 100);
}

TEST(PatchNcc, LibraryCircleSearchRefusesBadInput)
{
    orvex::test::TrackingImage image(64, 64, orvex::test::GreyPattern::Noise, 4);
    NccPatch patch{};
    ASSERT_TRUE(patch.extract(image.image(), 30, 30));
    orvex::ipp::NccCircleMatch match{};
    using orvex::ipp::NccCircleSearch8x8;
    EXPECT_EQ(NccCircleSearch8x8(nullptr, image.pixels(), 64, 64, 30, 30, 3, false, &match), orvex::ipp::kBadArgument);
    EXPECT_EQ(NccCircleSearch8x8(patch.pixels, image.pixels(), 64, 64, 30, 30, 0, false, &match), orvex::ipp::kBadArgument);
    EXPECT_EQ(NccCircleSearch8x8(patch.pixels, image.pixels(), 64, 64, 30, 30, 6, false, &match), orvex::ipp::kBadArgument);
    // The window of r = 5 needs x - 9 >= 0 and x + 9 <= the width.
    EXPECT_EQ(NccCircleSearch8x8(patch.pixels, image.pixels(), 64, 64, 8, 30, 5, false, &match), orvex::ipp::kBadArgument);
    EXPECT_EQ(NccCircleSearch8x8(patch.pixels, image.pixels(), 64, 64, 9, 30, 5, false, &match), orvex::ipp::kNccFound);
    EXPECT_EQ(NccCircleSearch8x8(patch.pixels, image.pixels(), 64, 64, 30, 56, 5, false, &match), orvex::ipp::kBadArgument);
    // Through MatchPatchNcc both paths keep the portable window: x = r + 3
    // (the library could take it) answers -129 and leaves out alone.
    Search search;
    float out[2] = {5, 5};
    EXPECT_EQ(search.run(patch, image.image(), {8, 30}, 5, out, true), kNccInvalid);
    EXPECT_EQ(out[0], 5.0f);
    // A flat image: no candidate correlates.
    std::vector<uint8_t> grey(64 * 64 + 16, 77);
    uint8_t* start = grey.data() + ((16 - (reinterpret_cast<uintptr_t>(grey.data()) & 15)) & 15);
    EXPECT_EQ(NccCircleSearch8x8(patch.pixels, start, 64, 64, 30, 30, 4, true, &match), orvex::ipp::kNccNoMatch);
}

TEST(PatchNcc, LibraryCircleSearchVarianceThreshold)
{
    // The template cut where it is searched: the best box is the template
    // itself, so its spread is the template's on both sides of the bound.
    orvex::test::TrackingImage image(64, 64, orvex::test::GreyPattern::Noise, 4);
    NccPatch patch{};
    ASSERT_TRUE(patch.extract(image.image(), 30, 30));
    patch.computeSums();
    const int64_t spread = orvex::ipp::NccSpread(patch.sumSq, patch.sum);
    ASSERT_GT(spread, 0);
    struct Case
    {
        int64_t threshold;
        int answer;
    } cases[] = {
        {-1, orvex::ipp::kNccFound},
        {spread - 1, orvex::ipp::kNccFound},
        {spread, orvex::ipp::kNccFlatWindow},
        {spread + 1, orvex::ipp::kNccFlatTemplate},
    };
    for (const Case& c : cases)
    {
        orvex::ipp::NccCircleMatch match{-7, -7, -7, {0, 0}};
        EXPECT_EQ(orvex::ipp::NccCircleSearch8x8(patch.pixels, image.pixels(), 64, 64, 30, 30, 3, true, c.threshold,
                                                 &match),
                  c.answer)
            << c.threshold;
        // A flat best window still names its position; a flat template writes nothing.
        EXPECT_EQ(match.x, c.answer == orvex::ipp::kNccFlatTemplate ? -7 : 30) << c.threshold;
    }
}
