// The BlurD detector stage by stage (tables, the eight-lane forms against
// their scalar forms, the fixed-point rules at their edges) and as a whole
// (bounds, a shifted copy, fast mode).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/Image/BlurDStages.h"

namespace
{
using namespace VRIX::blurd;
using VRIX::BlurDKeypoint;

// Seeded Gaussian blobs of several sizes, bright and dark, on a gentle
// ramp: a function of (x, y) so that a shifted copy is exact.
struct BlobField
{
    struct Blob
    {
        float x, y, sigma, amplitude;
    };
    std::vector<Blob> blobs;

    // The blob count follows the area: an extent of 320 gives 102400 / 900 = 113 blobs, an extent
    // of 40 just one. The same seed and extent give the same field within one build, so two images
    // of it can be compared.
    explicit BlobField(uint32_t seed, int32_t extent)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> position(0.0f, static_cast<float>(extent));
        std::uniform_real_distribution<float> sigma(1.5f, 6.0f), amplitude(40.0f, 90.0f);
        for (int32_t i = 0; i < extent * extent / 900; ++i)
            blobs.push_back({position(random), position(random), sigma(random),
                             (random() & 1 ? 1.0f : -1.0f) * amplitude(random)});
    }

    uint8_t at(int32_t x, int32_t y) const
    {
        float v = 120.0f + 0.05f * static_cast<float>(x + y);
        for (const Blob& blob : blobs)
        {
            const float dx = static_cast<float>(x) - blob.x, dy = static_cast<float>(y) - blob.y;
            const float d2 = dx * dx + dy * dy;
            // Beyond five sigma a blob adds at most 90 e^-12.5, about 0.0003 of a grey level, so
            // skipping it saves the exponential without a visible edge.
            if (d2 < 25.0f * blob.sigma * blob.sigma)
                v += blob.amplitude * std::exp(-d2 / (2.0f * blob.sigma * blob.sigma));
        }
        // Overlapping blobs can push the sum outside a byte, and converting such a float to
        // uint8_t is undefined, so the clamp has to come before the cast.
        return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }

    // Pixel (x, y) samples the field at x + shiftX, so a positive shift moves the content to the
    // left. A stride of 0 means packed rows; with a wider one the padding bytes hold 7.
    std::vector<uint8_t> image(int32_t width, int32_t height, int32_t shiftX = 0, int32_t stride = 0) const
    {
        stride = stride == 0 ? width : stride;
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 7);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                pixels[static_cast<size_t>(y) * stride + x] = at(x + shiftX, y);
        return pixels;
    }
};

// Runs the detector, expects success and trims the result to the reported count. The buffer has at
// least one element even for a budget of 0 or less, so the detector gets a usable output pointer.
// The count starts at -7 so that a call that never writes it fails the check.
std::vector<BlurDKeypoint> Detect(const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                                  int32_t maxKeypoints, int32_t stride = 0)
{
    std::vector<BlurDKeypoint> out(static_cast<size_t>(std::max(maxKeypoints, 1)));
    int32_t count = -7;
    EXPECT_EQ(VRIX::detectBlurDKeypoints(pixels.data(), width, height, stride == 0 ? width : stride, out.data(),
                                         maxKeypoints, &count),
              1);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, std::max(maxKeypoints, 0));
    out.resize(static_cast<size_t>(std::max(count, 0)));
    return out;
}

// Planes with the detector's layout: rows of `stride` int16 values.
struct Planes
{
    int32_t stride, rows;
    std::vector<int16_t> storage[kPlaneCount];
    // These point into storage, so a copied Planes would still refer to the vectors of the one it
    // was copied from. Pass it by reference.
    int16_t* plane[kPlaneCount];

    Planes(int32_t stride_, int32_t rows_) : stride(stride_), rows(rows_)
    {
        for (int32_t k = 0; k < kPlaneCount; ++k)
        {
            storage[k].assign(static_cast<size_t>(stride) * rows, 0);
            plane[k] = storage[k].data();
        }
    }
    // Both bounds are inclusive and must fit int16_t, since the values are cast. One generator
    // runs through all the planes, so they get different contents.
    void randomise(uint32_t seed, int32_t low, int32_t high)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> value(low, high);
        for (auto& s : storage)
            for (int16_t& v : s)
                v = static_cast<int16_t>(value(random));
    }
    const int16_t* const* view() const { return plane; }
};

// Ties the integer constants and tables used by the stages to the floating-point parameters they
// stand for. A change to one side alone fails here before it shows up as odd keypoints.
TEST(BlurDTables, FilterLayerAndParameterTables)
{
    for (const BoxFilterTable* table : {&firstOctaveFilters(), &laterOctaveFilters()})
        for (const BoxFilterRecord& r : table->records)
        {
            if (r.kind == 0)
                continue;
            // Each cascade is centred on its output pixel and averages to Q7.
            EXPECT_EQ(r.alignment + (r.a + r.b + r.c + 3) / 2, table->margin);
            // The three box widths act along both axes, so the sums grow by the square of this
            // product. The multiplier and shift must bring that gain back to 128 per grey level: a
            // flat image of 200 then blurs to 25600.
            const double area = static_cast<double>(r.a) * r.b * r.c;
            EXPECT_NEAR(r.multiplier / std::pow(2.0, 14 + r.shift) * area * area, 128.0, 1.0);
        }
    // Record 0 is unused for later octaves; the filter bank test accordingly starts this table at
    // plane 2.
    EXPECT_EQ(laterOctaveFilters().records[0].kind, 0);
    for (int32_t k = 0; k < kPlaneCount; ++k)
    {
        // The multiplier is twice the sigma factor with 12 fraction bits, rounded to nearest: a
        // factor of 1.0 would give 8192.
        const LayerParameters& layer = layerParameters()[k];
        EXPECT_EQ(layer.multiplier,
                  static_cast<int16_t>(std::floor(2.0f * (layer.sigmaFactor * 4096.0f) + 0.5)))
            << k;
    }
    EXPECT_EQ(patternKind(), 16);
    EXPECT_EQ(selectionMode(), 2);
    // The cast applies before the scaling by 8 / 10, and the division truncates. A contrast of 512
    // in these units gives 4096 / 10 = 409, the value the threshold test probes.
    EXPECT_EQ(static_cast<int32_t>(contrastThreshold() * 256) * 8 / 10, kExtremumThreshold);
    // Both limits are held in 1/64 steps, the unit in which the refinement's E is compared with
    // them.
    EXPECT_EQ(static_cast<int32_t>(edgeLimit() * 64), kEdgeLimit);
    EXPECT_EQ(static_cast<int32_t>(isotropyLimit() * 64), kIsotropyLimit);
}

TEST(BlurDTables, OrientationAndDescriptorTables)
{
    OrientationTables o;
    initOrientationTables(o);
    EXPECT_EQ(o.weight[0], 255);
    EXPECT_EQ(o.weight[511], 0);  // 255 e^-8 truncates to 0
    for (int32_t t = 0; t < kScaleIndices; ++t)
    {
        // The largest Gaussian index inside the window stays well inside the table.
        EXPECT_LT((static_cast<uint64_t>(o.radius2[t]) * static_cast<uint32_t>(o.gaussScale[t])) >> 14, 300u) << t;
        // Positions carry 32 steps to the pixel, and 32 x 32 = 1024, so a multiple of it is a
        // whole number of squared pixels.
        EXPECT_EQ(o.radius2[t] % 1024, 0u);
        EXPECT_GE(o.radius[0][t], 2 * o.radius[1][t]);
        EXPECT_EQ(o.radius[1][t], o.radius[2][t]);
    }
    EXPECT_LT(o.radius[0][0], o.radius[0][96]);

    DescriptorTables d;
    initDescriptorTables(d);
    // 256 steps make a full turn with an amplitude of 255, so index 64 is a quarter turn and 128 a
    // half turn.
    EXPECT_EQ(d.cos256[0], 255);
    EXPECT_EQ(d.sin256[64], 255);
    EXPECT_EQ(d.cos256[128], -255);
    EXPECT_EQ(d.sin256[32], 180);  // 255 / sqrt 2
    // Eight direction bins share the 256 orientations, 32 to a bin, and each row splits a weight
    // of 32 between two neighbours. Orientation 33 is one step past bin 1: 31 there and 1 in bin
    // 2. Orientation 255 is 31 steps past bin 7, so bin 7 gets 1 and the split wraps round to give
    // bin 0 the other 31.
    const uint8_t at0[8] = {32, 0, 0, 0, 0, 0, 0, 0}, at33[8] = {0, 31, 1, 0, 0, 0, 0, 0},
                  at255[8] = {31, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(d.weights[0], at0, 8), 0);
    EXPECT_EQ(std::memcmp(d.weights[33], at33, 8), 0);
    EXPECT_EQ(std::memcmp(d.weights[255], at255, 8), 0);
    EXPECT_EQ(d.countNormaliser[0], 0);
    EXPECT_EQ(d.countNormaliser[1], 0);
    // From two pixels on, the entry is 510 / n truncated: 510 / 2 = 255 and 510 / 63 = 8. Counts
    // of 0 and 1 give 0, so a normalised cell with a single pixel contributes nothing.
    EXPECT_EQ(d.countNormaliser[2], 255);
    EXPECT_EQ(d.countNormaliser[63], 8);
    EXPECT_EQ(std::memcmp(kDescriptorSteps[1], kDescriptorSteps[2], sizeof(kDescriptorSteps[1])), 0);
    EXPECT_EQ(kDescriptorSteps[0][0], 120);
    EXPECT_EQ(kDescriptorSteps[1][96], 121);
}

// Runs each stage twice on the same input, with its last argument choosing the eight-lane or the
// scalar form, and asks for identical results. The two forms must be changed together: a
// difference of one unit in rounding or clamping fails here.
TEST(BlurDScaleSpace, VectorFormsEqualScalarFormsOnRandomPlanes)
{
    // Odd widths leave scalar tails; the extremes exercise the clamps.
    for (int32_t Wo : {8, 29, 61})
    {
        const int32_t Ho = 23, stride = Wo + 30;
        Planes blurred(stride, Ho + 30);
        blurred.randomise(static_cast<uint32_t>(Wo), 0, 32767);
        // Both buffers start at zero and go through the same calls. Elements that neither form
        // writes therefore compare equal, while a stray write by just one of them shows up.
        std::vector<int16_t> vector(static_cast<size_t>(stride) * Ho), scalar(vector.size());
        for (int32_t spacing : {1, 2})
        {
            laplacianAxis(blurred.plane[0], Wo, Ho, stride, 13004, 14, spacing, vector.data(), true);
            laplacianAxis(blurred.plane[0], Wo, Ho, stride, 13004, 14, spacing, scalar.data(), false);
            EXPECT_EQ(vector, scalar) << Wo << " axis " << spacing;
            laplacianDiagonal(blurred.plane[1], Wo, Ho, stride, 16384, 14, spacing, vector.data(), true);
            laplacianDiagonal(blurred.plane[1], Wo, Ho, stride, 16384, 14, spacing, scalar.data(), false);
            EXPECT_EQ(vector, scalar) << Wo << " diagonal " << spacing;
        }

        Planes response(stride, Ho);
        // The range reaches past the extremum threshold on both sides, so the random planes hold
        // maxima and minima. The check for a count above zero keeps the comparison from passing on
        // empty lists.
        response.randomise(static_cast<uint32_t>(Wo) + 5, -600, 600);
        std::vector<int32_t> vx(4096), vy(4096), vl(4096), vp(4096), sx(4096), sy(4096), sl(4096), sp(4096);
        const int32_t nv = findScaleSpaceExtrema(response.view(), Wo, Ho, stride, kExtremumThreshold, 4096, vx.data(),
                                                 vy.data(), vl.data(), vp.data(), true);
        const int32_t ns = findScaleSpaceExtrema(response.view(), Wo, Ho, stride, kExtremumThreshold, 4096, sx.data(),
                                                 sy.data(), sl.data(), sp.data(), false);
        ASSERT_EQ(nv, ns) << Wo;
        EXPECT_GT(nv, 0) << Wo;
        // Compared entry by entry: the two forms must agree on the order of the extrema as well,
        // not just on the set.
        for (int32_t i = 0; i < nv; ++i)
            ASSERT_TRUE(vx[i] == sx[i] && vy[i] == sy[i] && vl[i] == sl[i] && vp[i] == sp[i]) << Wo << " " << i;
    }

    // The filter bank of both tables over a random image of odd width.
    for (int32_t table = 0; table < 2; ++table)
    {
        const int32_t W = 37, H = 21, P = W + 30;
        std::vector<uint8_t> padded(static_cast<size_t>(P) * (H + 30));
        std::mt19937 bytes(static_cast<uint32_t>(table) + 1);
        // The margin gets random bytes too, so what the filters read beyond the image edge is part
        // of the comparison.
        for (uint8_t& b : padded)
            b = static_cast<uint8_t>(bytes());
        Planes vector(P, H + 30), scalar(P, H + 30);
        std::vector<uint32_t> sums(static_cast<size_t>(W + 23) * (H + 23));
        std::vector<uint16_t> rows(static_cast<size_t>(W + 23));
        BoxFilterTable& filters = table == 0 ? firstOctaveFilters() : laterOctaveFilters();
        // The first table fills planes 0 to 4, the later one planes 2 to 4.
        const int32_t first = table == 0 ? 0 : 2, count = table == 0 ? 5 : 3;
        // The image starts at row 16, column 16 of the padded buffer. The stride is 30 wider than
        // the image, which leaves 14 columns after it; the rows are laid out the same way.
        buildBoxFilterBank(padded.data() + 16 * P + 16, W, H, P, filters, first, count, vector.plane,
                           {sums.data(), rows.data()}, true);
        buildBoxFilterBank(padded.data() + 16 * P + 16, W, H, P, filters, first, count, scalar.plane,
                           {sums.data(), rows.data()}, false);
        for (int32_t k = first; k < first + count; ++k)
            EXPECT_EQ(vector.storage[k], scalar.storage[k]) << table << " " << k;
    }

    std::mt19937 random(3);
    // The range stops at -32767 because a value may be negated below, and the negative of -32768
    // does not fit int16_t.
    std::uniform_int_distribution<int32_t> gradient(-32767, 32767), small(-300, 300);
    // 1003 is 125 groups of eight and three left over, so the scalar tail runs as well.
    std::vector<int16_t> dx(1003), dy(1003);
    for (size_t i = 0; i < dx.size(); ++i)
    {
        const bool wide = i % 3 == 0;
        dx[i] = static_cast<int16_t>(wide ? gradient(random) : small(random));
        // Each seventh pair gets gradients of equal size, the tie between the shallow and the
        // steep half of the angle computation. The sign alternates with bit 3 of the index: i = 7
        // keeps it, i = 14 flips it.
        dy[i] = static_cast<int16_t>(i % 7 == 0 ? (dx[i] * ((i & 8) ? -1 : 1)) : wide ? gradient(random) : small(random));
    }
    std::vector<uint8_t> vm(dx.size()), vo(dx.size()), sm(dx.size()), so(dx.size());
    gradientsToMagnitudeOrientation(static_cast<int32_t>(dx.size()), dx.data(), dy.data(), vm.data(), vo.data(), true);
    gradientsToMagnitudeOrientation(static_cast<int32_t>(dx.size()), dx.data(), dy.data(), sm.data(), so.data(), false);
    EXPECT_EQ(vm, sm);
    EXPECT_EQ(vo, so);
}

// Pins the byte encoding: directions run in 256 steps to the turn, with (0, 512) at 64, and
// magnitudes saturate at 255. Small gradients such as (40, 10) come out as magnitude 0.
TEST(BlurDScaleSpace, GradientBytesFollowTheDirection)
{
    struct Case
    {
        int16_t dx, dy;
        uint8_t magnitude, orientation;
    };
    // 8 x 512 / 512 = 8; ax = ay is steep; a zero magnitude forces orientation 0.
    const Case cases[] = {{512, 0, 8, 0},      {0, 512, 8, 64},    {-512, 0, 8, 128}, {0, -512, 8, 192},
                          {1000, 1000, 21, 31}, {-1000, -1000, 21, 159}, {40, 10, 0, 0}, {30000, 30000, 255, 0}};
    for (const Case& c : cases)
    {
        // Preset to 99, which no case expects, so an output the call leaves unwritten is noticed.
        uint8_t magnitude = 99, orientation = 99;
        gradientsToMagnitudeOrientation(1, &c.dx, &c.dy, &magnitude, &orientation, false);
        EXPECT_EQ(magnitude, c.magnitude) << c.dx << "," << c.dy;
        // For the saturated case the orientation in the table is just a filler; only its magnitude
        // is checked.
        if (c.magnitude != 255)
        {
            EXPECT_EQ(orientation, c.orientation) << c.dx << "," << c.dy;
        }
    }
    // The orientation tracks atan2 to within three 1/256 turns.
    for (int32_t degrees = 0; degrees < 360; degrees += 7)
    {
        const double angle = degrees * M_PI / 180.0;
        // A length of 4000 keeps the magnitude away from 0, which would force the orientation to
        // 0, and below saturation.
        const int16_t dx = static_cast<int16_t>(std::lround(4000 * std::cos(angle)));
        const int16_t dy = static_cast<int16_t>(std::lround(4000 * std::sin(angle)));
        uint8_t magnitude = 0, orientation = 0;
        gradientsToMagnitudeOrientation(1, &dx, &dy, &magnitude, &orientation, false);
        const int32_t expected = static_cast<int32_t>(std::lround(degrees * 256.0 / 360.0)) & 255;
        // The difference is wrapped into -128..127, so errors across the zero direction stay
        // small. Orientation 254 against an expected 0 gives (254 + 384) % 256 - 128 = -2, not
        // 254.
        const int32_t error = ((orientation - expected) + 384) % 256 - 128;
        EXPECT_LE(std::abs(error), 3) << degrees;
    }
}

// A flat image inside a zero margin shows the filter gain at the centre and the effect of the
// margin at the edges. The Laplacian is then taken of the same planes, to show that the rounding
// ripple cannot pass for an extremum.
TEST(BlurDScaleSpace, UniformImageBlursToQ7WithDarkerBorders)
{
    const int32_t W = 64, H = 48, P = W + 30;
    std::vector<uint8_t> padded(static_cast<size_t>(P) * (H + 30), 0);
    for (int32_t y = 0; y < H; ++y)
        std::memset(padded.data() + static_cast<size_t>(y + 16) * P + 16, 200, W);
    Planes blurred(P, H + 30), response(P, H + 30);
    std::vector<uint32_t> sums(static_cast<size_t>(W + 23) * (H + 23));
    std::vector<uint16_t> rows(static_cast<size_t>(W + 23));
    buildBoxFilterBank(padded.data() + 16 * P + 16, W, H, P, firstOctaveFilters(), 0, 5, blurred.plane,
                       {sums.data(), rows.data()});
    for (int32_t k = 0; k < kPlaneCount; ++k)
    {
        // Plane element (y + 2, x + 2) is image (x, y).
        const int16_t centre = blurred.plane[k][(H / 2 + 2) * P + W / 2 + 2];
        // Rounding the running sums leaves a ripple of a few units.
        EXPECT_NEAR(centre, 200 * 128, 8) << k;
        EXPECT_LT(blurred.plane[k][2 * P + 2], centre / 2 + 200) << k;      // the corner sees the zero margin
        // Plane column 0 is image column -2, already outside the image, so it takes in more of the
        // dark margin than image column 0 does.
        EXPECT_LT(blurred.plane[k][(H / 2 + 2) * P], blurred.plane[k][(H / 2 + 2) * P + 2]) << k;
        // Each layer has its own kernel shape, multiplier, shift and spacing. The response is
        // checked only 16 columns or more from the sides, since the fall towards the zero margin
        // is a real response.
        const LayerParameters& layer = layerParameters()[k];
        (layer.diagonal ? laplacianDiagonal : laplacianAxis)(blurred.plane[k], W, H, P, layer.multiplier, layer.shift,
                                                             layer.spacing, response.plane[k], true);
        // The ripple's Laplacian stays far below the extremum threshold.
        for (int32_t x = 16; x < W - 16; ++x)
            EXPECT_NEAR(response.plane[k][(H / 2) * P + x], 0, 24) << k;
    }
}

TEST(BlurDExtrema, ThresholdPlateauAndOrder)
{
    const int32_t Wo = 20, Ho = 12, stride = 40;
    Planes response(stride, Ho);
    // Writes a single response; the planes are zero elsewhere, so each extremum found comes from
    // one of the calls below.
    auto set = [&](int32_t k, int32_t x, int32_t y, int16_t v) { response.plane[k][y * stride + x] = v; };
    set(2, 4, 3, 409);    // exactly the threshold: not an extremum
    set(1, 10, 5, 410);   // a plateau: both are maxima
    set(1, 11, 5, 410);
    set(3, 2, 5, -500);   // a minimum on layer 3, first in its group's order
    set(2, 19 - 1, 8, 700);  // the tail column (past the last whole group)
    std::vector<int32_t> x(16), y(16), l(16), p(16);
    const int32_t n = findScaleSpaceExtrema(response.view(), Wo, Ho, stride, kExtremumThreshold, 16, x.data(), y.data(),
                                            l.data(), p.data());
    // The first entry lies on layer 3 and the next two on layer 1, although all three are in row
    // 5: column position leads the order, not the layer. The last value of an entry is 1 for a
    // maximum and 0 for a minimum.
    ASSERT_EQ(n, 4);
    EXPECT_TRUE(x[0] == 2 && y[0] == 5 && l[0] == 3 && p[0] == 0);
    EXPECT_TRUE(x[1] == 10 && l[1] == 1 && p[1] == 1);
    EXPECT_TRUE(x[2] == 11 && l[2] == 1 && p[2] == 1);
    EXPECT_TRUE(x[3] == 18 && y[3] == 8 && l[3] == 2);
    // Capacity stops the search.
    EXPECT_EQ(findScaleSpaceExtrema(response.view(), Wo, Ho, stride, kExtremumThreshold, 2, x.data(), y.data(),
                                    l.data(), p.data()),
              2);
}

// Checks an accepted point against a known analytic peak, then a rejected one. Position and layer
// go in as whole numbers and come back with 32 steps to the unit.
TEST(BlurDExtrema, RefinementFindsTheSubPixelPeakAndRejectsFlatPoints)
{
    const int32_t Wo = 40, Ho = 40, stride = 50;
    Planes response(stride, Ho);
    // A blob peaking at (20.3, 19.8) on layer 2.2.
    for (int32_t k = 0; k < kPlaneCount; ++k)
        for (int32_t y = 0; y < Ho; ++y)
            for (int32_t x = 0; x < Wo; ++x)
            {
                // The blob has a sigma of 3 pixels in the plane and 1 across layers. Its sample at
                // (20, 20) on layer 2 is 3000 exp(-0.0072 - 0.02), about 2919, so the interpolated
                // response R must come out larger.
                const double d2 = (x - 20.3) * (x - 20.3) + (y - 19.8) * (y - 19.8), ds = k - 2.2;
                response.plane[k][y * stride + x] =
                    static_cast<int16_t>(std::lround(3000.0 * std::exp(-d2 / 18.0 - ds * ds / 2.0)));
            }
    int32_t x = 20, y = 20, layer = 2, E = 0, D = 0, R = 0, T = 0;
    ASSERT_TRUE(refineExtremum(response.view(), Wo, Ho, stride, kEdgeLimit, kDetectionThreshold, x, y, layer, 1, E, D,
                               R, T));
    // 32 x 20.3 is 649.6, and the tolerance of 6 is under a fifth of a pixel. The layer bounds
    // below are 2 x 32 and 2.5 x 32 around the true 70.4.
    EXPECT_NEAR(x, 32 * 20.3, 6);
    EXPECT_NEAR(y, 32 * 19.8, 6);
    EXPECT_GT(layer, 64);
    EXPECT_LT(layer, 80);
    EXPECT_GT(R, response.plane[2][20 * stride + 20]);
    EXPECT_GE(E, 1);
    EXPECT_LT(E, kEdgeLimit);
    EXPECT_GT(T, 0);

    // A flat neighbourhood: det 0 gives E = -1 and a rejection.
    Planes flat(stride, Ho);
    for (auto& s : flat.storage)
        std::fill(s.begin(), s.end(), static_cast<int16_t>(900));
    // The first call replaced these with refined values in 1/32 units, so they must be set to
    // whole pixels and a layer index again.
    x = 20, y = 20, layer = 2, E = 0;
    EXPECT_FALSE(refineExtremum(flat.view(), Wo, Ho, stride, kEdgeLimit, kDetectionThreshold, x, y, layer, 1, E, D, R,
                                T));
    EXPECT_EQ(E, -1);
    // T is the sum over the 3 x 3 x 3 neighbourhood, and it is filled in for a rejected point too.
    EXPECT_EQ(T, 27 * 900);
}

TEST(BlurDOrientation, SmoothingWrapsAndPeaksNeedAStrictMaximum)
{
    // The scratch holds the 32 bins plus six wrapped ones at either end, half the reach of the
    // 13-tap kernel: 32 + 2 x 6 = 44.
    uint32_t hist[32] = {}, out[32], scratch[44];
    smoothCircular(hist, 32, kSmoothingKernel, 13, 10, scratch, out);
    float angles[32];
    EXPECT_EQ(orientationPeaks(out, angles), 0);  // all zero: no orientation

    // 1024 cancels the final shift by 10, so the output shows the kernel taps themselves: 141 in
    // the middle, 126 beside it, 1 at distance six and 0 at seven. Bins 31 and 26 show the wrap
    // past bin 0.
    hist[0] = 1024;
    smoothCircular(hist, 32, kSmoothingKernel, 13, 10, scratch, out);
    EXPECT_EQ(out[0], 141u);
    EXPECT_EQ(out[1], 126u);
    EXPECT_EQ(out[31], 126u);
    EXPECT_EQ(out[26], 1u);
    EXPECT_EQ(out[6], 1u);
    EXPECT_EQ(out[7], 0u);
    ASSERT_EQ(orientationPeaks(out, angles), 1);
    EXPECT_NEAR(angles[0], 0.5f * 6.2831855f / 32.0f, 1e-6f);  // symmetric peak: the bin's centre

    // Two equal neighbouring maxima: no peak there; a second peak above 0.8 counts.
    uint32_t twin[32] = {};
    twin[4] = twin[5] = 100;
    EXPECT_EQ(orientationPeaks(twin, angles), 0);
    // 90 passes 0.8 x 100 = 80 and stands above both neighbours. The twin maxima set the reference
    // height but give no angle of their own.
    twin[20] = 90;
    ASSERT_EQ(orientationPeaks(twin, angles), 1);
    EXPECT_NEAR(angles[0], 20.5f * 6.2831855f / 32.0f, 1e-5f);
}

// With the same direction everywhere, one histogram bin may fill: orientation 64 falls in bin 8,
// at 256 / 32 = 8 orientations to a bin.
TEST(BlurDOrientation, HistogramUsesOnlyTheInnerPixels)
{
    const int32_t w = 12, h = 12;
    std::vector<uint8_t> magnitude(w * h, 10), orientation(w * h, 64);  // every gradient points down: bin 8
    OrientationTables tables;
    initOrientationTables(tables);
    uint32_t hist[32] = {};
    // A candidate at the corner pixel (0, 0): only columns and rows 1.. count.
    orientationHistogram(magnitude.data(), orientation.data(), w, h, w, 1, 0, 0, tables.radius2[0],
                         tables.gaussScale[0], tables.radius[0][0], tables.weight, hist);
    uint32_t others = 0;
    for (int32_t b = 0; b < 32; ++b)
        others += b == 8 ? 0 : hist[b];
    EXPECT_EQ(others, 0u);
    EXPECT_GT(hist[8], 0u);
    // Moving the first row and column out of the image changes nothing.
    for (int32_t i = 0; i < w; ++i)
        magnitude[i] = magnitude[i * w] = 250;
    // The first row and column now hold 250 instead of 10, so counting even one of those pixels
    // with a nonzero weight would raise bin 8.
    uint32_t again[32] = {};
    orientationHistogram(magnitude.data(), orientation.data(), w, h, w, 1, 0, 0, tables.radius2[0],
                         tables.gaussScale[0], tables.radius[0][0], tables.weight, again);
    EXPECT_EQ(again[8], hist[8]);
}

// Covers the ends of the descriptor path: bytes from nearly empty and one-bin inputs, a window off
// the image, cells at their 16-bit limit, and which candidates yield a record.
TEST(BlurDDescriptor, NormalisationAndWindowEdges)
{
    DescriptorTables tables;
    initDescriptorTables(tables);
    uint16_t values[128] = {};
    uint8_t bytes[128];
    values[3] = 1;  // normB < 2: every byte 0
    normaliseDescriptor(values, bytes);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0);
    // One strong bin is clipped to 2.25 x normA and scaled to 127.
    std::fill(values, values + 128, 0);
    values[10] = 4000;
    normaliseDescriptor(values, bytes);
    EXPECT_EQ(bytes[10], 127);

    // A window outside the usable image: an all-zero grid.
    std::vector<uint8_t> magnitude(16 * 16, 200), orientation(16 * 16, 0);
    // 16 x 16 cells of eight bins, later pooled to 128 values. The grid is not initialised here,
    // so the zero results also show that the accumulation clears it.
    uint16_t grid[16 * 16 * 8], counts[256], pooled[128];
    accumulateDescriptor(magnitude.data(), orientation.data(), 16, 16, 16, 40 * 32, 40 * 32, 0, 5, 120, tables, grid,
                         counts);
    poolDescriptorCells(grid, pooled);
    for (uint16_t v : pooled)
        EXPECT_EQ(v, 0);

    // Uniform strong gradients at angle 0 put 255 x 32 into bin 0 per pixel:
    // a cell of nine or more pixels saturates at 65535 before its count
    // normalisation (cells 5-10) scales it; the other bins stay empty.
    std::vector<uint8_t> strong(32 * 32, 255), flat(32 * 32, 0);
    // The smaller step puts more pixels into a cell. One pixel adds 255 x 32 = 8160, so eight give
    // 65280 and nine reach the limit; that is expected to happen at step 120 and not at 512.
    for (int32_t step : {120, 512})
    {
        accumulateDescriptor(strong.data(), flat.data(), 32, 32, 32, 16 * 32, 16 * 32, 0, 12, step, tables, grid, counts);
        int32_t saturated = 0;
        for (int32_t row = 0; row < 16; ++row)
            for (int32_t column = 0; column < 16; ++column)
            {
                // The expected value is built from the pixel count that the call reports, so this
                // checks the sums and weights against the count rather than the count itself.
                const uint32_t n = counts[row * 16 + column];
                uint32_t expected = std::min<uint32_t>(65535u, 255u * 32u * n);
                saturated += expected == 65535u;
                if (row >= 5 && row <= 10 && column >= 5 && column <= 10)
                    expected = (expected * ((n < 64 ? tables.countNormaliser[n] : 510 / n) *
                                            kSpatialWeights[row - 5][column - 5])) >> 14;
                const uint16_t* cell = grid + (row * 16 + column) * 8;
                ASSERT_EQ(cell[0], static_cast<uint16_t>(expected)) << step << " " << row << " " << column;
                for (int32_t b = 1; b < 8; ++b)
                    ASSERT_EQ(cell[b], 0) << step << " " << row << " " << column;
            }
        EXPECT_EQ(saturated > 0, step == 120) << step;
    }

    // A candidate without an orientation gets no record; one with a window
    // past the image still gets an (all-zero) record.
    VRIX::blurd::GradientImages images{{magnitude.data(), magnitude.data(), magnitude.data()},
                                       {orientation.data(), orientation.data(), orientation.data()},
                                       {16, 16, 16},
                                       {16, 16, 16}};
    // The negative angle marks the first candidate as having no orientation. The second therefore
    // lands in out[0]: records are packed, and their index does not follow the candidate's.
    const OrientedCandidate candidates[2] = {{8 * 32, 8 * 32, 0, 1, -1.0f}, {15 * 32, 15 * 32, 0, 0, 6.28f}};
    BlurDKeypoint out[2];
    EXPECT_EQ(computeDescriptors(images, tables, candidates, 2, out, 0, 2), 1);
    // Positions are still in 1/32 pixel at this stage, while the detector's final keypoints are in
    // pixels.
    EXPECT_EQ(out[0].x, 15.0f * 32);
    EXPECT_EQ(out[0].polarity, 0);
}

// Checks the sort that ranks candidates, then the selection rules one at a time by changing the
// same 64 candidates between calls. The order of the calls matters, since each builds on the E
// values left by the last change.
TEST(BlurDSelection, SortIsStableAndBudgetsBind)
{
    int32_t keys[6] = {5, 1, 5, 0, 1, 9}, indices[6] = {0, 1, 2, 3, 4, 5};
    sortByKey(keys, indices, 6);
    const int32_t expected[6] = {3, 1, 4, 0, 2, 5};
    EXPECT_EQ(std::vector<int32_t>(indices, indices + 6), std::vector<int32_t>(expected, expected + 6));
    // A long list with many ties (negative keys too) in the same order as a
    // stable sort.
    std::mt19937 random(2);
    std::vector<int32_t> longKeys(700), longIndices(700), stableOrder(700);
    for (int32_t i = 0; i < 700; ++i)
    {
        // Keys run from -20 to 19, so 700 entries share 40 values and ties are certain. The
        // indices start at 1000, so one mixed up with a position stands out.
        longKeys[i] = static_cast<int32_t>(random() % 40) - 20;
        longIndices[i] = stableOrder[i] = 1000 + i;
    }
    std::vector<int32_t> sortedKeys = longKeys;
    // The comparison reads longKeys through the index, so this has to run before sortByKey
    // rearranges that array.
    std::stable_sort(stableOrder.begin(), stableOrder.end(), [&](int32_t a, int32_t b) { return longKeys[a - 1000] < longKeys[b - 1000]; });
    std::stable_sort(sortedKeys.begin(), sortedKeys.end());
    sortByKey(longKeys.data(), longIndices.data(), 700);
    EXPECT_EQ(longIndices, stableOrder);
    EXPECT_EQ(longKeys, sortedKeys);

    // Strong candidates spread over the grid of a 200 x 200 octave.
    std::vector<Candidate> candidates;
    // An 8 x 8 grid at 20 pixel spacing, from pixel 20 to 160. The first 16 are isotropic with E =
    // 100 and the other 48 edge-like with E = 1000; the responses alternate in sign with equal
    // strength.
    for (int32_t i = 0; i < 64; ++i)
        candidates.push_back({(20 + (i % 8) * 20) * 32, (20 + (i / 8) * 20) * 32, 0, 1, i < 16 ? 100 : 1000, 1,
                              i % 2 ? 300 : -300, 0});
    std::vector<int32_t> keysScratch(64), order(64), cells(16 * 49), kept(64);
    // Holds bare pointers into the three vectors, which must stay in place during the calls. The
    // numbers after the octave size in those calls are the total budget, the keypoints already
    // taken and the capacity of a cell.
    const SelectionScratch scratch{keysScratch.data(), order.data(), cells.data()};
    // 16 isotropic against 48 edge-like: r = 3, w = (2/3)^2, keep = 16 + 21 = 37.
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 0, 50, scratch, kept.data()), 37);
    // Edge-like candidates not more numerous: only the isotropic ones.
    for (int32_t i = 16; i < 40; ++i)
        candidates[i].E = 100;
    // 40 isotropic candidates now outnumber the 24 edge-like ones, which are dropped altogether.
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 0, 50, scratch, kept.data()), 40);
    // No isotropic candidate: every strong one counts.
    for (Candidate& c : candidates)
        c.E = 1000;
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 0, 50, scratch, kept.data()), 64);
    // The budget: 0.75 x remaining, split over the cells.
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 1980, 50, scratch, kept.data()), 0);
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 2000, 50, scratch, kept.data()), 0);
    // With 2000 - 1936 = 64 places remaining, at most 0.75 x 64 = 48 may be kept. With 20
    // remaining, as above, a share of 15 is too small to give each cell one.
    EXPECT_LE(selectCandidates(candidates.data(), 64, 200, 200, 2000, 1936, 50, scratch, kept.data()), 48);
    // A cell list holds fewer than cellCapacity - 1 entries (the cells of
    // columns and rows 140..160 hold 3 x 3, 3 x 1 and one 1 x 1); no room
    // at all for a tiny image.
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 0, 3, scratch, kept.data()), 31);
    EXPECT_EQ(selectCandidates(candidates.data(), 64, 200, 200, 2000, 0, 0, scratch, kept.data()), 0);
}

// Runs the whole detector on a synthetic image and checks value ranges, repeatability and the
// budget, without fixing exact positions.
TEST(BlurDDetector, KeypointsAreBoundedDeterministicAndIgnoreTheStride)
{
    const int32_t W = 320, H = 240;
    const BlobField field(7, 320);
    const std::vector<uint8_t> pixels = field.image(W, H);
    const std::vector<BlurDKeypoint> first = Detect(pixels, W, H, 2000);
    ASSERT_GT(first.size(), 40u);
    bool bright = false, dark = false, later = false;
    for (const BlurDKeypoint& k : first)
    {
        EXPECT_TRUE(k.x >= 0 && k.x < W && k.y >= 0 && k.y < H);
        EXPECT_TRUE(k.orientation >= 0.0f && k.orientation < 6.2832f);
        // An octave spans three scale units from 3 x octave - 0.5 up to 3 x octave + 2.5, and
        // octave 5 is the last one allowed here: 15 + 2.5.
        EXPECT_TRUE(k.scale >= -0.5f && k.scale < 3 * 5 + 2.5f);
        for (uint8_t b : k.descriptor)
            EXPECT_LE(b, 127);
        bright = bright || k.polarity == 1;
        dark = dark || k.polarity == 0;
        // 2.5 is where the first octave's range ends, so this proves that the later octaves
        // contribute.
        later = later || k.scale >= 2.5f;
    }
    EXPECT_TRUE(bright && dark && later);

    // The same records again, and from a buffer with padded rows handed
    // over as if packed: the stride argument is not used.
    const std::vector<BlurDKeypoint> second = Detect(pixels, W, H, 2000, W + 64);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(BlurDKeypoint)), 0);

    // A smaller budget is respected; none leaves nothing.
    EXPECT_LE(Detect(pixels, W, H, 25).size(), 25u);
    EXPECT_EQ(Detect(pixels, W, H, 0).size(), 0u);
    EXPECT_EQ(Detect(pixels, W, H, -5).size(), 0u);
}

TEST(BlurDDetector, ArgumentsAndTinyImages)
{
    std::vector<uint8_t> pixels(64 * 64, 100);
    BlurDKeypoint out[4];
    // A value the rejected calls must leave alone: it is still expected to be 5 after all of them.
    int32_t count = 5;
    EXPECT_EQ(VRIX::detectBlurDKeypoints(nullptr, 64, 64, 64, out, 4, &count), -1);
    EXPECT_EQ(VRIX::detectBlurDKeypoints(pixels.data(), 0, 64, 64, out, 4, &count), -1);
    EXPECT_EQ(VRIX::detectBlurDKeypoints(pixels.data(), 64, -1, 64, out, 4, &count), -1);
    EXPECT_EQ(VRIX::detectBlurDKeypoints(pixels.data(), 64, 64, 64, nullptr, 4, &count), -1);
    EXPECT_EQ(VRIX::detectBlurDKeypoints(pixels.data(), 64, 64, 64, out, 4, nullptr), -1);
    EXPECT_EQ(count, 5);
    // Octaves under 18 pixels give nothing; a 1 x 1 image still succeeds.
    for (int32_t side : {1, 5, 17, 28})
    {
        // An extent of 40 gives a single blob. Detect itself expects the success code, so each
        // size must succeed with an empty result rather than be refused.
        const BlobField field(3, 40);
        EXPECT_EQ(Detect(field.image(side, side), side, side, 50).size(), 0u) << side;
    }
}

// Renders one field twice, offset by eight pixels, and looks for each interior keypoint at its
// shifted place with nearly the same descriptor. The comparison allows some misses, as it asks for
// 70 percent.
TEST(BlurDDetector, ShiftedCopyGivesShiftedKeypointsWithCloseDescriptors)
{
    // Eight is a whole number of pixels in octaves of step 1, 2, 4 and 8, so the shifted image
    // falls on the same sampling grid. The field is 400 wide, so blobs also cover the strip the
    // shift brings in.
    const int32_t W = 320, H = 240, shift = 8;
    const BlobField field(11, 400);
    const std::vector<BlurDKeypoint> base = Detect(field.image(W, H, shift), W, H, 2000);
    const std::vector<BlurDKeypoint> moved = Detect(field.image(W, H, 0), W, H, 2000);
    int32_t interior = 0, matched = 0;
    for (const BlurDKeypoint& k : base)
    {
        // Keeps points whose surroundings are visible in both images. The right limit gives up
        // another eight pixels because the match lies at x + shift.
        if (k.x < 40 || k.x > W - 40 - shift || k.y < 40 || k.y > H - 40 || k.scale > 6.0f)
            continue;
        ++interior;
        for (const BlurDKeypoint& m : moved)
        {
            if (m.polarity != k.polarity || std::abs(m.x - (k.x + shift)) > 0.25f || std::abs(m.y - k.y) > 0.25f ||
                std::abs(m.scale - k.scale) > 0.1f)
                continue;
            int32_t distance = 0;
            for (int32_t b = 0; b < 128; ++b)
                distance += std::abs(m.descriptor[b] - k.descriptor[b]);
            // The sum runs over 128 bytes, so the limit is an average difference of about 1.6 a
            // byte.
            if (distance < 200)
            {
                ++matched;
                // Stops at the first match, so a base keypoint counts once even when several moved
                // ones fit.
                break;
            }
        }
    }
    ASSERT_GT(interior, 20);
    // Integer form of a 70 percent share: of 21 interior points, 15 must match, since 150 >= 147
    // and 140 is not.
    EXPECT_GE(matched * 10, interior * 7) << matched << " of " << interior;
}

TEST(BlurDDetector, FastModeGivesLayerTwoKeypointsOnWholePixels)
{
    // Fast mode switches the process's filters off for good: the test hands
    // them back, and the mode, for the tests after it.
    struct Restore
    {
        // Copies of the shared tables, taken when restore is constructed. That has to happen
        // before setFastMode(1), or the altered tables would be saved and put back.
        BoxFilterTable first = firstOctaveFilters();
        BoxFilterTable later = laterOctaveFilters();
        // Being a destructor, this also runs when an ASSERT leaves the test early, so a failure
        // here does not carry fast mode into other tests.
        ~Restore()
        {
            VRIX::setFastMode(0);
            firstOctaveFilters() = first;
            laterOctaveFilters() = later;
        }
    } restore;
    const int32_t W = 320, H = 240;
    const BlobField field(5, 320);
    VRIX::setFastMode(1);
    EXPECT_EQ(VRIX::isFastMode(), 1);
    const std::vector<BlurDKeypoint> keypoints = Detect(field.image(W, H), W, H, 2000);
    ASSERT_GT(keypoints.size(), 10u);
    for (const BlurDKeypoint& k : keypoints)
    {
        // Layer 2 of an octave has scale 3 x octave + 1, which is inverted here. Scale 4 means
        // octave 1 and a step of 2 pixels, so both coordinates must be multiples of 2.
        const float octave = std::round((k.scale - 1.0f) / 3.0f), step = std::exp2(octave);
        EXPECT_FLOAT_EQ(k.scale, 3.0f * octave + 1.0f);
        EXPECT_FLOAT_EQ(k.x / step, std::round(k.x / step));
        EXPECT_FLOAT_EQ(k.y / step, std::round(k.y / step));
    }
    // The mode edits the shared table itself: record 0 is now unused while record 2 stays active.
    EXPECT_EQ(firstOctaveFilters().records[0].kind, 0);
    EXPECT_EQ(firstOctaveFilters().records[2].kind, 1);
}
}
