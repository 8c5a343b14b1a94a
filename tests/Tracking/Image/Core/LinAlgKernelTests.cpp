/*
 * Compares two tables of float and byte kernels, a plain one and a vector one, by feeding both the
 * same input. The first test goes through the selector, which sets what linAlgKernels() returns
 * for the process, and puts mode 0 back at the end. The other tests fetch the two tables directly,
 * so they do not depend on the selected mode. Inputs come from fixed-seed generators or literal
 * values, so a failure repeats on the next run. Most outputs must match to the bit; where the
 * order of additions may differ, a tolerance is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Tracking/Image/Core/LinAlgKernels.h"

namespace
{
using namespace VRIX;

// The generator is passed by reference and moves on with each call, so the order of the calls
// decides the values: a new draw placed in the middle of a test changes the data of the checks
// after it.
std::vector<float> RandomFloats(std::mt19937& random, size_t n)
{
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    std::vector<float> out(n);
    for (float& v : out)
        v = value(random);
    return out;
}

TEST(KitLinAlgKernels, ModesSelectTheForms)
{
    // One mode to select, the return value expected, and whether the table in force must then hold
    // the vector form of dot.
    struct Case
    {
        int32_t mode;
        int32_t result;
        bool vector;
    };
    // The order of the rows matters. The mode ending in 4 selects the vector form and the next one
    // is refused with -1, so its false shows that a refused mode does not leave the earlier choice
    // in force.
    const Case cases[] = {
        {0, 0, false},
        {static_cast<int32_t>(0x80000001u), 0, true},
        {static_cast<int32_t>(0x80000002u), 0, false},
        {static_cast<int32_t>(0x80000004u), 0, true},
        {static_cast<int32_t>(0x80000008u), -1, false},
        {static_cast<int32_t>(0x80000040u), -1, false},
        {5, 0, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(selectLinAlgKernels(c.mode), c.result) << std::hex << c.mode;
        EXPECT_EQ(linAlgKernels().dot == vectorLinAlgKernels().dot, c.vector) << std::hex << c.mode;
        EXPECT_EQ(linAlgKernels().outer7, plainLinAlgKernels().outer7);
    }
    // The selection outlives the test, so it goes back to mode 0 for code that runs later in the
    // process.
    selectLinAlgKernels(0);
}

// The element-wise kernels agree bit for bit; dot and matVec round their own
// way, so they agree to rounding; matVec falls back to the plain form for
// column counts the vector form cannot take.
TEST(KitLinAlgKernels, VectorFormsAgreeWithThePlainOnes)
{
    const LinAlgKernelTable& plain = plainLinAlgKernels();
    const LinAlgKernelTable& vector = vectorLinAlgKernels();
    std::mt19937 random(7);
    // Length 0 must give an empty sum without reading the pointers, and 3 and 17 leave elements
    // over after groups of four.
    for (int32_t n : {0, 3, 4, 17, 4096})
    {
        const std::vector<float> a = RandomFloats(random, static_cast<size_t>(n));
        const std::vector<float> b = RandomFloats(random, static_cast<size_t>(n));
        EXPECT_NEAR(plain.dot(a.data(), b.data(), n), vector.dot(a.data(), b.data(), n), 1e-3f) << n;
    }
    // 16 and 64 are multiples of 16 and go to the vector form. 20 leaves 4 columns over, takes the
    // plain form, and so must match exactly in the check below.
    for (int32_t n : {16, 64, 20})
    {
        // The matrix has 9 rows of n columns, hence n * 9 values.
        const std::vector<float> m = RandomFloats(random, static_cast<size_t>(n * 9));
        const std::vector<float> x = RandomFloats(random, static_cast<size_t>(n));
        std::vector<float> y1(9, 5.0f);
        std::vector<float> y2(9, 5.0f);
        plain.matVec(m.data(), x.data(), 9, n, y1.data());
        vector.matVec(m.data(), x.data(), 9, n, y2.data());
        for (int i = 0; i < 9; ++i)
        {
            EXPECT_NEAR(y1[i], y2[i], 1e-4f) << n;
            if (n % 16 != 0)
            {
                EXPECT_EQ(y1[i], y2[i]);
            }
        }
    }

    // Lists of terms: 0, one and a thousand.
    for (int32_t count : {0, 1, 1000})
    {
        // Owns the storage that the pointer lists below refer to, so it has to live until the last
        // kernel call of this pass. Term i uses the entries 3i, 3i + 1 and 3i + 2.
        std::vector<std::vector<float>> terms;
        for (int32_t i = 0; i < 3 * count; ++i)
            terms.push_back(RandomFloats(random, 21));
        std::vector<const float*> as;
        std::vector<const float*> bs;
        std::vector<const float*> ms;
        for (int32_t i = 0; i < count; ++i)
        {
            as.push_back(terms[3 * i].data());
            bs.push_back(terms[3 * i + 1].data());
            ms.push_back(terms[3 * i + 2].data());
        }
        float o1[36];
        float o2[36];
        // Fills each float with the bytes 7F7F7F7F, a huge finite number. A kernel that added to
        // the old output instead of starting from zero would show it, and so would one that
        // returned early on an empty list.
        std::memset(o1, 0x7F, sizeof(o1));
        std::memset(o2, 0x7F, sizeof(o2));
        plain.outer6(as.data(), bs.data(), count, o1);
        vector.outer6(as.data(), bs.data(), count, o2);
        // Comparing bytes also tells -0 from +0, which a float comparison takes as equal.
        EXPECT_EQ(std::memcmp(o1, o2, sizeof(o1)), 0) << count;
        if (count == 0)
        {
            EXPECT_EQ(o1[35], 0.0f);
        }
        std::vector<std::vector<float>> c1(static_cast<size_t>(count), std::vector<float>(18, -1.0f));
        std::vector<std::vector<float>> c2 = c1;
        std::vector<float*> p1;
        std::vector<float*> p2;
        for (int32_t i = 0; i < count; ++i)
        {
            // The kernel writes through one output pointer per term, each to 18 floats for a 6 x 3
            // result.
            p1.push_back(c1[i].data());
            p2.push_back(c2[i].data());
        }
        plain.times6x3(as.data(), ms.data(), count, p1.data());
        vector.times6x3(as.data(), ms.data(), count, p2.data());
        EXPECT_EQ(c1, c2) << count;
        // The comparison of the vectors above goes by value and accepts -0 for +0; this one does
        // not.
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(std::memcmp(c1[i].data(), c2[i].data(), 18 * sizeof(float)), 0) << i;
        if (count == 1)
        {
            const float* A = as[0];
            const float* M = ms[0];
            // Fixes the row-major layout: entry 17 is row 5, column 2, so row 5 of A (15, 16, 17)
            // meets column 2 of M (2, 5, 8). Without it, two forms that shared a wrong layout
            // would still agree.
            EXPECT_FLOAT_EQ(c1[0][17], A[15] * M[2] + A[16] * M[5] + A[17] * M[8]);
        }
    }

    // Products of -0 only: the plain form's leading 0 + makes every value +0.
    {
        // Each product is 1 * -0 = -0, and a sum of such terms stays -0 unless it starts from +0.
        const std::vector<float> A(18, 1.0f), M(9, -0.0f);
        std::vector<float> c1(18, 5.0f), c2(18, 5.0f);
        const float* pa = A.data();
        const float* pm = M.data();
        float* p1 = c1.data();
        float* p2 = c2.data();
        plain.times6x3(&pa, &pm, 1, &p1);
        vector.times6x3(&pa, &pm, 1, &p2);
        EXPECT_EQ(std::memcmp(c1.data(), c2.data(), 18 * sizeof(float)), 0);
        // The sign bit is read directly because -0 == 0 is true.
        EXPECT_FALSE(std::signbit(c2[17]));
    }

    // Threshold masks on random bytes with zeros, both polarities, tails of
    // every length.
    for (int32_t width : {5, 8, 21})
        for (int32_t invert : {0, 1})
        {
            std::vector<uint8_t> image(static_cast<size_t>(width * 3));
            for (uint8_t& v : image)
                v = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
            std::vector<uint8_t> m1(image.size());
            // The mask starts with random old contents of 0 or 255, because the kernel's return
            // value depends on them: a pass over a finished mask gives 0.
            for (uint8_t& v : m1)
                v = static_cast<uint8_t>(random() % 2 * 255);
            // Copied before the plain kernel overwrites m1, so that both forms start from the same
            // mask.
            std::vector<uint8_t> m2 = m1;
            uint32_t s1[4];
            uint32_t s2[4];
            const int32_t r1 =
                plain.thresholdMask(image.data(), width, 3, width, invert, 100, m1.data(), &s1[0], &s1[1], &s1[2], &s1[3]);
            const int32_t r2 = vector.thresholdMask(image.data(), width, 3, width, invert, 100, m2.data(), &s2[0],
                                                    &s2[1], &s2[2], &s2[3]);
            EXPECT_EQ(r1, r2);
            EXPECT_EQ(m1, m2);
            EXPECT_EQ(std::memcmp(s1, s2, sizeof(s1)), 0);
            uint32_t zeros = 0;
            for (uint8_t v : image)
                zeros += v == 0;
            EXPECT_EQ(s1[1] + s1[3] + zeros, image.size());  // zero pixels never counted
            // A second pass over its own output changes nothing.
            EXPECT_EQ(plain.thresholdMask(image.data(), width, 3, width, invert, 100, m1.data(), &s1[0], &s1[1], &s1[2],
                                          &s1[3]),
                      0);
        }
}

TEST(KitLinAlgKernels, EnergyBytesAndDampedInverses)
{
    for (const LinAlgKernelTable* table : {&plainLinAlgKernels(), &vectorLinAlgKernels()})
    {
        const int16_t gx[6] = {0, 3, -300, 32767, -32768, 1};
        const int16_t gy[6] = {0, 4, 400, 32767, -32768, 0};
        uint32_t energy[6];
        uint8_t out[6];
        table->gradientEnergyBytes(gx, gy, 3, 2, energy, out);
        // The energy is half the sum of squares, truncated: (9 + 16) / 2 = 12.
        EXPECT_EQ(energy[1], 12u);
        // Both squares are 2^30, so their sum is 2^31, one more than a signed 32-bit value holds;
        // half of it is 2^30.
        EXPECT_EQ(energy[4], 1073741824u);  // no 32-bit overflow in the square sum
        EXPECT_EQ(out[4], 255);
        EXPECT_EQ(out[0], 0);
        EXPECT_LE(out[3], 255);
        const int16_t none[4] = {};
        uint8_t zeros[4] = {9, 9, 9, 9};
        table->gradientEnergyBytes(none, none, 2, 2, energy, zeros);
        // With no gradient at all there is no largest energy to scale by, and the 9s must still be
        // replaced by 0.
        EXPECT_EQ(zeros[0] | zeros[1] | zeros[2] | zeros[3], 0);

        // Two good blocks, then a singular one: 0, the first two written.
        const float in[3][9] = {{2, 0, 0, 0, 4, 0, 0, 0, 8}, {1, 2, 0, 0, 1, 3, 4, 0, 1}, {1, 2, 3, 2, 4, 6, 1, 1, 1}};
        float inverse[3][9];
        // Cleared first so that the check on inverse[2] can tell that the singular block, whose
        // second row is twice its first, was left unwritten.
        std::memset(inverse, 0, sizeof(inverse));
        EXPECT_EQ(table->invert3x3Damped(&in[0][0], 9, 3, 9, &inverse[0][0], 0.0f), 0);
        EXPECT_FLOAT_EQ(inverse[0][0], 0.5f);
        EXPECT_FLOAT_EQ(inverse[0][8], 0.125f);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
            {
                // Multiplies the block by its inverse, which should give the identity to within
                // rounding.
                float product = 0;
                for (int k = 0; k < 3; ++k)
                    product += in[1][r * 3 + k] * inverse[1][k * 3 + c];
                EXPECT_NEAR(product, r == c ? 1.0f : 0.0f, 1e-5f) << r << c;
            }
        EXPECT_EQ(inverse[2][0], 0.0f);
        // Damping makes the singular block invertible.
        EXPECT_EQ(table->invert3x3Damped(&in[2][0], 9, 1, 9, &inverse[2][0], 1.0f), 1);
    }
}
}
