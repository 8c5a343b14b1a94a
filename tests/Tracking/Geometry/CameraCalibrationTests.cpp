// Camera calibration: model selection, derived values, the two lookup
// tables, the mappings of every model and copies; the rotation routine.
#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"

namespace VRIX
{
namespace
{
CameraCalibration Calibrated(std::initializer_list<float> coefficients)
{
    float c[8] = {};
    int i = 0;
    for (float value : coefficients)
        c[i++] = value;
    CameraCalibration calibration;
    calibration.setParameters(Vec2{640, 480}, Vec2{500, 510}, Vec2{320, 240}, c);
    return calibration;
}

TEST(CameraCalibration, ModelFollowsTheNonZeroCoefficients)
{
    struct Case
    {
        std::initializer_list<float> coefficients;
        int32_t model;
    };
    // k1, k2, p1, p2, k3, k4, k5, k6
    const Case cases[] = {
        {{0.3f}, kDistortionFieldOfView},  // a lone first coefficient is w
        {{0.3f, 0.1f}, kDistortionRadial2},
        {{0.3f, 0.1f, 0.01f}, kDistortionRadial2Tangential},
        {{0, 0, 0.01f, 0.02f}, kDistortionNone},  // tangential alone: ignored
        {{0.3f, 0, 0.01f}, kDistortionFieldOfView},
        {{0.1f, 0, 0, 0, 0.01f}, kDistortionRadial3},
        {{0.1f, 0, 0, 0.02f, 0.01f}, kDistortionRadial3Tangential},
        {{0.1f, 0, 0, 0, 0, 0.05f}, kDistortionRational},
        {{0, 0, 0.01f, 0, 0, 0, 0, 0.05f}, kDistortionRationalTangential},
        {{}, kDistortionNone},
    };
    for (const Case& c : cases)
    {
        const CameraCalibration calibration = Calibrated(c.coefficients);
        EXPECT_EQ(calibration.model, c.model);
        EXPECT_TRUE(calibration.valid);
        EXPECT_EQ(calibration.distortTable.size(), c.model == kDistortionFieldOfView ? 2048u : 0u);
        EXPECT_EQ(calibration.undistortTableBuilt(), c.model != kDistortionNone);
    }
}

TEST(CameraCalibration, IterationSettingsAndTableStorage)
{
    CameraCalibration calibration;
    EXPECT_EQ(calibration.maxIterations, 5u);
    EXPECT_FLOAT_EQ(calibration.convergenceLow, 0.9995f);
    EXPECT_FLOAT_EQ(calibration.convergenceHigh, 1.0005f);
    EXPECT_FALSE(calibration.valid);
    EXPECT_FALSE(calibration.undistortTableBuilt());

    const float fov[8] = {0.3f};
    calibration.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, fov);
    EXPECT_EQ(calibration.maxIterations, 5u);  // model 1 does not iterate
    EXPECT_TRUE(calibration.distortTableBuilt());

    // Switching away from model 1 keeps the table's storage with no entries.
    const float radial[8] = {0.3f, 0.1f};
    calibration.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, radial);
    EXPECT_EQ(calibration.distortTable.size(), 0u);
    EXPECT_EQ(calibration.distortTable.capacity(), 2048u);
    EXPECT_EQ(calibration.maxIterations, 15u);
    EXPECT_EQ(calibration.secondaryIterations, 4u);
    EXPECT_FLOAT_EQ(calibration.convergenceLow, 0.99995f);
    EXPECT_FLOAT_EQ(calibration.convergenceHigh, 1.00005f);
    EXPECT_EQ(calibration.iterationMethod, 0);
}

TEST(CameraCalibration, DerivedValues)
{
    const CameraCalibration calibration = Calibrated({});
    EXPECT_FLOAT_EQ(calibration.invWidth, 1.0f / 640);
    EXPECT_FLOAT_EQ(calibration.invFocalY, 1.0f / 510);
    const float k[9] = {500, 0, 320, 0, 510, 240, 0, 0, 1};
    const float inverse[9] = {1 / 500.0f, 0, -320 / 500.0f, 0, 1 / 510.0f, -240 / 510.0f, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_FLOAT_EQ(calibration.intrinsic[i], k[i]) << i;
        EXPECT_NEAR(calibration.inverseIntrinsic[i], inverse[i], 1e-7) << i;
    }
    EXPECT_NEAR(calibration.fovX, 2 * std::atan(320.0 / 500.0), 1e-6);
    EXPECT_NEAR(calibration.fovY, 2 * std::atan(240.0 / 510.0), 1e-6);

    // A zero focal length gives infinite reciprocals and an identity inverse.
    CameraCalibration flat;
    const float none[8] = {};
    flat.setParameters(Vec2{640, 480}, Vec2{0, 500}, Vec2{320, 240}, none);
    EXPECT_TRUE(std::isinf(flat.invFocalX));
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(flat.inverseIntrinsic[i], identity[i]) << i;
}

TEST(CameraCalibration, ForwardFormulas)
{
    const CameraCalibration radial = Calibrated({0.1f, 0.01f});
    const Vec2 d = radial.distort(Vec2{0.5f, 0});
    EXPECT_FLOAT_EQ(d.x, 0.5f * (1 + 0.025f + 0.000625f));
    EXPECT_EQ(d.y, 0.0f);

    // The model word decides, whatever coefficients are set.
    CameraCalibration tangential;
    tangential.distortion[2] = 0.01f;
    tangential.model = kDistortionRadial2Tangential;
    const Vec2 t = tangential.distort(Vec2{0.2f, 0.3f});
    EXPECT_FLOAT_EQ(t.x, 0.2f + 2 * 0.01f * 0.06f);
    EXPECT_FLOAT_EQ(t.y, 0.3f + 0.01f * (0.13f + 0.18f));

    for (int32_t model : {0, 9, -1})
    {
        CameraCalibration other = Calibrated({0.1f, 0.01f});
        other.model = model;
        const Vec2 same = other.distort(Vec2{0.25f, -0.5f});
        const Vec2 back = other.undistort(Vec2{0.25f, -0.5f});
        EXPECT_EQ(same.x, 0.25f);
        EXPECT_EQ(same.y, -0.5f);
        EXPECT_EQ(back.x, 0.25f);
        EXPECT_EQ(back.y, -0.5f);
    }
}

// A calibration of each lens model 1 to 7.
const std::initializer_list<float> kEveryModel[] = {
    {0.6f},
    {-0.2f, 0.05f},
    {-0.2f, 0.05f, 0.002f, -0.001f},
    {-0.2f, 0.05f, 0, 0, 0.01f},
    {-0.2f, 0.05f, 0.002f, -0.001f, 0.01f},
    {-0.2f, 0.05f, 0, 0, 0.01f, 0.05f, 0.01f, 0.002f},
    {-0.2f, 0.05f, 0.002f, -0.001f, 0.01f, 0.05f, 0.01f, 0.002f},
};

// Every model: undistort inverts distort over the image, with and without
// the tables, and the centre maps to itself.
TEST(CameraCalibration, RoundTripsInEveryModel)
{
    for (const auto& coefficients : kEveryModel)
    {
        const CameraCalibration withTables = Calibrated(coefficients);
        CameraCalibration direct = withTables;
        direct.undistortTable[0] = -1.0f;
        if (!direct.distortTable.empty())
            direct.distortTable[0] = -1.0f;
        const CameraCalibration* records[] = {&withTables, &direct};
        for (const CameraCalibration* c : records)
        {
            const Vec2 centre = c->undistort(Vec2{0, 0});
            const Vec2 centreOut = c->distort(Vec2{0, 0});
            EXPECT_EQ(centre.x, 0.0f);
            EXPECT_EQ(centre.y, 0.0f);
            EXPECT_EQ(centreOut.x, 0.0f);
            EXPECT_EQ(centreOut.y, 0.0f);
            for (float x = -0.7f; x <= 0.7f; x += 0.175f)
            {
                for (float y = -0.5f; y <= 0.5f; y += 0.125f)
                {
                    const Vec2 p{x, y};
                    const Vec2 back = c->undistort(c->distort(p));
                    EXPECT_NEAR(back.x, x, 2e-4) << "model " << c->model << " at " << x << ", " << y;
                    EXPECT_NEAR(back.y, y, 2e-4) << "model " << c->model << " at " << x << ", " << y;
                }
            }
        }
    }
}

// A point and its neighbour one pixel away undistorted as a pair: the first
// exactly as alone; in the iterated models the second from the first's
// correction in a few steps, within a hundredth of a pixel (at f = 500)
// of its own undistortion; with no steps the radial
// model scales the second by the first's factor; model 1 undistorts both
// alone, a model outside 1 to 7 copies both.
TEST(CameraCalibration, PairedUndistortionStartsTheNeighbourFromTheFirst)
{
    for (const auto& coefficients : kEveryModel)
    {
        const CameraCalibration c = Calibrated(coefficients);
        for (const Vec2 first : {Vec2{0.4f, -0.3f}, Vec2{-0.65f, 0.45f}, Vec2{0.05f, 0.02f}})
        {
            const Vec2 second{first.x + 1.0f / 500.0f, first.y};
            Vec2 a, b;
            c.undistortPair(first, a, second, b);
            const Vec2 alone = c.undistort(first), secondAlone = c.undistort(second);
            EXPECT_EQ(a.x, alone.x) << "model " << c.model;
            EXPECT_EQ(a.y, alone.y) << "model " << c.model;
            if (c.model == kDistortionFieldOfView)
            {
                EXPECT_EQ(b.x, secondAlone.x);
                EXPECT_EQ(b.y, secondAlone.y);
            }
            EXPECT_NEAR(b.x, secondAlone.x, 2e-5f) << "model " << c.model;  // 0.01 pixel
            EXPECT_NEAR(b.y, secondAlone.y, 2e-5f) << "model " << c.model;
        }
    }
    CameraCalibration radial = Calibrated({-0.2f, 0.05f});
    radial.secondaryIterations = 0;
    const Vec2 first{0.5f, 0.25f}, second{0.502f, 0.25f};
    Vec2 a, b;
    radial.undistortPair(first, a, second, b);
    const float factor = a.x / first.x;
    EXPECT_FLOAT_EQ(a.y, first.y * factor);
    EXPECT_EQ(b.x, second.x * factor);
    EXPECT_EQ(b.y, second.y * factor);
    // A step from there moves it towards the neighbour's own answer.
    EXPECT_GT(std::fabs(b.x - radial.undistort(second).x), 1e-6f);

    CameraCalibration other = Calibrated({-0.2f, 0.05f});
    for (int32_t model : {0, 8, -1})
    {
        other.model = model;
        other.undistortPair(first, a, second, b);
        EXPECT_EQ(a.x, first.x);
        EXPECT_EQ(a.y, first.y);
        EXPECT_EQ(b.x, second.x);
        EXPECT_EQ(b.y, second.y);
    }
}

TEST(CameraCalibration, FieldOfViewTableRange)
{
    const CameraCalibration withTables = Calibrated({0.6f});
    CameraCalibration direct = withTables;
    direct.undistortTable[0] = -1.0f;
    direct.distortTable[0] = -1.0f;

    // From 2047/1024 on both directions use the formula exactly.
    for (float r : {2047.0f / 1024, 2.5f})
    {
        EXPECT_EQ(withTables.distort(Vec2{r, 0}).x, direct.distort(Vec2{r, 0}).x) << r;
        EXPECT_EQ(withTables.undistort(Vec2{r, 0}).x, direct.undistort(Vec2{r, 0}).x) << r;
    }
    // Below, the table interpolates between its entries.
    const float r = 100.5f / 1024;
    const float ratio = withTables.distortTable[100] + 0.5f * (withTables.distortTable[101] - withTables.distortTable[100]);
    EXPECT_FLOAT_EQ(withTables.distort(Vec2{r, 0}).x, r * ratio);
    // On an entry: that entry's ratio.
    EXPECT_FLOAT_EQ(withTables.distort(Vec2{0, 1.0f / 1024}).y, withTables.distortTable[1] / 1024);
    // Below the first entry: between entry 0 (0) and entry 1.
    const float small = 0.25f / 1024;
    EXPECT_FLOAT_EQ(withTables.distort(Vec2{small, 0}).x, small * 0.25f * withTables.distortTable[1]);
}

TEST(CameraCalibration, CopiesDuplicateTheTable)
{
    const CameraCalibration source = Calibrated({0.4f});
    CameraCalibration copy = Calibrated({0.3f, 0.1f});
    copy.distortTable.reserve(4096);
    copy.assign(source);
    EXPECT_EQ(copy.model, kDistortionFieldOfView);
    EXPECT_EQ(copy.distortTable.size(), 2048u);
    EXPECT_EQ(copy.distortTable.capacity(), 2048u);
    EXPECT_NE(copy.distortTable.data(), source.distortTable.data());
    EXPECT_EQ(copy.distortTable[700], source.distortTable[700]);
    EXPECT_EQ(copy.undistortTable[700], source.undistortTable[700]);

    copy.assign(Calibrated({0.3f, 0.1f}));
    EXPECT_EQ(copy.distortTable.capacity(), 0u);
}

// Where each rotation puts an image pixel (u, v) seen at depth z, in
// normalised device coordinates; depth maps near to -1 and far to +1.
TEST(CameraCalibration, ProjectionForEachRotation)
{
    const CameraCalibration c = Calibrated({});
    const float w = 640, h = 480;
    struct Case
    {
        int32_t rotation;
        float (*x)(float u, float v);
        float (*y)(float u, float v);
    };
    const Case cases[] = {
        {0, [](float u, float) { return 2 * u / 640 - 1; }, [](float, float v) { return 1 - 2 * (v + 1) / 480; }},
        {45, [](float u, float) { return 2 * u / 640 - 1; }, [](float, float v) { return 1 - 2 * (v + 1) / 480; }},
        {90, [](float, float v) { return 1 - 2 * v / 480; }, [](float u, float) { return 1 - 2 * (u + 1) / 640; }},
        {180, [](float u, float) { return 1 - 2 * u / 640; }, [](float, float v) { return 2 * (v - 1) / 480 - 1; }},
        {270, [](float, float v) { return 2 * v / 480 - 1; }, [](float u, float) { return 2 * (u - 1) / 640 - 1; }},
    };
    const float pixels[][2] = {{0, 0}, {w, h}, {100, 300}, {320, 240}};
    for (const Case& k : cases)
    {
        const ProjectionMatrix p = CameraCalibration::getProjectionMatrix(c, 0.5f, 20.0f, k.rotation);
        for (const auto& pixel : pixels)
        {
            const float z = 2.0f;
            const float point[4] = {(pixel[0] - c.principalX) / c.focalX * z, (pixel[1] - c.principalY) / c.focalY * z,
                                    z, 1};
            float out[4] = {};
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col)
                    out[row] += p.m[4 * row + col] * point[col];
            EXPECT_FLOAT_EQ(out[3], z) << k.rotation;
            EXPECT_NEAR(out[0] / z, k.x(pixel[0], pixel[1]), 1e-5) << k.rotation << " at " << pixel[0] << ", " << pixel[1];
            EXPECT_NEAR(out[1] / z, k.y(pixel[0], pixel[1]), 1e-5) << k.rotation << " at " << pixel[0] << ", " << pixel[1];
        }
        for (float depth : {0.5f, 20.0f})
            EXPECT_NEAR((p.m[10] * depth + p.m[11]) / depth, depth == 0.5f ? -1.0f : 1.0f, 1e-5) << k.rotation;
    }
    // A half turn changes the sign of the first two diagonal terms.
    const ProjectionMatrix upright = CameraCalibration::getProjectionMatrix(c, 0.5f, 20.0f, 0);
    const ProjectionMatrix turned = CameraCalibration::getProjectionMatrix(c, 0.5f, 20.0f, 180);
    EXPECT_EQ(turned.m[0], -upright.m[0]);
    EXPECT_EQ(turned.m[5], -upright.m[5]);
}

TEST(PoseMath, RotationToAxisAngle)
{
    struct Case
    {
        float axis[3];
        float angle;
    };
    const Case cases[] = {
        {{0, 0, 1}, 0.01f},  {{1, 0, 0}, 0.5f},   {{0.6f, 0.8f, 0}, 1.2f},
        {{0, 1, 0}, 2.0f},   {{0.48f, 0.6f, 0.64f}, 2.9f}, {{0, 0.6f, 0.8f}, 3.1f}, {{0, 0, 1}, 3.14159265f},
    };
    for (const Case& c : cases)
    {
        // Rodrigues' formula.
        const float* a = c.axis;
        const float s = std::sin(c.angle), k = 1 - std::cos(c.angle), co = std::cos(c.angle);
        const float r[9] = {co + a[0] * a[0] * k,        a[0] * a[1] * k - a[2] * s, a[0] * a[2] * k + a[1] * s,
                            a[1] * a[0] * k + a[2] * s, co + a[1] * a[1] * k,        a[1] * a[2] * k - a[0] * s,
                            a[2] * a[0] * k - a[1] * s, a[2] * a[1] * k + a[0] * s, co + a[2] * a[2] * k};
        float axis[3], angle;
        RotationToAxisAngle(r, axis, angle);
        EXPECT_NEAR(angle, c.angle, 2e-3) << c.angle;
        // At pi both signs of the axis are the same rotation.
        const float sign = c.angle > 3.14f && axis[2] * a[2] < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(sign * axis[i], a[i], 2e-3) << c.angle << " component " << i;
    }
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float axis[3], angle;
    RotationToAxisAngle(identity, axis, angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis[0], 0.0f);  // a zero axis stays zero
    EXPECT_EQ(axis[1], 0.0f);
    EXPECT_EQ(axis[2], 0.0f);

    // 170 degrees about x: the near-pi branch takes the axis from the
    // diagonal, where the skew part alone (sin 10 degrees) is poorly
    // conditioned; about -y the sign comes from the skew part.
    const float c170 = std::cos(170.0f * 3.14159265f / 180.0f), s170 = std::sin(170.0f * 3.14159265f / 180.0f);
    const float aboutX[9] = {1, 0, 0, 0, c170, -s170, 0, s170, c170};
    RotationToAxisAngle(aboutX, axis, angle);
    EXPECT_NEAR(angle, 170.0f * 3.14159265f / 180.0f, 1e-5);
    EXPECT_NEAR(axis[0], 1.0f, 1e-6);
    EXPECT_NEAR(axis[1], 0.0f, 1e-6);
    EXPECT_NEAR(axis[2], 0.0f, 1e-6);
    const float aboutMinusY[9] = {c170, 0, -s170, 0, 1, 0, s170, 0, c170};
    RotationToAxisAngle(aboutMinusY, axis, angle);
    EXPECT_NEAR(axis[1], -1.0f, 1e-6);
}

TEST(PoseMath, SE3ExpInvertsTheLogarithm)
{
    // Rotation vectors through each branch (none, the series, the closed
    // form, near pi); the rotation comes back as the same axis and angle and
    // the translation as v + B w x v + C w x (w x v).
    const float rotations[][3] = {{0, 0, 0}, {0.004f, -0.003f, 0.002f}, {0.3f, -0.2f, 0.5f}, {0, 2.9f, 0.5f}};
    const float v[3] = {0.4f, -1.2f, 2.0f};
    for (const auto& w : rotations)
    {
        float pose[12];
        SE3Exp(v, w, pose);
        // Orthonormal rows.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                const float dot = pose[3 * i] * pose[3 * j] + pose[3 * i + 1] * pose[3 * j + 1] +
                                  pose[3 * i + 2] * pose[3 * j + 2];
                EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-5) << w[0] << " " << i << j;
            }
        float axis[3], angle;
        RotationToAxisAngle(pose, axis, angle);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(axis[i] * angle, w[i], 2e-4) << w[0] << " component " << i;
        // The translation against a plain double evaluation.
        const double t = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
        const double b = t > 0 ? (1 - std::cos(t)) / (t * t) : 0.5;
        const double c = t > 0 ? (1 - std::sin(t) / t) / (t * t) : 0.0;
        const double wv[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
        const double wwv[3] = {w[1] * wv[2] - w[2] * wv[1], w[2] * wv[0] - w[0] * wv[2], w[0] * wv[1] - w[1] * wv[0]};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(pose[9 + i], v[i] + b * wv[i] + c * wwv[i], 1e-4) << w[0] << " component " << i;
    }
}

TEST(PoseMath, RotationToAxisAngleD)
{
    // Each branch: below 45 degrees, between, above 135 (each diagonal case).
    struct Case
    {
        double axis[3];
        double angle;
    };
    const Case cases[] = {
        {{0, 0, 1}, 1e-4}, {{0.6, 0.8, 0}, 0.3}, {{0, 1, 0}, 1.5}, {{0.48, 0.6, 0.64}, 2.9},
        {{0.8, 0.6, 0}, 3.0}, {{0, 0.8, 0.6}, 3.0}, {{0.6, 0, 0.8}, 3.1},
    };
    for (const Case& c : cases)
    {
        const double* a = c.axis;
        const double s = std::sin(c.angle), k = 1 - std::cos(c.angle), co = std::cos(c.angle);
        const double r[9] = {co + a[0] * a[0] * k,        a[0] * a[1] * k - a[2] * s, a[0] * a[2] * k + a[1] * s,
                             a[1] * a[0] * k + a[2] * s, co + a[1] * a[1] * k,        a[1] * a[2] * k - a[0] * s,
                             a[2] * a[0] * k - a[1] * s, a[2] * a[1] * k + a[0] * s, co + a[2] * a[2] * k};
        double axis[3], angle;
        RotationToAxisAngleD(r, axis, angle);
        // Near pi the angle comes from pi in single precision, widened.
        EXPECT_NEAR(angle, c.angle, c.angle > 2.4 ? 1e-6 : 1e-12) << c.angle;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(axis[i], a[i], 1e-6) << c.angle << " component " << i;
    }
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double axis[3], angle;
    RotationToAxisAngleD(identity, axis, angle);
    EXPECT_EQ(0.0, angle);
    EXPECT_EQ(0.0, axis[0]);  // a zero axis stays zero

    // A half turn about x: pi exactly as the single-precision constant gives
    // it, the axis from the diagonal.
    const double halfTurn[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    RotationToAxisAngleD(halfTurn, axis, angle);
    EXPECT_EQ(3.1415927410125732, angle);
    EXPECT_EQ(1.0, axis[0]);
    EXPECT_EQ(0.0, axis[1]);
    EXPECT_EQ(0.0, axis[2]);
}
}
}
