/*
 * Traces small alpha masks with SpriteOutlineGenerator and checks the contours by point count,
 * area, direction and bounds. Mask builds the pixels, Outline runs a new generator over them and
 * returns its paths, and SignedArea works out the direction independently of the generator's own
 * sign and area. Most expected numbers follow from counting pixel corners on squares and rings.
 * One test instead compares the two search modes with each other on pseudo-random shapes, where no
 * result is written down in advance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Sprites/SpriteOutlineGenerator.h"

namespace
{
// An RGBA block whose solid pixels come from a picture of '#' and '.'.
struct Mask
{
    // These must stay declared before pixels: members are initialised in declaration order, and
    // both constructors size the pixel buffer from w and h.
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;

    // Needs at least one row, and the other rows must be no shorter than the first, which sets the
    // width. Only the alpha byte, the fourth of each pixel, is set; the colour stays 0.
    explicit Mask(const std::vector<std::string>& rows)
        : w(static_cast<int>(rows[0].size())), h(static_cast<int>(rows.size())),
          pixels(static_cast<size_t>(w * h * 4), 0)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#')
                    pixels[static_cast<size_t>((y * w + x) * 4 + 3)] = 255;
    }
    Mask(int width, int height) : w(width), h(height), pixels(static_cast<size_t>(w * h * 4), 0) {}
    // The end column and row are excluded, so (2, 2, 6, 6) covers 4x4 pixels. Nothing is clamped,
    // so the range must lie inside the mask. A later call overwrites an earlier one, which is how
    // alpha 0 cuts a hole.
    void Fill(int x0, int y0, int x1, int y1, uint8_t alpha)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                pixels[static_cast<size_t>((y * w + x) * 4 + 3)] = alpha;
    }
};

std::vector<OutlinePath> Outline(const Mask& mask, int holes, uint32_t extrude, float tolerance, float offset,
                             SpriteOutlineGenerator::Search search = SpriteOutlineGenerator::Search::Indexed)
{
    // A new generator for each call keeps results independent, and the paths are returned by
    // value, so they outlive it. The literal 0 below is the alpha tolerance.
    SpriteOutlineGenerator generator(search);
    generator.Generate(mask.pixels.data(), mask.w, mask.h, 0, holes, extrude, tolerance, offset);
    return generator.GetPaths();
}

// Shoelace sum over the closed polygon, with the modulo adding the edge from the last point to the
// first. The corners (0,0), (1,0), (1,1), (0,1) give 0 + 0.5 + 0.5 + 0 = 1, and the reverse order
// gives -1.
double SignedArea(const std::vector<OutlinePoint>& points)
{
    double area = 0.0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const OutlinePoint& a = points[i];
        const OutlinePoint& b = points[(i + 1) % points.size()];
        area += (static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x) / 2.0;
    }
    return area;
}

TEST(SpriteOutlineGenerator, ContoursOfPixelsSquaresAndDilation)
{
    Mask pixel(4, 4);
    pixel.Fill(1, 1, 2, 2, 255);
    EXPECT_TRUE(Outline(pixel, 1, 0, 0.0f, 0.0f).empty()) << "a 1x1 contour has area 1, below 4";

    Mask square(8, 8);
    square.Fill(2, 2, 6, 6, 255);
    std::vector<OutlinePath> paths = Outline(square, 1, 0, 0.0f, 0.0f);
    ASSERT_EQ(1u, paths.size());
    // The contour runs along pixel corners in unit steps, so a 4x4 square takes four steps on each
    // of its four sides.
    EXPECT_EQ(16, paths[0].tracedPoints);
    EXPECT_FLOAT_EQ(16.0f, paths[0].area);
    EXPECT_EQ('+', paths[0].sign);
    EXPECT_EQ(4u, paths[0].points.size()) << "the runs keep their corners";
    EXPECT_DOUBLE_EQ(16.0, SignedArea(paths[0].points)) << "positive order";

    // Dilated by one: a 6x6 square without its corner pixels, cut diagonally.
    paths = Outline(square, 1, 1, 0.0f, 0.0f);
    ASSERT_EQ(1u, paths.size());
    // Four straight sides of 4 steps plus one diagonal step at each corner make 20. Each diagonal
    // cuts half a pixel off the 6x6 square, so the area is 36 - 4 * 0.5 = 34.
    EXPECT_EQ(20, paths[0].tracedPoints);
    EXPECT_FLOAT_EQ(34.0f, paths[0].area);

    // A full block cannot grow out of itself; its grown outline is clipped
    // back to the block.
    Mask full(6, 6);
    full.Fill(0, 0, 6, 6, 255);
    paths = Outline(full, 1, 3, 0.0f, 1.0f);
    ASSERT_EQ(1u, paths.size());
    EXPECT_FLOAT_EQ(36.0f, paths[0].area);
    for (const OutlinePoint& p : paths[0].points)
    {
        EXPECT_TRUE(p.x == 0.0f || p.x == 6.0f) << p.x;
        EXPECT_TRUE(p.y == 0.0f || p.y == 6.0f) << p.y;
    }
    // The offset pushed the square outwards before clipping.
    EXPECT_FLOAT_EQ(0.0f, paths[0].bounds[0]);
    EXPECT_FLOAT_EQ(6.0f, paths[0].bounds[2]);
    paths = Outline(square, 1, 0, 0.0f, 1.0f);
    ASSERT_EQ(1u, paths.size());
    // The square spans columns 2 to 6, a width of 4 without the offset.
    EXPECT_GT(paths[0].bounds[2] - paths[0].bounds[0], 4.0f) << "grown outwards, not shrunk";

    // Alpha at the tolerance is not solid.
    Mask faint(8, 8);
    faint.Fill(2, 2, 6, 6, 200);
    SpriteOutlineGenerator generator;
    generator.Generate(faint.pixels.data(), 8, 8, 200, 1, 0, 0.0f, 0.0f);
    EXPECT_TRUE(generator.GetPaths().empty());
    generator.Generate(faint.pixels.data(), 8, 8, 199, 1, 0, 0.0f, 0.0f);
    EXPECT_EQ(1u, generator.GetPaths().size());
}

TEST(SpriteOutlineGenerator, RingsGiveHolesInTheOtherOrderUnlessDropped)
{
    Mask ring(16, 16);
    ring.Fill(2, 2, 14, 14, 255);
    ring.Fill(4, 4, 12, 12, 0);
    std::vector<OutlinePath> paths = Outline(ring, 1, 0, 0.0f, 0.0f);
    ASSERT_EQ(2u, paths.size());
    EXPECT_EQ('+', paths[0].sign);
    EXPECT_GT(SignedArea(paths[0].points), 0.0);
    // The cut-out spans corners 4 to 12, and those away from solid pixels run from 5 to 11. They
    // enclose 6 * 6 = 36, not the 64 pixels of the hole. The area is stored as a positive number,
    // so the direction shows only in the sign and in the order of the points.
    EXPECT_EQ('-', paths[1].sign);
    EXPECT_LT(SignedArea(paths[1].points), 0.0);
    // The hole runs through the corners touching no solid pixel: 7x7.
    EXPECT_FLOAT_EQ(36.0f, paths[1].area);
    EXPECT_EQ(1u, Outline(ring, 0, 0, 0.0f, 0.0f).size()) << "no hole detection";
    EXPECT_EQ(1u, Outline(ring, 2, 0, 0.0f, 0.0f).size()) << "only the lowest bit counts";
    // Automatic tolerance drops holes under a quarter of the block (64).
    EXPECT_EQ(1u, Outline(ring, 1, 0, -1.0f, 0.0f).size());

    Mask small(12, 12);
    small.Fill(2, 2, 10, 10, 255);
    small.Fill(4, 4, 7, 7, 0);
    EXPECT_EQ(1u, Outline(small, 1, 0, 0.0f, 0.0f).size()) << "a 3x3 hole has no point touching no solid pixel";
}

TEST(SpriteOutlineGenerator, SimplificationKeepsAtLeastFourPointsAndAlwaysRemovesOne)
{
    // A staircase: many corners once pre-simplified.
    Mask stairs(12, 12);
    // Six steps, each two rows high and two pixels wider than the one before: rows 0 and 1 are 2
    // wide, rows 10 and 11 are 12 wide.
    for (int i = 0; i < 6; ++i)
        stairs.Fill(0, i * 2, 2 + i * 2, i * 2 + 2, 255);
    const std::vector<OutlinePath> zero = Outline(stairs, 1, 0, 0.0f, 0.0f);
    ASSERT_EQ(1u, zero.size());
    // savedPoints holds the contour before points are removed. Six or more leave room to remove
    // one and still stay above the floor of four.
    ASSERT_GE(zero[0].savedPoints.size(), 6u);
    EXPECT_EQ(zero[0].savedPoints.size() - 1, zero[0].points.size()) << "tolerance 0 still removes one";
    const std::vector<OutlinePath> all = Outline(stairs, 1, 0, 1.0f, 0.0f);
    ASSERT_EQ(1u, all.size());
    EXPECT_GE(all[0].points.size(), 4u);
    EXPECT_LE(all[0].points.size(), 5u);
    // Removing points never cuts into the solid side: every solid pixel's
    // centre stays inside (winding test).
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
        {
            if (stairs.pixels[static_cast<size_t>((y * 12 + x) * 4 + 3)] == 0)
                continue;
            const float px = x + 0.5f, py = y + 0.5f;
            bool inside = false;
            const std::vector<OutlinePoint>& pts = all[0].points;
            // Counts the edges that a ray to the right of the pixel centre crosses; an odd count
            // means inside. j trails i by one and starts at the last point, so the closing edge is
            // included. The first condition skips horizontal edges and thereby keeps the division
            // from having a zero divisor.
            for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++)
                if ((pts[i].y > py) != (pts[j].y > py) &&
                    px < (pts[j].x - pts[i].x) * (py - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                    inside = !inside;
            EXPECT_TRUE(inside) << "pixel " << x << ", " << y;
        }
}

// The heap-and-grid simplifier removes the same points in the same order
// as the plain scan, on masks with curves, holes and islands.
TEST(SpriteOutlineGenerator, IndexedSearchMatchesThePlainScan)
{
    // The standard fixes the sequence of mt19937 for a given seed. Taking remainders instead of
    // using library distributions keeps the masks the same on each platform.
    std::mt19937 random(7);
    struct Settings
    {
        uint32_t extrude;
        float tolerance, offset;
        int holes;
    };
    const Settings settings[] = {{0, 0.5f, 1.0f, 1}, {1, 0.75f, 1.0f, 1}, {2, -1.0f, 1.0f, 1}, {0, 1.0f, 0.0f, 1}};
    size_t removed = 0;
    for (int round = 0; round < 12; ++round)
    {
        Mask mask(40, 32);
        // Discs and rings of random centres and radii.
        for (int k = 0; k < 5; ++k)
        {
            const float cx = static_cast<float>(random() % 40), cy = static_cast<float>(random() % 32);
            const float r = 2.0f + static_cast<float>(random() % 9);
            // Half of the shapes, on average, become rings. With -1 the test d > inner holds for
            // each pixel, since a distance is not negative, and the disc stays full.
            const float inner = (random() % 2) != 0 ? r * 0.5f : -1.0f;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 40; ++x)
                {
                    const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                    // Pixels are only set here, so a later shape can fill the hole of an earlier
                    // ring but cannot cut into it.
                    if (d < r && d > inner)
                        mask.pixels[static_cast<size_t>((y * 40 + x) * 4 + 3)] = 255;
                }
        }
        for (const Settings& s : settings)
        {
            SCOPED_TRACE(testing::Message() << "round " << round << " tolerance " << s.tolerance);
            const std::vector<OutlinePath> plain =
                Outline(mask, s.holes, s.extrude, s.tolerance, s.offset, SpriteOutlineGenerator::Search::Plain);
            const std::vector<OutlinePath> indexed =
                Outline(mask, s.holes, s.extrude, s.tolerance, s.offset, SpriteOutlineGenerator::Search::Indexed);
            // Fatal, because the loop below indexes both lists by the same number.
            ASSERT_EQ(plain.size(), indexed.size());
            for (size_t i = 0; i < plain.size(); ++i)
            {
                removed += plain[i].savedPoints.size() - plain[i].points.size();
                ASSERT_EQ(plain[i].points.size(), indexed[i].points.size()) << "path " << i;
                for (size_t j = 0; j < plain[i].points.size(); ++j)
                {
                    // Exact comparison is intended: both searches should keep the same points, so
                    // even the last bit has to agree.
                    EXPECT_EQ(plain[i].points[j].x, indexed[i].points[j].x);
                    EXPECT_EQ(plain[i].points[j].y, indexed[i].points[j].y);
                }
            }
        }
    }
    // Two searches that remove nothing would agree as well, so the comparison counts only if many
    // points were really removed.
    EXPECT_GT(removed, 500u) << "the masks exercise the simplifier";
}

TEST(SpriteOutlineGenerator, EmptyAndDegenerateBlocksGiveNothing)
{
    SpriteOutlineGenerator generator;
    generator.Generate(nullptr, 4, 4, 0, 1, 0, 0.0f, 0.0f);
    EXPECT_TRUE(generator.GetPaths().empty());
    Mask clear(5, 5);
    // Extrusion and offset have nothing to grow from when no pixel is solid, so the result stays
    // empty.
    generator.Generate(clear.pixels.data(), 5, 5, 0, 1, 1, 0.0f, 1.0f);
    EXPECT_TRUE(generator.GetPaths().empty());
    generator.Generate(clear.pixels.data(), 0, 5, 0, 1, 0, 0.0f, 0.0f);
    EXPECT_TRUE(generator.GetPaths().empty());
}
}
