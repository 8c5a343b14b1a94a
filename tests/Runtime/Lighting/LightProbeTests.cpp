// Light probes over the hand-made cube of tests/support: the walk and its
// weights inside and outside the probes (tetrahedra and the cubic and
// quadratic hull cells), the coefficients with realtime data and the colour
// space, the probe-set lookups, faulty stored cells, the stored form and the
// renderer queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/LightProbeFixtures.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SceneFixtures.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

// Named: the program builds its sources in one unity batch.
namespace light_probe_tests
{
// Coefficient 0 of probe i is i + 1 = 1 + x + 2y + 4z: interpolation of a
// linear function gives it back exactly inside the probes.
float Linear(const Vector3f& p)
{
    return 1.0f + p.x + 2.0f * p.y + 4.0f * p.z;
}

class LightProbeTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        fixture = MakeCubeProbes();
        owned.emplace();
        probes = owned->object;
        probes->SetData(fixture.data, fixture.baked);
    }
    // The scene's objects go with the scene.
    void TearDown() override
    {
        owned.reset();
        SceneTest::TearDown();
    }
    // Interpolated coefficient 0 of red, with the cell, weights and parameter.
    float At(const Vector3f& p, int& hint, float weights[4], float& t)
    {
        SphericalHarmonicsL2 sh;
        probes->GetInterpolatedLightProbe(p, hint, weights, t, sh, 1.0f);
        return sh.GetCoefficient(0, 0);
    }
    const Tetrahedron& Cell(int index) { return fixture.data.m_Tetrahedralization.m_Tetrahedra[size_t(index)]; }
    LightProbeFixture fixture;
    std::optional<ScopedObject<LightProbes>> owned;
    LightProbes* probes = nullptr;
};

// The linear blend in gamma space is converted once, as a whole.
SphericalHarmonicsL2 Converted(float value)
{
    SphericalHarmonicsL2 sh;
    for (int c = 0; c < 3; ++c)
        sh.GetCoefficient(c, 0) = value;
    sh.ConvertToGammaSpace();
    return sh;
}

// Linear colour space needs a device that reads and writes sRGB.
class LinearSpace
{
public:
    LinearSpace() : m_Previous(GetManagerFromContext(0)), m_PreviousDevice(GetGfxDevicePtr()), m_Caps(GetGraphicsCaps())
    {
        m_Player->m_ActiveColorSpace = 1;
        SetManagerInContext(0, m_Player.object);
        SetGfxDevice(&m_Device);
        GetGraphicsCaps().hasSRGBReadWrite = true;
    }
    ~LinearSpace()
    {
        GetGraphicsCaps() = m_Caps;
        SetGfxDevice(m_PreviousDevice);
        SetManagerInContext(0, m_Previous);
    }

private:
    Object* m_Previous;
    GfxDevice* m_PreviousDevice;
    GraphicsCaps m_Caps;
    RecordingGfxDevice m_Device;
    ScopedObject<PlayerSettings> m_Player;
};

TEST_F(LightProbeTest, InsideTheProbesTheWalkFindsTheTetrahedronAndBlendsLinearly)
{
    LinearSpace linear;
    struct Case
    {
        const char* what;
        Vector3f p;
        int hint;
    } cases[] = {
        {"the middle tetrahedron", Vector3f(0.5f, 0.5f, 0.5f), 0},
        {"a corner tetrahedron, walked to from the middle", Vector3f(0.9f, 0.1f, 0.1f), 0},
        {"from a far cell", Vector3f(0.1f, 0.9f, 0.1f), 15},
        {"a hint past the cells starts at cell 0", Vector3f(0.2f, 0.3f, 0.8f), 400},
        {"on the face the middle shares with corner 7's", Vector3f(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f), 4},
        {"a probe itself", Vector3f(1, 1, 1), 0},
    };
    for (const Case& c : cases)
    {
        int hint = c.hint;
        float w[4], t;
        const float value = At(c.p, hint, w, t);
        ASSERT_GE(hint, 0) << c.what;
        ASSERT_LT(hint, fixture.innerCount) << c.what;
        for (float weight : w)
            EXPECT_GE(weight, -1e-5f) << c.what;
        EXPECT_NEAR(1.0f, w[0] + w[1] + w[2] + w[3], 1e-5f) << c.what;
        EXPECT_NEAR(Linear(c.p), value, 1e-4f) << c.what;
        // The cell's weights rebuild the position.
        Vector3f rebuilt = Vector3f::zero;
        for (int i = 0; i < 4; ++i)
            rebuilt += fixture.data.m_Positions[size_t(Cell(hint).indices[i])] * w[i];
        EXPECT_NEAR(0.0f, Magnitude(rebuilt - c.p), 1e-4f) << c.what;
        // The next query from the kept hint takes no further step.
        int again = hint;
        At(c.p, again, w, t);
        EXPECT_EQ(hint, again) << c.what;
    }
}

TEST_F(LightProbeTest, OutsideTheProbesAHullCellTakesThePositionOnItsExtrudedFace)
{
    LinearSpace linear;
    int cubic = 0, quadratic = 0;
    for (int c = fixture.innerCount; c < int(fixture.data.m_Tetrahedralization.m_Tetrahedra.size()); ++c)
        (Cell(c).indices[3] == -1 ? cubic : quadratic) += 1;
    ASSERT_GT(cubic, 0);
    ASSERT_GT(quadratic, 0);
    bool sawCubic = false, sawQuadratic = false;
    const Vector3f points[] = {
        Vector3f(0.4f, 3.0f, 0.6f),     // above: straight up from the top face
        Vector3f(2.5f, 0.8f, 0.4f),     // beside, level with the top corners
        Vector3f(0.3f, -2.0f, 0.6f),    // below
        Vector3f(-1.5f, -0.5f, 0.5f),   // beside and below
        Vector3f(30.0f, 0.5f, 0.5f),    // far out
    };
    for (const Vector3f& p : points)
    {
        int hint = 0;
        float w[4], t;
        const float value = At(p, hint, w, t);
        const std::string where = std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z);
        ASSERT_GE(hint, fixture.innerCount) << where;
        const Tetrahedron& cell = Cell(hint);
        (cell.indices[3] == -1 ? sawCubic : sawQuadratic) = true;
        EXPECT_EQ(0.0f, w[3]) << where;
        EXPECT_NEAR(1.0f, w[0] + w[1] + w[2], 1e-4f) << where;
        for (int i = 0; i < 3; ++i)
            EXPECT_GE(w[i], -1e-4f) << where;
        EXPECT_GE(t, 0.0f) << where;
        // The weights over the face moved out by t rebuild the position, and
        // blend the three probes.
        Vector3f rebuilt = Vector3f::zero;
        float expected = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            const size_t probe = size_t(cell.indices[i]);
            rebuilt += (fixture.data.m_Positions[probe] + fixture.data.m_Tetrahedralization.m_HullRays[probe] * t) * w[i];
            expected += w[i] * float(probe + 1);
        }
        EXPECT_NEAR(0.0f, Magnitude(rebuilt - p), 2e-3f * (1.0f + Magnitude(p))) << where;
        EXPECT_NEAR(expected, value, 1e-4f) << where;
        // Back inside: the walk crosses the hull face to the tetrahedra.
        At(Vector3f(0.5f, 0.5f, 0.5f), hint, w, t);
        EXPECT_LT(hint, fixture.innerCount) << where;
    }
    EXPECT_TRUE(sawCubic);
    EXPECT_TRUE(sawQuadratic);
}

TEST_F(LightProbeTest, CoefficientsRealtimeDataAndTheColourSpace)
{
    // Gamma space (no player settings): the blend, not each probe, converted.
    int hint = 0;
    float w[4], t;
    SphericalHarmonicsL2 sh;
    const Vector3f p(0.3f, 0.6f, 0.2f);
    probes->GetInterpolatedLightProbe(p, hint, w, t, sh, 1.0f);
    ASSERT_EQ(-1, GetActiveColorSpace());
    const SphericalHarmonicsL2 once = Converted(Linear(p));
    for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
        EXPECT_NEAR(once.sh[i], sh.sh[i], 1e-4f) << i;
    probes->GetProbeSH(3, sh, 1.0f);
    EXPECT_EQ(Converted(4.0f), sh);

    LinearSpace linear;
    // Realtime records add first-order terms times the scale; the baked part
    // is not scaled.
    std::vector<float> records(8 * 12, 0.0f);
    for (int probe = 0; probe < 8; ++probe)
        records[size_t(probe) * 12 + 1] = 0.5f;  // red's x term
    const RealtimeProbeData wrongCount{records.data(), 7};
    probes->SetRealtimeProbeData(&wrongCount);
    EXPECT_EQ(nullptr, probes->GetRealtimeProbeData()) << "a count other than the probes' is ignored";
    const RealtimeProbeData realtime{records.data(), 8};
    probes->SetRealtimeProbeData(&realtime);
    probes->GetProbeCoefficients(3, sh, 2.0f);
    EXPECT_EQ(4.0f, sh.GetCoefficient(0, 0));
    EXPECT_EQ(1.0f, sh.GetCoefficient(0, 3)) << "x is coefficient 3";
    probes->GetProbeCoefficients(8, sh, 2.0f);
    EXPECT_EQ(SphericalHarmonicsL2(), sh) << "past the probes";
    probes->SetRealtimeProbeData(nullptr);
    EXPECT_EQ(nullptr, probes->GetRealtimeProbeData());

    // No baked sets: only the realtime part; no tetrahedra: zeros, hint -1.
    ScopedObject<LightProbes> bare;
    bare->SetData(fixture.data, dynamic_array<SphericalHarmonicsL2>());
    bare->SetRealtimeProbeData(&realtime);
    bare->GetProbeCoefficients(2, sh, 1.0f);
    EXPECT_EQ(0.0f, sh.GetCoefficient(0, 0));
    EXPECT_EQ(0.5f, sh.GetCoefficient(0, 3));
    LightProbeData noCells = fixture.data;
    noCells.m_Tetrahedralization.m_Tetrahedra.clear();
    bare->SetData(noCells, fixture.baked);
    hint = 3;
    w[0] = 5.0f;
    bare->GetInterpolatedLightProbe(p, hint, w, t, sh, 1.0f);
    EXPECT_EQ(-1, hint);
    EXPECT_EQ(0.0f, w[0]);
    EXPECT_EQ(SphericalHarmonicsL2(), sh);
    bare->SetRealtimeProbeData(nullptr);
}

// Cells a file got wrong end the walk with zero weights; nothing is read
// outside an array (the address sanitizer watches).
TEST_F(LightProbeTest, FaultyStoredCellsGiveZeroWeights)
{
    LinearSpace linear;
    struct Case
    {
        ProbeFault fault;
        Vector3f p;
        const char* what;
    } cases[] = {
        {ProbeFault::CornerPastPositions, Vector3f(0.5f, 0.5f, 0.5f), "a corner past the probes"},
        {ProbeFault::NeighbourPastCells, Vector3f(0.9f, 0.1f, 0.1f), "a neighbour past the cells"},
        {ProbeFault::RayPastRays, Vector3f(0.5f, 5.0f, 0.5f), "a ray past the rays"},
        {ProbeFault::FlatHullCell, Vector3f(0.5f, -3.0f, 0.5f), "a flat hull cell"},
    };
    for (const Case& c : cases)
    {
        const LightProbeFixture bad = MakeCorruptCubeProbes(c.fault);
        probes->SetData(bad.data, bad.baked);
        int hint = 0;
        float w[4], t;
        SphericalHarmonicsL2 sh;
        probes->GetInterpolatedLightProbe(c.p, hint, w, t, sh, 1.0f);
        EXPECT_TRUE(w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f && w[3] == 0.0f) << c.what;
        EXPECT_EQ(SphericalHarmonicsL2(), sh) << c.what;
        EXPECT_GE(hint, 0) << c.what;
        EXPECT_LT(hint, int(bad.data.m_Tetrahedralization.m_Tetrahedra.size())) << c.what;
    }
}

TEST_F(LightProbeTest, ProbeSetsByHash)
{
    LightProbeData data = fixture.data;
    const Hash128 a(5, 1), b(2, 9), c(2, 3), missing(7, 7);
    data.m_ProbeSets.push_back(ProbeSetIndex{a, 0, 4});
    data.m_ProbeSets.push_back(ProbeSetIndex{b, 4, 2});
    data.m_ProbeSets.push_back(ProbeSetIndex{c, 6, 2});
    data.m_NonTetrahedralizedProbeSetIndexMap.push_back({c, 2});
    data.m_NonTetrahedralizedProbeSetIndexMap.push_back({b, 7});  // names no set
    probes->SetData(data, fixture.baked);
    EXPECT_EQ(-1, probes->FindProbeSetOffset(a)) << "no index before it is built";
    probes->BuildProbeSetIndex();
    EXPECT_EQ(0, probes->FindProbeSetOffset(a));
    EXPECT_EQ(4, probes->FindProbeSetOffset(b));
    EXPECT_EQ(6, probes->FindProbeSetOffset(c));
    EXPECT_EQ(-1, probes->FindProbeSetOffset(missing));
    EXPECT_EQ((uint64_t(2) << 32) | 6u, probes->FindNonTetrahedralizedProbeSet(c));
    EXPECT_EQ(uint64_t(0xFFFFFFFFu), probes->FindNonTetrahedralizedProbeSet(missing));
    EXPECT_EQ(uint64_t(0xFFFFFFFFu), probes->FindNonTetrahedralizedProbeSet(a));
}

TEST_F(LightProbeTest, StoredForm)
{
    const TypeTree tree = ObjectTypeTree(*probes);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*probes, 0);
    // The matrix goes by rows: e00, e01, ... of the first tetrahedron.
    const Tetrahedron& first = Cell(0);
    const std::vector<uint8_t> stored(bytes.begin(), bytes.end());
    std::vector<uint8_t> rowOrder;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
        {
            const float value = first.matrix.Get(row, column);
            const uint8_t* f = reinterpret_cast<const uint8_t*>(&value);
            rowOrder.insert(rowOrder.end(), f, f + 4);
        }
    EXPECT_NE(stored.end(), std::search(stored.begin(), stored.end(), rowOrder.begin(), rowOrder.end()));
    for (Reader reader : kAllReaders)
    {
        ScopedObject<LightProbes> read;
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        ASSERT_EQ(probes->GetTetrahedraCount(), read->GetTetrahedraCount()) << ReaderName(reader);
        EXPECT_EQ(0, std::memcmp(read->GetData().m_Tetrahedralization.m_Tetrahedra.data(),
                                 fixture.data.m_Tetrahedralization.m_Tetrahedra.data(),
                                 sizeof(Tetrahedron) * read->GetTetrahedraCount()))
            << ReaderName(reader);
        EXPECT_EQ(fixture.baked[5], read->GetBakedCoefficients()[5]) << ReaderName(reader);
        EXPECT_EQ(8, read->GetProbeCount()) << ReaderName(reader);
    }
}

TEST_F(LightProbeTest, RendererQueries)
{
    LinearSpace linear;
    struct Case
    {
        int mode;
        bool tetrahedra, probes, lightmapped;
        bool uses;
    } cases[] = {
        {1, true, true, false, true},   {1, false, true, false, false}, {2, false, true, false, true},
        {2, true, false, false, false}, {1, true, true, true, false},   {0, true, true, false, false},
    };
    TestRenderer& renderer = MakeRenderer("r", Vector3f(0.25f, 0.5f, 0.5f), AABB(Vector3f::zero, Vector3f(0.1f, 0.1f, 0.1f)));
    for (const Case& c : cases)
    {
        renderer.SetLightProbeUsage(c.mode);
        renderer.SetLightmapIndex(c.lightmapped ? 0 : -1);
        EXPECT_EQ(c.uses, RendererUsesLightProbes(renderer, c.tetrahedra, c.probes))
            << c.mode << c.tetrahedra << c.probes << c.lightmapped;
    }
    renderer.SetLightmapIndex(-1);

    ScopedObject<LightmapSettings> settings;
    Object* previousSettings = GetManagerFromContext(kLightmapSettings);
    SetManagerInContext(kLightmapSettings, settings.object);
    settings->SetLightProbesReference(probes);
    EXPECT_EQ(probes, GetLightProbes());

    VisibleRendererEntry entry;
    entry.renderer = &renderer;
    entry.transformInfo.worldAABB = AABB(Vector3f(0.25f, 0.5f, 0.5f), Vector3f(0.1f, 0.1f, 0.1f));
    SphericalHarmonicsL2 ambient, sh;
    ambient.GetCoefficient(1, 0) = 9.0f;
    // Interpolated at the bounds centre, the hint kept; then at the anchor.
    renderer.SetLightProbeUsage(1);
    renderer.SetLightProbeHint(-1);
    ASSERT_TRUE(EntryUsesLightProbes(entry));
    GetRendererSHOrAmbient(entry, ambient, true, sh);
    EXPECT_NEAR(Linear(Vector3f(0.25f, 0.5f, 0.5f)), sh.GetCoefficient(0, 0), 1e-4f);
    EXPECT_GE(renderer.GetLightProbeHint(), 0);
    Transform& anchor = MakeCamera("anchor", Vector3f(0.9f, 0.9f, 0.1f)).GetGameObject().GetComponentTransform();
    renderer.SetProbeAnchor(PPtr<Transform>(&anchor));
    GetRendererSHOrAmbient(entry, ambient, true, sh);
    EXPECT_NEAR(Linear(Vector3f(0.9f, 0.9f, 0.1f)), sh.GetCoefficient(0, 0), 1e-4f);
    // Mode 2: the stored probe.
    renderer.SetLightProbeUsage(2);
    renderer.SetLightProbeHint(6);
    GetRendererSHOrAmbient(entry, ambient, true, sh);
    EXPECT_EQ(7.0f, sh.GetCoefficient(0, 0));
    // Not asked, or another mode: the ambient.
    GetRendererSHOrAmbient(entry, ambient, false, sh);
    EXPECT_EQ(ambient, sh);
    renderer.SetLightProbeUsage(0);
    GetRendererSHOrAmbient(entry, ambient, true, sh);
    EXPECT_EQ(ambient, sh);

    // An object's forward light list (one automatic point light) takes its
    // harmonics from the probe in modes 1 and 2, from the ambient probe in
    // the others.
    ActiveLights active;
    ActiveLight point;
    point.type = kLightPoint;
    active.lights.push_back(point);
    const PerObjectLightPair pair{0, 1.0f};
    ForwardLightParams params;
    params.ambientProbe = &ambient;
    const auto blockSH = [&](int usage) {
        renderer.SetLightProbeUsage(usage);
        LightBlockBuffer bytes(kMemTempAlloc);
        BuildObjectLightList(bytes, &pair, 1, active, entry, params);
        SphericalHarmonicsL2 out;
        std::memcpy(out.sh, reinterpret_cast<const ObjectLightList*>(bytes.data())->sh, sizeof(out.sh));
        return out;
    };
    EXPECT_EQ(7.0f, blockSH(2).GetCoefficient(0, 0));
    EXPECT_NEAR(Linear(Vector3f(0.9f, 0.9f, 0.1f)), blockSH(1).GetCoefficient(0, 0), 1e-4f);
    for (int usage : {0, 3, -1})
        EXPECT_EQ(ambient, blockSH(usage)) << "usage " << usage;
    SetManagerInContext(kLightmapSettings, previousSettings);
}
}
