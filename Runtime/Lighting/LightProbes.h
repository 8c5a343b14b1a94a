#pragma once
#include <cstdint>
#include <map>
#include <utility>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/SphericalHarmonics.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

class BaseRenderer;
struct VisibleRendererEntry;

// Three rows of four: held by columns (e00, e10, e20, e01, ... e23), stored
// by rows ("e00", "e01", ... "e23").
struct Matrix3x4f
{
    float m[12] = {};
    float Get(int row, int column) const { return m[column * 3 + row]; }
    float& Get(int row, int column) { return m[column * 3 + row]; }
    static constexpr size_t kMinimumByteSize = 48;
    DECLARE_SERIALIZE(Matrix3x4f)
};

// A cell of the probes' tetrahedralisation. An inner tetrahedron's matrix
// maps (p - corner 3) to the weights of corners 0-2. An outer (hull) cell has
// a negative indices[3] (-1: its extrusion parameter solves a cubic, other
// values a quadratic) and its rows hold the polynomial's coefficients.
struct Tetrahedron
{
    int32_t indices[4] = {};
    int32_t neighbors[4] = {};
    Matrix3x4f matrix;
    static constexpr size_t kMinimumByteSize = 80;
    DECLARE_SERIALIZE(Tetrahedron)
};

struct ProbeSetTetrahedralization
{
    dynamic_array<Tetrahedron> m_Tetrahedra;
    // One a probe position; meaningful for hull vertices.
    dynamic_array<Vector3f> m_HullRays;
    DECLARE_SERIALIZE(ProbeSetTetrahedralization)
};

struct ProbeSetIndex
{
    Hash128 m_Hash;
    int32_t m_Offset = 0;
    int32_t m_Size = 0;
    static constexpr size_t kMinimumByteSize = 24;
    DECLARE_SERIALIZE(ProbeSetIndex)
};

struct LightProbeData
{
    ProbeSetTetrahedralization m_Tetrahedralization;
    dynamic_array<ProbeSetIndex> m_ProbeSets;
    dynamic_array<Vector3f> m_Positions;
    // Sorted by hash when baked; kept in the stored order.
    StoredOrderMap<Hash128, int32_t> m_NonTetrahedralizedProbeSetIndexMap;
    DECLARE_SERIALIZE(LightProbeData)
};

// The GI runtime's realtime probe output: per probe 12 floats (first-order
// coefficients, four per colour channel). Owned by the runtime.
struct RealtimeProbeData
{
    const float* entries = nullptr;
    int32_t count = 0;
};

// The scene's baked light probes (class 258): positions, their tetrahedra
// with the outer cells that extend them to infinity along the hull rays, the
// baked L2 coefficients, and the probe sets the GI runtime addresses by hash.
// Read-only while rendering (main thread).
class LightProbes : public NamedObject
{
    REGISTER_DERIVED_CLASS(LightProbes, NamedObject, 258)
    DECLARE_OBJECT_SERIALIZE()
public:
    LightProbes(MemLabelId label, ObjectCreationMode mode);

    // What loading fills (tests and tools build assets with it).
    void SetData(const LightProbeData& data, const dynamic_array<SphericalHarmonicsL2>& baked);
    const LightProbeData& GetData() const { return m_Data; }
    const dynamic_array<SphericalHarmonicsL2>& GetBakedCoefficients() const { return m_BakedCoefficients; }
    int GetProbeCount() const { return static_cast<int>(m_Data.m_Positions.size()); }
    size_t GetPositionCount() const { return m_Data.m_Positions.size(); }
    size_t GetTetrahedraCount() const { return m_Data.m_Tetrahedralization.m_Tetrahedra.size(); }

    // The coefficients at a world position: blended from the cell the walk
    // from tetrahedronHint ends in (left in the hint), with its four weights
    // and, for an outer cell, its extrusion parameter. Zero, hint -1, without
    // tetrahedra or probes. In gamma colour space the blended set is
    // converted once.
    void GetInterpolatedLightProbe(const Vector3f& position, int& tetrahedronHint, float weights[4], float& parameter,
                                   SphericalHarmonicsL2& out, float realtimeScale) const;
    // One probe's baked set (zero past the baked sets) plus its realtime
    // record times the scale.
    void GetProbeCoefficients(int probe, SphericalHarmonicsL2& out, float realtimeScale) const;
    // ... with the colour-space conversion.
    void GetProbeSH(int probe, SphericalHarmonicsL2& out, float realtimeScale) const;
    // Kept only when its count is the probe count; null detaches.
    void SetRealtimeProbeData(const RealtimeProbeData* record);
    const RealtimeProbeData* GetRealtimeProbeData() const { return m_Realtime; }

    // The probe sets sorted by hash (made again on each call).
    void BuildProbeSetIndex();
    // The set's first probe; -1 for a hash the index does not hold.
    int FindProbeSetOffset(const Hash128& hash) const;
    // Offset in the low 32 bits, size in the high ones; offset -1 and size 0
    // for a hash not among the sets outside the tetrahedralisation.
    uint64_t FindNonTetrahedralizedProbeSet(const Hash128& hash) const;

    // The walk's cell: the one holding the position (all weights >= 0), or
    // where it stopped bouncing or ran out of steps. A cell naming a probe,
    // ray or neighbour outside the arrays, or weights that are not finite,
    // end it with zero weights. Returns the cell reached.
    int FindTetrahedron(const Vector3f& position, int hint, float weights[4], float& parameter) const;

    // The baked probes placed for a terrain's tree instances (first index,
    // count), by the terrain's instance ID; (-1, 0) for a terrain without.
    // Filled by the bake (tools and tests), never stored.
    void SetTreeProbeRange(InstanceID terrain, int first, int count);
    std::pair<int, int> GetTreeProbeRange(InstanceID terrain) const;

private:
    std::map<InstanceID, std::pair<int, int>> m_TreeProbeRanges;
    // False (zero weights) for a cell whose stored indices leave the arrays
    // or whose weights are not finite.
    bool CellWeights(const Tetrahedron& cell, const Vector3f& p, float weights[4], float& parameter) const;
    void EvaluateTetrahedronSH(const Tetrahedron& cell, const float weights[4], SphericalHarmonicsL2& out,
                               float realtimeScale) const;

    LightProbeData m_Data;
    dynamic_array<std::pair<Hash128, ProbeSetIndex>> m_ProbeSetIndex;
    dynamic_array<SphericalHarmonicsL2> m_BakedCoefficients;
    const RealtimeProbeData* m_Realtime = nullptr;
};

// The lightmap settings' probe asset, or null.
LightProbes* GetLightProbes();

// Mode 1 with tetrahedra, or mode 2 with probes, and neither a baked nor a
// realtime lightmap.
bool RendererUsesLightProbes(const BaseRenderer& renderer, bool hasTetrahedra, bool hasProbes);
// Mode 2: the stored probe's coefficients; mode 1: interpolated at the probe
// anchor (else the bounds centre) from the renderer's hint, which moves.
// False, out untouched, for other modes or without probes.
bool GetRendererLightProbeSH(BaseRenderer& renderer, const Vector3f& boundsCentre, SphericalHarmonicsL2& out);
// The renderer's probe lighting when asked for and found, else the ambient.
void GetRendererSHOrAmbient(const VisibleRendererEntry& entry, const SphericalHarmonicsL2& ambient, bool useProbes,
                            SphericalHarmonicsL2& out);
// Whether the entry's renderer takes probe lighting in the current scene.
bool EntryUsesLightProbes(const VisibleRendererEntry& entry);
