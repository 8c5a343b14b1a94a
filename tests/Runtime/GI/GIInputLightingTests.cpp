// What the kit is told: light records (kinds, ends of the conversion, spot
// angles, the shared falloff table), environment faces from byte and float
// images, the trilight and flat environments, and one renderer's emission
// written through the albedo workspace.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GI/GIInputLighting.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"
#include "tests/support/GIDataWriter.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace gi_input_lighting_tests
{
class GIInputLightingTest : public SceneTest
{
protected:
    void TearDown() override
    {
        // The render settings are global: without the reset, the ambient mode and colours set by
        // one test would carry over into the next.
        GetRenderSettings().Reset();
        SceneTest::TearDown();
    }
};

TEST(GIFalloffTable, EndsOfTheCurveAndOneSharedTable)
{
    const float* table = GetGIFalloffTable();
    EXPECT_EQ(0.0f, table[0]);
    EXPECT_EQ(0.0f, table[1]);
    EXPECT_EQ(1.0f, table[15]);
    // That is 1 / 2.5625, about 0.39. The table climbs from 0 at its first entries to 1 at index
    // 15.
    EXPECT_FLOAT_EQ(1.0f / (1.0f + 25.0f * 0.0625f), table[8]) << "0.25 squared, below the knee";
    // The same address on each call, so light records can point at the table without owning it.
    EXPECT_EQ(table, GetGIFalloffTable());
}

TEST_F(GIInputLightingTest, LightRecordsByKind)
{
    struct Case
    {
        const char* name;
        int type;
        float bounce;
        bool converted;
        int kitType;
    } cases[] = {
        {"spot", kLightSpot, 1.0f, true, 0},     {"directional", kLightDirectional, 1.0f, true, 2},
        {"point", kLightPoint, 0.5f, true, 1},   {"area", kLightArea, 1.0f, false, -1},
        {"no bounce", kLightPoint, 0.0f, false, 1},
    };
    for (const Case& c : cases)
    {
        Light& light = MakeLight(c.name, c.type, Vector3f(1, 2, 3));
        light.SetColor(ColorRGBAf(1.0f, 0.5f, 0.04045f, 0.5f));
        light.SetIntensity(2.0f);
        light.SetBounceIntensity(c.bounce);
        light.SetSpotAngle(90.0f);
        Enlighten::InputLight record;
        // The return value decides, not the type: a point light without bounce is refused although
        // its record already says type 1. An area light leaves the type at -1.
        EXPECT_EQ(c.converted, ConvertLightToInputLight(light, record)) << c.name;
        EXPECT_EQ(c.kitType, record.type) << c.name;
        if (!c.converted)
        {
            EXPECT_EQ(nullptr, record.falloffTable) << c.name << ": only the type written";
            continue;
        }
        EXPECT_EQ(1.0f, record.position[1] / 2.0f) << c.name;
        EXPECT_EQ(1.0f, record.position[3]);
        // Intensity times bounce scales the colour before the gamma conversion. For the spot light
        // s is 2, so green is 2 x 0.5 = 1 and converts to 1. Converting 0.5 first and doubling it
        // would give about 0.43.
        const float s = 2.0f * c.bounce;
        EXPECT_FLOAT_EQ(GammaToLinearSpace(s), record.color[0]) << c.name << ": s^2.2 past 1";
        EXPECT_FLOAT_EQ(GammaToLinearSpace(s * 0.5f), record.color[1]) << c.name;
        EXPECT_FLOAT_EQ(s * 0.5f, record.color[3]) << c.name << ": alpha not converted";
        EXPECT_EQ(10.0f, record.range);
        EXPECT_EQ(GetGIFalloffTable(), record.falloffTable);
        if (c.type == kLightPoint)
        {
            EXPECT_EQ(0.0f, record.direction[2]) << "a point light has no direction";
            EXPECT_EQ(0.0f, record.spotAngle);
            EXPECT_EQ(0.0f, record.innerSpotAngle);
        }
        else
            EXPECT_FLOAT_EQ(1.0f, record.direction[2]) << c.name << ": forward of an unturned light";
        if (c.type == kLightSpot)
        {
            EXPECT_FLOAT_EQ(1.5707964f, record.spotAngle);
            // The factor applies to the tangent of the half angle: tan 45 degrees is 1, so the
            // inner cone is 2 atan(0.71875), about 71 degrees and not 0.71875 of 90.
            EXPECT_NEAR(2.0 * std::atan(0.71875), record.innerSpotAngle, 1e-6);
        }
    }
    // The ends of the conversion.
    EXPECT_EQ(1.0f, GammaToLinearSpace(1.0f));
    // The last value on the straight part of the curve, where the conversion is a plain division
    // by 12.92.
    EXPECT_FLOAT_EQ(0.04045f / 12.92f, GammaToLinearSpace(0.04045f));
}

TEST_F(GIInputLightingTest, EnvironmentFacesFromImages)
{
    // A 2 x 2 face of each accepted format, into face 1 of the buffer.
    std::vector<float> buffer(6 * 4 * 4, -1.0f);
    // Alpha comes first in each texel, so texel 0 is red 255, green 0, blue 51 with an alpha of 9.
    // The blue 255 at the very end belongs to texel 3.
    const uint8_t bytes[16] = {9, 255, 0, 51, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 255};
    WriteEnvironmentFace({buffer.data(), 1.0f}, ImageRef(2, 2, 8, kTexFormatARGB32, const_cast<uint8_t*>(bytes)), 1);
    EXPECT_EQ(-1.0f, buffer[15]) << "face 0 untouched";
    EXPECT_FLOAT_EQ(1.0f, buffer[16]);
    EXPECT_FLOAT_EQ(GammaToLinearSpace(51 * 0.003921569f), buffer[18]);
    EXPECT_EQ(1.0f, buffer[19]) << "alpha 1 whatever the image's";
    // Face 1 starts at float 16 and texel 3 is the second of row 1, so its blue lands at 30. A
    // vertical flip would put it at 22.
    EXPECT_FLOAT_EQ(1.0f, buffer[16 + 3 * 4 + 2]) << "row 1 is row 1 (no flip)";

    // A float face in a gamma project is converted; the intensity goes
    // through the conversion too.
    float floats[16] = {};
    for (int t = 0; t < 4; ++t)
    {
        floats[t * 4 + 1] = 0.5f;
        floats[t * 4 + 2] = 2.0f;
    }
    WriteEnvironmentFace({buffer.data(), 0.5f}, ImageRef(2, 2, 32, kTexFormatARGBFloat, floats), 2);
    // Colour and intensity are converted separately and then multiplied: 0.214 x 0.214 is about
    // 0.046. Converting the product 0.25 would give about 0.051.
    EXPECT_FLOAT_EQ(GammaToLinearSpace(0.5f) * GammaToLinearSpace(0.5f), buffer[32]);
    EXPECT_FLOAT_EQ(GammaToLinearSpace(2.0f) * GammaToLinearSpace(0.5f), buffer[33]);

    // Any other format is ignored.
    WriteEnvironmentFace({buffer.data(), 1.0f}, ImageRef(2, 2, 8, kTexFormatRGBA32, const_cast<uint8_t*>(bytes)), 3);
    // The first float of face 3 (3 x 16) still holds the fill value.
    EXPECT_EQ(-1.0f, buffer[48]);
}

TEST_F(GIInputLightingTest, TrilightAndFlatEnvironments)
{
    const int r = 2;
    std::vector<float> cube(size_t(6 * r * r * 4));
    // Without a target the capture reports failure.
    EXPECT_FALSE(CaptureEnvironmentCube(r, nullptr));
    // Trilight: equator on faces 0, 1, 4, 5, sky on 2, ground on 3, each
    // quantised to 8 bits first.
    GetRenderSettings().SetAmbient(kAmbientTrilight, ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 1),
                                   ColorRGBAf(0, 0, 0.5f, 1), 1.0f);
    ASSERT_TRUE(CaptureEnvironmentCube(r, cube.data()));
    const auto texel = [&](int face, int c) { return cube[size_t(face * r * r * 4 + c)]; };
    EXPECT_EQ(1.0f, texel(2, 0));
    EXPECT_EQ(1.0f, texel(0, 1));
    EXPECT_EQ(1.0f, texel(5, 1));
    // 0.5 x 255 is 127.5, rounded up to 128, so the value converted is about 0.502.
    EXPECT_FLOAT_EQ(GammaToLinearSpace(128 * 0.003921569f), texel(3, 2)) << "0.5 became 128/255";
    // Flat (mode 3, and a skybox mode without a material): the scaled sky
    // colour in linear space, its alpha kept.
    for (int mode : {int(kAmbientFlat), int(kAmbientSkybox), 2})
    {
        GetRenderSettings().SetAmbient(mode, ColorRGBAf(1.0f, 0.04045f, 0.5f, 0.25f), ColorRGBAf(0, 0, 0, 1),
                                       ColorRGBAf(0, 0, 0, 1), 1.0f);
        ASSERT_TRUE(CaptureEnvironmentCube(r, cube.data())) << mode;
        // Red of the last texel of the last face, which shows that the cube is filled to its end.
        EXPECT_EQ(1.0f, cube[cube.size() - 4]) << mode;
        EXPECT_FLOAT_EQ(0.04045f / 12.92f, cube[1]) << mode;
        EXPECT_FLOAT_EQ(0.25f, cube[3]) << mode;
    }
}

TEST_F(GIInputLightingTest, ARenderersEmissionThroughTheAlbedoWorkspace)
{
    const std::string folder = TestPath("gi_emission");
    std::filesystem::remove_all(folder);
    const Hash128 system(0x5, 0x5), renderer(0x77, 0x1);
    GISystemFiles files;
    files.albedoWidth = 2;
    files.albedoHeight = 2;
    // The renderer owns two texels starting at texel 1. Texels 0 and 3 must therefore stay zero,
    // which the checks on their blue bytes confirm.
    files.materials = {{renderer, 1, 2}};
    ASSERT_TRUE(WriteGISystem(folder, system, files));
    RadiosityDataRepository repository;
    ASSERT_TRUE(repository.LoadSystemCore(folder, system));
    RadiosityData* data = repository.FindSystem(system);
    // The core alone is not enough: the texels of a renderer are found through the albedo
    // workspace.
    EXPECT_FALSE(UpdateMaterialEmission(renderer, data, ColorRGBAf(1, 1, 1, 1))) << "no albedo workspace yet";
    ASSERT_TRUE(repository.LoadAlbedoWorkspace(folder, system));
    // 0.5 gamma is about 0.214 linear: over the scale 97, a byte of 1.
    ASSERT_TRUE(UpdateMaterialEmission(renderer, data, ColorRGBAf(0.5f, 0, 1.0f, 97.0f)));
    const uint8_t* emissive = data->GetEmissiveBuffer();
    EXPECT_EQ(0, emissive[2]) << "texel 0 is another's";
    EXPECT_EQ(1, emissive[4]);
    EXPECT_EQ(3, emissive[4 + 2]) << "1.0 / 97";
    // Alpha skips the gamma conversion but is still divided by the scale: 97 / 97 is 1, stored as
    // 255.
    EXPECT_EQ(255, emissive[8 + 3]);
    EXPECT_EQ(0, emissive[12 + 2]);
    EXPECT_FALSE(UpdateMaterialEmission(renderer, nullptr, ColorRGBAf(1, 1, 1, 1)));
    repository.ClearAll();
    std::filesystem::remove_all(folder);
}
}
