/*
 * Blends a scene's baked light probes into spherical harmonics for a world position or a renderer.
 * A lookup walks from cell to cell, starting at a remembered hint, until the position's weights
 * are non-negative, then sums the corner probes' baked and realtime coefficients and converts the
 * sum for gamma colour space. The renderer functions reach the asset through the lightmap settings
 * and write the cell found back as the next hint. Probe sets are found by hash with binary
 * searches, and the sorted index has to be built after the data is set and before an offset is
 * asked for.
 */
#include "Runtime/Lighting/LightProbes.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Lighting/BarycentricCoordinates.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Transform/Transform.h"

IMPLEMENT_REGISTER_CLASS(LightProbes, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LightProbes)

template<class TransferFunction>
void Matrix3x4f::Transfer(TransferFunction& transfer)
{
    // Names run by rows while the floats lie by columns, so Get has to translate: row 1, column 2
    // is named kNames[6], "e12", but lives in m[7].
    static const char* const kNames[12] = {"e00", "e01", "e02", "e03", "e10", "e11",
                                           "e12", "e13", "e20", "e21", "e22", "e23"};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            transfer.Transfer(Get(row, column), kNames[row * 4 + column]);
}

// Four indices, four neighbours and the matrix's twelve floats make 80 bytes, the kMinimumByteSize
// in the header; a change to the fields has to change both.
template<class TransferFunction>
void Tetrahedron::Transfer(TransferFunction& transfer)
{
    static const char* const kIndices[4] = {"indices[0]", "indices[1]", "indices[2]", "indices[3]"};
    static const char* const kNeighbors[4] = {"neighbors[0]", "neighbors[1]", "neighbors[2]", "neighbors[3]"};
    for (int i = 0; i < 4; ++i)
        transfer.Transfer(indices[i], kIndices[i]);
    for (int i = 0; i < 4; ++i)
        transfer.Transfer(neighbors[i], kNeighbors[i]);
    transfer.Transfer(matrix, "matrix");
}

template<class TransferFunction>
void ProbeSetTetrahedralization::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Tetrahedra, "m_Tetrahedra");
    transfer.Transfer(m_HullRays, "m_HullRays");
}

template<class TransferFunction>
void ProbeSetIndex::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Hash, "m_Hash");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Size, "m_Size");
}

template<class TransferFunction>
void LightProbeData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Tetrahedralization, "m_Tetrahedralization");
    transfer.Transfer(m_ProbeSets, "m_ProbeSets");
    transfer.Transfer(m_Positions, "m_Positions");
    transfer.Transfer(m_NonTetrahedralizedProbeSetIndexMap, "m_NonTetrahedralizedProbeSetIndexMap");
}

template<class TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Data, "m_Data");
    transfer.Transfer(m_BakedCoefficients, "m_BakedCoefficients");
    // Realtime data stays with the runtime that attached it; a reload keeps
    // it only while the probe count still fits.
    if constexpr (TransferFunction::IsReading())
        if (m_Realtime != nullptr && m_Realtime->count != GetProbeCount())
            m_Realtime = nullptr;
}

LightProbes::LightProbes(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_ProbeSetIndex(label), m_BakedCoefficients(label)
{
}

// Replaces the stored data as a whole. An attached realtime record is read here for its count, so
// it must still be alive at this point.
void LightProbes::SetData(const LightProbeData& data, const dynamic_array<SphericalHarmonicsL2>& baked)
{
    m_Data = data;
    m_BakedCoefficients = baked;
    // The index holds copies of the old sets. Until BuildProbeSetIndex runs again,
    // FindProbeSetOffset answers -1 for every hash.
    m_ProbeSetIndex.clear();
    if (m_Realtime != nullptr && m_Realtime->count != GetProbeCount())
        m_Realtime = nullptr;
}

namespace
{
bool AllFinite(const float weights[4])
{
    return std::isfinite(weights[0]) && std::isfinite(weights[1]) && std::isfinite(weights[2]) &&
           std::isfinite(weights[3]);
}

// The real root the hull cell's cubic t^3 + a t^2 + b t + c gives.
double SolveCubic(double a, double b, double c)
{
    // Putting t = s - A removes the square term and leaves s^3 + 3Bs + 2D = 0. A negative B^3 +
    // D^2 then means three distinct real roots; otherwise the first branch works with one real
    // cube root.
    const double A = a / 3.0;
    const double B = b / 3.0 - A * A;
    const double D = A * A * A - A * b / 2.0 + c / 2.0;
    const double disc = B * B * B + D * D;
    if (disc >= 0.0)
    {
        const double r = std::cbrt(std::sqrt(disc) - D);
        return r != 0.0 ? r - B / r - A : -A;
    }
    // Three real roots: the cosine form yields the greatest. For roots 1, 2 and 3 (a = -6, b = 11,
    // c = -6), A = -2, B = -1/3 and D = 0, so 2 * sqrt(1/3) * cos(30 degrees) = 1, and 1 + 2 gives
    // 3. The clamp keeps rounding from pushing acos out of its domain.
    const double q = std::sqrt(-B * B * B);
    const double r = std::cbrt(q);
    return (r - B / r) * std::cos(std::acos(std::clamp(-D / q, -1.0, 1.0)) / 3.0) - A;
}

// Solves a t^2 + b t + c = 0 with the root that adds the square root: 1, -3, 2 gives (1 + 3) / 2 =
// 2. A nearly zero a would blow up the division, so the equation is then taken as linear; without
// a real root the result is 0.
double SolveQuadratic(double a, double b, double c)
{
    if (std::fabs(a) < 1e-5)
        return std::fabs(b) > 1e-5 ? -c / b : 0.0;
    const double disc = b * b - 4.0 * a * c;
    return disc < 0.0 ? 0.0 : (std::sqrt(disc) - b) / (2.0 * a);
}

// The sign is tested before the cast, because -1 as a size_t would be a huge number.
bool Within(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}
}

// Weighs the position against one cell for FindTetrahedron. The caller sets parameter beforehand:
// an inner tetrahedron never writes it, yet it takes part in the finite check at the end.
bool LightProbes::CellWeights(const Tetrahedron& cell, const Vector3f& p, float weights[4], float& parameter) const
{
    const dynamic_array<Vector3f>& positions = m_Data.m_Positions;
    const dynamic_array<Vector3f>& rays = m_Data.m_Tetrahedralization.m_HullRays;
    const Matrix3x4f& m = cell.matrix;
    std::fill_n(weights, 4, 0.0f);
    if (cell.indices[3] >= 0)
    {
        for (int32_t index : cell.indices)
            if (!Within(index, positions.size()))
                return false;
        // Barycentric weights relative to corner 3. They sum to 1 by construction, so a negative
        // one means the position lies beyond the face opposite that corner.
        const Vector3f d = p - positions[static_cast<size_t>(cell.indices[3])];
        weights[0] = m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
        weights[1] = m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
        weights[2] = m.Get(2, 0) * d.x + m.Get(2, 1) * d.y + m.Get(2, 2) * d.z;
        weights[3] = 1.0f - weights[0] - weights[1] - weights[2];
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            if (!Within(cell.indices[i], positions.size()) || !Within(cell.indices[i], rays.size()))
                return false;
        const Vector3f& h0 = positions[static_cast<size_t>(cell.indices[0])];
        const Vector3f& h1 = positions[static_cast<size_t>(cell.indices[1])];
        const Vector3f& h2 = positions[static_cast<size_t>(cell.indices[2])];
        // On the inner side of the hull face: over to the inner tetrahedron.
        if (Dot(p - h0, Cross(h2 - h0, h1 - h0)) < 0.0f)
        {
            // The only negative weight, so the walk picks neighbour 3 next. The cubic or quadratic
            // is not solved, as it only serves positions outside the hull.
            weights[3] = -1.0f;
            return true;
        }
        // Each coefficient is a linear function of the position: column 3 is the constant, columns
        // 0 to 2 multiply x, y and z. Doubles limit the rounding error that the solvers' powers
        // would enlarge.
        double coefficient[3];
        for (int row = 0; row < 3; ++row)
            coefficient[row] = double(m.Get(row, 3)) + (double(m.Get(row, 0)) * p.x + double(m.Get(row, 1)) * p.y +
                                                        double(m.Get(row, 2)) * p.z);
        const double t = cell.indices[3] == -1 ? SolveCubic(coefficient[0], coefficient[1], coefficient[2])
                                               : SolveQuadratic(coefficient[0], coefficient[1], coefficient[2]);
        parameter = static_cast<float>(t);
        // Slides the hull face outwards along its three rays by the parameter, so that the
        // position can be weighed within a plain triangle. Weight 3 stays 0 here and cannot send
        // the walk back inside.
        const Vector3f triangle[3] = {h0 + rays[static_cast<size_t>(cell.indices[0])] * parameter,
                                      h1 + rays[static_cast<size_t>(cell.indices[1])] * parameter,
                                      h2 + rays[static_cast<size_t>(cell.indices[2])] * parameter};
        const Vector4f w = ComputeBarycentricCoordinates(triangle, p);
        weights[0] = w.x;
        weights[1] = w.y;
        weights[2] = w.z;
    }
    // A degenerate cell (flat triangle, hostile matrix) blends nothing.
    if (!AllFinite(weights) || !std::isfinite(parameter))
    {
        std::fill_n(weights, 4, 0.0f);
        return false;
    }
    return true;
}

// Each step moves towards the position through the face it lies furthest beyond by weight. A hint
// near the answer keeps the walk short; one outside the cells starts at cell 0.
int LightProbes::FindTetrahedron(const Vector3f& position, int hint, float weights[4], float& parameter) const
{
    const dynamic_array<Tetrahedron>& cells = m_Data.m_Tetrahedralization.m_Tetrahedra;
    const int count = static_cast<int>(cells.size());
    int current = hint >= 0 && hint < count ? hint : 0;
    int previous = -1, beforePrevious = -1;
    // One step per cell at most, so neighbour links that form a loop cannot keep the walk going
    // for ever.
    for (int step = 0; step < count; ++step)
    {
        const Tetrahedron& cell = cells[static_cast<size_t>(current)];
        parameter = 0.0f;
        if (!CellWeights(cell, position, weights, parameter))
            return current;
        if (weights[0] >= 0.0f && weights[1] >= 0.0f && weights[2] >= 0.0f && weights[3] >= 0.0f)
            return current;
        // Back in the cell of two steps ago, as in 5, 7, 5: rounding on a shared face can make two
        // cells each point to the other. The walk settles here with this cell's own weights, one
        // of them still negative.
        if (current == beforePrevious)
            return current;
        // The least weight chooses the way out: -0.2, -0.5, 0.9, 0.8 leads to neighbour 1. On a
        // tie the later corner wins, since the comparisons are strict.
        int next;
        if (weights[0] < weights[1] && weights[0] < weights[2] && weights[0] < weights[3])
            next = 0;
        else if (weights[1] < weights[2] && weights[1] < weights[3])
            next = 1;
        else if (weights[2] < weights[3])
            next = 2;
        else
            next = 3;
        const int neighbour = cell.neighbors[next];
        if (!Within(neighbour, cells.size()))
        {
            std::fill_n(weights, 4, 0.0f);
            return current;
        }
        beforePrevious = previous;
        previous = current;
        current = neighbour;
    }
    return current;
}

// The baked set overwrites out and the realtime part is added on top, so callers need not clear
// it. An index outside either array simply leaves that part out.
void LightProbes::GetProbeCoefficients(int probe, SphericalHarmonicsL2& out, float realtimeScale) const
{
    if (probe >= 0 && static_cast<size_t>(probe) < m_BakedCoefficients.size())
        out = m_BakedCoefficients[static_cast<size_t>(probe)];
    else
        out.SetZero();
    if (m_Realtime != nullptr && m_Realtime->entries != nullptr && probe >= 0 && probe < m_Realtime->count)
        out.AddWeightedL1(m_Realtime->entries + static_cast<size_t>(probe) * 12, realtimeScale);
}

// Converts after the realtime part is added, so that the sum is converted and not its parts.
void LightProbes::GetProbeSH(int probe, SphericalHarmonicsL2& out, float realtimeScale) const
{
    GetProbeCoefficients(probe, out, realtimeScale);
    if (!IsLinearColorSpace())
        out.ConvertToGammaSpace();
}

// Adds to out instead of setting it, and the conversion at the end covers everything in it, so the
// caller has to clear it first.
void LightProbes::EvaluateTetrahedronSH(const Tetrahedron& cell, const float weights[4], SphericalHarmonicsL2& out,
                                        float realtimeScale) const
{
    // The negative fourth index of an outer cell is a marker for its kind of equation, not a
    // probe.
    const int corners = cell.indices[3] >= 0 ? 4 : 3;
    if (m_Realtime == nullptr)
    {
        // Baked sets only: the corners blended in one pass, a missing set
        // counting as zero.
        static const SphericalHarmonicsL2 kZero;
        const float* from[4];
        float w[4];
        for (int i = 0; i < 4; ++i)
        {
            const int32_t probe = i < corners ? cell.indices[i] : -1;
            const bool baked = probe >= 0 && static_cast<size_t>(probe) < m_BakedCoefficients.size();
            from[i] = baked ? m_BakedCoefficients[static_cast<size_t>(probe)].sh : kZero.sh;
            // An unused fourth corner gets weight 0 even if the cell's own weight 3 is -1, so the
            // sum below needs no branch.
            w[i] = i < corners ? weights[i] : 0.0f;
        }
        for (int k = 0; k < SphericalHarmonicsL2::kFloatCount; ++k)
            out.sh[k] += w[0] * from[0][k] + w[1] * from[1][k] + w[2] * from[2][k] + w[3] * from[3][k];
    }
    else
        for (int i = 0; i < corners; ++i)
        {
            SphericalHarmonicsL2 probe;
            GetProbeCoefficients(cell.indices[i], probe, realtimeScale);
            out.AddWeighted(probe, weights[i]);
        }
    // Once, after blending.
    if (!IsLinearColorSpace())
        out.ConvertToGammaSpace();
}

// Clears all results first, so a lookup that fails at any point yields black rather than stale
// values.
void LightProbes::GetInterpolatedLightProbe(const Vector3f& position, int& tetrahedronHint, float weights[4],
                                            float& parameter, SphericalHarmonicsL2& out, float realtimeScale) const
{
    out.SetZero();
    parameter = 0.0f;
    std::fill_n(weights, 4, 0.0f);
    if (GetTetrahedraCount() == 0 || m_Data.m_Positions.empty())
    {
        tetrahedronHint = -1;
        return;
    }
    // The hint goes in as the starting cell and comes out as the cell reached, for the caller to
    // pass in again next time.
    tetrahedronHint = FindTetrahedron(position, tetrahedronHint, weights, parameter);
    if (Within(tetrahedronHint, GetTetrahedraCount()))
        EvaluateTetrahedronSH(m_Data.m_Tetrahedralization.m_Tetrahedra[static_cast<size_t>(tetrahedronHint)], weights,
                              out, realtimeScale);
}

// Keeps the pointer and copies nothing, so the record must outlive its attachment. A record with a
// different count is ignored, and the one attached before stays.
void LightProbes::SetRealtimeProbeData(const RealtimeProbeData* record)
{
    if (record == nullptr)
        m_Realtime = nullptr;
    else if (record->count == GetProbeCount())
        m_Realtime = record;
}

void LightProbes::BuildProbeSetIndex()
{
    m_ProbeSetIndex.clear();
    for (const ProbeSetIndex& set : m_Data.m_ProbeSets)
        m_ProbeSetIndex.push_back(std::make_pair(set.m_Hash, set));
    // The stable sort keeps sets with equal hashes in stored order, so the lookup finds the first
    // of them.
    std::stable_sort(m_ProbeSetIndex.begin(), m_ProbeSetIndex.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The lower bound is the first entry not below the hash, which may be a different one; hence the
// test for equality.
int LightProbes::FindProbeSetOffset(const Hash128& hash) const
{
    auto it = std::lower_bound(m_ProbeSetIndex.begin(), m_ProbeSetIndex.end(), hash,
                               [](const auto& entry, const Hash128& h) { return entry.first < h; });
    return it != m_ProbeSetIndex.end() && it->first == hash ? it->second.m_Offset : -1;
}

// The map leads from a hash to a position in m_ProbeSets. The binary search relies on the map
// being sorted by hash, which is not checked here.
uint64_t LightProbes::FindNonTetrahedralizedProbeSet(const Hash128& hash) const
{
    const auto& map = m_Data.m_NonTetrahedralizedProbeSetIndexMap;
    // Going through uint32_t stops the sign of -1 from spreading into the high half, so the size
    // there reads 0.
    const uint64_t none = uint64_t(uint32_t(-1));
    auto it = std::lower_bound(map.begin(), map.end(), hash,
                               [](const std::pair<Hash128, int32_t>& entry, const Hash128& h) { return entry.first < h; });
    if (it == map.end() || it->first != hash || !Within(it->second, m_Data.m_ProbeSets.size()))
        return none;
    const ProbeSetIndex& set = m_Data.m_ProbeSets[static_cast<size_t>(it->second)];
    // Offset 5 and size 3 pack into 0x0000000300000005.
    return uint64_t(uint32_t(set.m_Offset)) | (uint64_t(uint32_t(set.m_Size)) << 32);
}

LightProbes* GetLightProbes()
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return settings != nullptr ? settings->GetLightProbes() : nullptr;
}

// Both lightmap indices have to be above 0xFFFD; a value of 0xFFFD or less in either one counts as
// lightmapped and rules probes out.
bool RendererUsesLightProbes(const BaseRenderer& renderer, bool hasTetrahedra, bool hasProbes)
{
    const int mode = renderer.GetLightProbeUsage();
    const bool wanted = (mode == 1 && hasTetrahedra) || (mode == 2 && hasProbes);
    return wanted && renderer.GetLightmapIndexRaw(kLightmapBaked) > 0xFFFD &&
           renderer.GetLightmapIndexRaw(kLightmapRealtime) > 0xFFFD;
}

// Looks only at the usage mode, not at the lightmap indices; EntryUsesLightProbes makes that test.
// True means out was written, which can also be all zero, as in mode 1 without tetrahedra.
bool GetRendererLightProbeSH(BaseRenderer& renderer, const Vector3f& boundsCentre, SphericalHarmonicsL2& out)
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    const LightProbes* probes = settings != nullptr ? settings->GetLightProbes() : nullptr;
    if (probes == nullptr)
        return false;
    const float scale = settings->GetGISettings().m_IndirectOutputScale;
    switch (renderer.GetLightProbeUsage())
    {
    case 2:
        // In this mode the renderer's hint is the index of a probe, not of a cell, and it is left
        // as it is.
        probes->GetProbeSH(renderer.GetLightProbeHint(), out, scale);
        return true;
    case 1:
    {
        Vector3f at = boundsCentre;
        // An anchor lets the renderer be lit for a chosen point instead of the centre of its
        // bounds.
        if (const Transform* anchor = renderer.GetProbeAnchor().Dereference())
            at = anchor->GetPosition();
        int hint = renderer.GetLightProbeHint();
        float weights[4];
        float parameter;
        probes->GetInterpolatedLightProbe(at, hint, weights, parameter, out, scale);
        // Storing the cell lets the next lookup for this renderer start where this one ended.
        renderer.SetLightProbeHint(hint);
        return true;
    }
    default:
        return false;
    }
}

// The ambient also steps in when probes were asked for but the entry has no renderer, the scene
// has no probe asset or the mode is neither 1 nor 2.
void GetRendererSHOrAmbient(const VisibleRendererEntry& entry, const SphericalHarmonicsL2& ambient, bool useProbes,
                            SphericalHarmonicsL2& out)
{
    if (useProbes && entry.renderer != nullptr &&
        GetRendererLightProbeSH(*entry.renderer, entry.transformInfo.worldAABB.GetCenter(), out))
        return;
    out = ambient;
}

// Its result suits the useProbes argument of GetRendererSHOrAmbient, which does not repeat these
// tests.
bool EntryUsesLightProbes(const VisibleRendererEntry& entry)
{
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    return entry.renderer != nullptr && settings != nullptr &&
           RendererUsesLightProbes(*entry.renderer, settings->HasLightProbeTetrahedra(), settings->HasLightProbes());
}

// A negative first index or a count of zero or less removes the terrain's range, so no empty range
// is ever kept; a valid one replaces the old.
void LightProbes::SetTreeProbeRange(InstanceID terrain, int first, int count)
{
    if (first < 0 || count <= 0)
        m_TreeProbeRanges.erase(terrain);
    else
        m_TreeProbeRanges[terrain] = {first, count};
}

std::pair<int, int> LightProbes::GetTreeProbeRange(InstanceID terrain) const
{
    // Uses find because operator[] would insert an entry for an unknown terrain and is not allowed
    // on a const map.
    const auto it = m_TreeProbeRanges.find(terrain);
    return it != m_TreeProbeRanges.end() ? it->second : std::pair<int, int>(-1, 0);
}
