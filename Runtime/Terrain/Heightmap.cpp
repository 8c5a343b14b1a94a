/*
 * Holds a terrain's grid of 16-bit height samples and answers height, normal, patch and physics
 * queries from it. Samples lie column by column, sample (x, y) at y + x * height, and the direct
 * reads, the patch vertices and the physics copy all depend on that layout. Point queries clamp to
 * the grid, while the patch normals look past the border into neighbouring terrains. The PhysX
 * height field is built from the samples on first request and kept, so changed samples need
 * OnHeightsLoaded, which replaces the field and then has the registered users rebuild their
 * shapes. FindDamage checks that sizes, levels and patch tables agree.
 */
#include "Runtime/Terrain/Heightmap.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "Platform/PhysX/PxPhysicsAPI.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Terrain/TerrainData.h"

namespace
{
// Bounds the quadtree depth and with it the shifts below: 8 levels mean 16 * 256 + 1 = 4097
// samples a side.
constexpr int kMaxLevels = 8;

// u or v across the terrain as a sample coordinate, kept where the float to
// integer step is defined (outside input may hold anything).
float SampleCoordinate(float t, int samples)
{
    const float f = static_cast<float>(samples - 1) * t;
    // Written as a negated comparison so that NaN, which fails every comparison, also ends at 0.
    if (!(f >= 0.0f))
        return 0.0f;
    return std::min(f, static_cast<float>(samples - 1));
}

// NaN and infinity fail as well as zero and negatives; the scales divide in the normal code.
bool FinitePositive(float v)
{
    return std::isfinite(v) && v > 0.0f;
}
}  // namespace

Heightmap::Heightmap(TerrainData* owner)
    : m_Owner(owner), m_Heights(kMemTerrain), m_PrecomputedError(kMemTerrain), m_MinMaxPatchHeights(kMemTerrain)
{
}

Heightmap::~Heightmap()
{
    m_Users.clear();
    ReleaseHeightField();
}

// Only the samples, patch tables, dimensions and scale are transferred. The physics field and the
// user list are runtime state, so a load has to be followed by OnHeightsLoaded. The heights are
// two-byte values and their count is odd for valid sizes, hence the alignment after them.
template<class TransferFunction>
void Heightmap::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Heights, "m_Heights", kAlignBytesFlag);
    transfer.Transfer(m_PrecomputedError, "m_PrecomputedError");
    transfer.Transfer(m_MinMaxPatchHeights, "m_MinMaxPatchHeights");
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Thickness, "m_Thickness");
    transfer.Transfer(m_Levels, "m_Levels");
    transfer.Transfer(m_Scale, "m_Scale");
}
INSTANTIATE_TEMPLATE_TRANSFER(Heightmap)

float Heightmap::HeightAt(int x, int y) const
{
    if (!HasSamples())
        return 0.0f;
    return SampleHeight(std::clamp(x, 0, m_Width - 1), std::clamp(y, 0, m_Height - 1));
}

// Interpolates over the triangle that holds the point, not bilinearly: each cell is cut along the
// diagonal from (ix, iz) to (ix + 1, iz + 1). At u = 1 the cell starts on the last sample and ix +
// 1 lies outside, but HeightAt clamps it and dx is 0.
float Heightmap::InterpolatedHeightAt(float u, float v) const
{
    if (!HasSamples())
        return 0.0f;
    const float fx = SampleCoordinate(u, m_Width), fz = SampleCoordinate(v, m_Height);
    const int ix = static_cast<int>(fx), iz = static_cast<int>(fz);
    const float dx = fx - static_cast<float>(ix), dz = fz - static_cast<float>(iz);
    const float h00 = HeightAt(ix, iz);
    const float h11 = HeightAt(ix + 1, iz + 1);
    // Below the diagonal the path runs along x and then z. With dx = 0.75, dz = 0.25 and h00 = 0,
    // h10 = 4, h11 = 8 the height is 0.75 * 4 + 0.25 * 4 = 4. On the diagonal both branches give
    // the same value.
    if (dx > dz)
    {
        const float h10 = HeightAt(ix + 1, iz);
        return h00 + dx * (h10 - h00) + dz * (h11 - h10);
    }
    const float h01 = HeightAt(ix, iz + 1);
    return h00 + dz * (h01 - h00) + dx * (h11 - h01);
}

namespace
{
// The Sobel weights add up to 4 on each side and the two sides are two samples apart, so the sums
// are 8 times the slope; the 8 in y balances that. A slope of 1 along x at scale 1 gives gx = 8
// and the normal (-8, 8, 0), which is 45 degrees. A length that is not finite falls back to
// straight up.
Vector3f SobelFromHeights(const float h[3][3], const Vector3f& scale)
{
    // h[i][j]: sample (x - 1 + i, y - 1 + j).
    const float gx = ((h[2][0] + 2.0f * h[2][1] + h[2][2]) - (h[0][0] + 2.0f * h[0][1] + h[0][2])) / scale.x;
    const float gz = ((h[0][2] + 2.0f * h[1][2] + h[2][2]) - (h[0][0] + 2.0f * h[1][0] + h[2][0])) / scale.z;
    const Vector3f n(-gx, 8.0f, -gz);
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return length > 0.0f && std::isfinite(length) ? n / length : Vector3f(0.0f, 1.0f, 0.0f);
}
}  // namespace

// Samples past the border repeat the edge sample through HeightAt, so neighbouring terrains have
// no influence here; NeighbourSobelNormal is the variant that reads them.
Vector3f Heightmap::SobelNormal(int x, int y) const
{
    float h[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            h[i][j] = HeightAt(x - 1 + i, y - 1 + j);
    return SobelFromHeights(h, m_Scale);
}

namespace
{
// A neighbour without samples counts as absent; the callers use its size minus 1 as an offset and
// need it to be at least 0.
const Heightmap* NeighbourHeightmap(const TerrainNeighbours* side)
{
    if (side == nullptr || side->data == nullptr)
        return nullptr;
    const Heightmap& heightmap = side->data->m_Heightmap;
    return heightmap.GetWidth() > 0 && heightmap.GetHeight() > 0 ? &heightmap : nullptr;
}

// A sample of this terrain or, past its border, of the neighbour holding it
// (edge samples are shared, hence the - 1); clamped into whichever is reached.
float NeighbourHeight(const Heightmap& own, const TerrainNeighbours& neighbours, int x, int y)
{
    const Heightmap* at = &own;
    const TerrainNeighbours* set = &neighbours;
    // With 65 samples a side, x = -1 becomes column 63 of the left neighbour, because its column
    // 64 is the same edge as our column 0. Going right, x = 65 becomes column 1.
    if (x < 0)
    {
        if (const Heightmap* next = NeighbourHeightmap(set->left))
        {
            // Moving on to the neighbour's own neighbours lets the y step below reach the diagonal
            // terrain. If there is no neighbour in x, the set stays ours and x remains outside for
            // HeightAt to clamp.
            set = set->left;
            x += next->GetWidth() - 1;
            at = next;
        }
    }
    else if (x >= own.GetWidth())
    {
        if (const Heightmap* next = NeighbourHeightmap(set->right))
        {
            set = set->right;
            x -= own.GetWidth() - 1;
            at = next;
        }
    }
    if (y < 0)
    {
        if (const Heightmap* next = NeighbourHeightmap(set->bottom))
        {
            y += next->GetHeight() - 1;
            at = next;
        }
    }
    else if (y >= at->GetHeight())
    {
        // The height compared and subtracted is that of the terrain reached by the x step, not
        // necessarily ours.
        if (const Heightmap* next = NeighbourHeightmap(set->top))
        {
            y -= at->GetHeight() - 1;
            at = next;
        }
    }
    return at->HeightAt(x, y);
}
}  // namespace

// Takes the integer path when all nine samples lie inside, otherwise gathers them one by one
// across the borders. Horizontal spacing is this terrain's scale even for samples read from a
// neighbour.
Vector3f Heightmap::NeighbourSobelNormal(int x, int y, const TerrainNeighbours& neighbours) const
{
    if (x >= 1 && y >= 1 && x + 1 < m_Width && y + 1 < m_Height && HasSamples())
        return InteriorSobelNormal(x, y);
    float h[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            h[i][j] = NeighbourHeight(*this, neighbours, x - 1 + i, y - 1 + j);
    return SobelFromHeights(h, m_Scale);
}

// Precondition, not checked here: samples exist and x and y are at least one sample away from
// every border, since the reads go one column and one row to each side. It is the same filter as
// SobelFromHeights, with the factor to world height applied once to the integer sums.
Vector3f Heightmap::InteriorSobelNormal(int x, int y) const
{
    // The samples' sums in integers, scaled once: column x - 1 is H before, x + 1 H after.
    const int H = m_Height;
    // H stays a signed int because the offsets below go negative. With H = 65, sample (1, 1) is at
    // index 66, and c[-H - 1] is index 0.
    const int16_t* c = m_Heights.data() + static_cast<size_t>(y) + static_cast<size_t>(x) * H;
    const int right = c[H - 1] + 2 * c[H] + c[H + 1], left = c[-H - 1] + 2 * c[-H] + c[-H + 1];
    const int up = c[-H + 1] + 2 * c[1] + c[H + 1], down = c[-H - 1] + 2 * c[-1] + c[H - 1];
    const float toWorld = m_Scale.y / kMaxSample;
    const Vector3f n(-static_cast<float>(right - left) * toWorld / m_Scale.x, 8.0f,
                     -static_cast<float>(up - down) * toWorld / m_Scale.z);
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return length > 0.0f && std::isfinite(length) ? n / length : Vector3f(0.0f, 1.0f, 0.0f);
}

// Blends the normals of the cell's four corners bilinearly, unlike the heights, which follow the
// triangles. Blending shortens the vector, so it is normalized again.
Vector3f Heightmap::InterpolatedNormalAt(float u, float v) const
{
    if (!HasSamples())
        return Vector3f(0.0f, 1.0f, 0.0f);
    const float fx = SampleCoordinate(u, m_Width), fz = SampleCoordinate(v, m_Height);
    const int ix = static_cast<int>(fx), iz = static_cast<int>(fz);
    const float dx = fx - static_cast<float>(ix), dz = fz - static_cast<float>(iz);
    const Vector3f n00 = SobelNormal(ix, iz), n10 = SobelNormal(ix + 1, iz);
    const Vector3f n01 = SobelNormal(ix, iz + 1), n11 = SobelNormal(ix + 1, iz + 1);
    const Vector3f a = n00 + (n10 - n00) * dx, b = n01 + (n11 - n01) * dx;
    const Vector3f n = a + (b - a) * dz;
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return length > 0.0f ? n / length : Vector3f(0.0f, 1.0f, 0.0f);
}

// There is one interval fewer than samples: 65 samples at a spacing of 2 span 128. The y component
// is the height scale itself, not the highest sample.
Vector3f Heightmap::TerrainSize() const
{
    return Vector3f(m_Scale.x * static_cast<float>(m_Width - 1), m_Scale.y, m_Scale.z * static_cast<float>(m_Height - 1));
}

// Patches are numbered level by level from the finest, each level being a square of 2^(m_Levels -
// level) patches a side. With m_Levels = 2, level 0 takes 0 to 15, level 1 takes 16 to 19 and
// level 2 is 20. Patch (1, 1) of level 1 is 16 + 1 + 1 * 2 = 19. Nothing is range checked; callers
// with outside input go through ValidPatch first.
int Heightmap::PatchIndex(int x, int y, int level) const
{
    int index = 0;
    for (int i = 0; i < level; ++i)
        index += 1 << (2 * (m_Levels - i));
    return index + x + y * (1 << (m_Levels - level));
}

int Heightmap::PatchCount() const
{
    // The single patch of the coarsest level has the last index, so the count is one more: 21 for
    // two levels.
    return PatchIndex(0, 0, m_Levels) + 1;
}

namespace
{
bool ValidPatch(int x, int y, int level, int levels)
{
    // These tests come before the shift and keep its count between 0 and kMaxLevels.
    if (level < 0 || level > levels || levels > kMaxLevels)
        return false;
    const int side = 1 << (levels - level);
    return x >= 0 && y >= 0 && x < side && y < side;
}
}  // namespace

float Heightmap::PatchError(int x, int y, int level) const
{
    if (!ValidPatch(x, y, level, m_Levels))
        return 0.0f;
    const size_t index = static_cast<size_t>(PatchIndex(x, y, level));
    // The table may be shorter than the levels imply, so the index is checked against its actual
    // size too.
    return index < m_PrecomputedError.size() ? m_PrecomputedError[index] : 0.0f;
}

// The box is in the terrain's local space. The min and max heights are stored as pairs, at 2 *
// index and 2 * index + 1, and are scaled by m_Scale.y here. A patch without an entry gets a flat
// box at height 0 with its usual footprint.
AABB Heightmap::PatchBounds(int x, int y, int level) const
{
    float lo = 0.0f, hi = 0.0f;
    if (ValidPatch(x, y, level, m_Levels))
    {
        const size_t index = static_cast<size_t>(PatchIndex(x, y, level));
        if (2 * index + 1 < m_MinMaxPatchHeights.size())
        {
            lo = m_MinMaxPatchHeights[2 * index] * m_Scale.y;
            hi = m_MinMaxPatchHeights[2 * index + 1] * m_Scale.y;
        }
    }
    // A level past the quadtree (a caller's mistake) keeps the shift defined.
    const float span = static_cast<float>((1 << std::clamp(level, 0, kMaxLevels)) * 16);
    // A patch covers 16 intervals at its own level: at level 1 the span is 32 samples, so with a
    // scale of 2 patch x = 1 runs from 64 to 128.
    const float x0 = static_cast<float>(x) * span * m_Scale.x, x1 = static_cast<float>(x + 1) * span * m_Scale.x;
    const float z0 = static_cast<float>(y) * span * m_Scale.z, z1 = static_cast<float>(y + 1) * span * m_Scale.z;
    Vector3f extent((x1 - x0) * 0.5f, (hi - lo) * 0.5f, (z1 - z0) * 0.5f);
    // Keeps a flat patch from having a box of zero height; the negated test catches NaN too.
    if (!(extent.y >= 0.0001f))
        extent.y = 0.0001f;
    return AABB(Vector3f((x0 + x1) * 0.5f, (lo + hi) * 0.5f, (z0 + z1) * 0.5f), extent);
}

// Writes the vertices with z running fastest. A stream with null data is skipped, and the others
// advance by their own stride in bytes, so they may be interleaved in one buffer or kept apart.
void Heightmap::FillPatchVertices(PatchStream positions, PatchStream normals, PatchStream uvs, int x, int y,
                                  int level, const TerrainNeighbours& neighbours) const
{
    const int step = 1 << std::clamp(level, 0, kMaxLevels);
    const float toU = m_Width > 1 ? 1.0f / static_cast<float>(m_Width - 1) : 0.0f;
    const float toV = m_Height > 1 ? 1.0f / static_cast<float>(m_Height - 1) : 0.0f;
    const bool samples = HasSamples();
    auto* position = static_cast<uint8_t*>(positions.data);
    auto* normal = static_cast<uint8_t*>(normals.data);
    auto* uv = static_cast<uint8_t*>(uvs.data);
    for (int i = 0; i < kPatchSize; ++i)
    {
        // Coarser levels skip samples but land on the same grid: patch x = 1 at level 1 starts at
        // sample 32 and goes on in steps of 2. Normals still use the directly adjacent samples, so
        // a given sample has the same normal at every level.
        const int sx = (16 * x + i) * step;
        const bool insideX = samples && sx >= 1 && sx + 1 < m_Width;
        for (int j = 0; j < kPatchSize; ++j)
        {
            const int sz = (16 * y + j) * step;
            // Away from the border the clamping and the neighbour lookup can be left out, which is
            // the case for most vertices of a large terrain.
            const bool inside = insideX && sz >= 1 && sz + 1 < m_Height;
            if (position != nullptr)
            {
                const float height = inside ? SampleHeight(sx, sz) : HeightAt(sx, sz);
                *reinterpret_cast<Vector3f*>(position) =
                    Vector3f(static_cast<float>(sx) * m_Scale.x, height, static_cast<float>(sz) * m_Scale.z);
                position += positions.stride;
            }
            if (normal != nullptr)
            {
                *reinterpret_cast<Vector3f*>(normal) =
                    inside ? InteriorSobelNormal(sx, sz) : NeighbourSobelNormal(sx, sz, neighbours);
                normal += normals.stride;
            }
            if (uv != nullptr)
            {
                *reinterpret_cast<Vector2f*>(uv) = Vector2f(static_cast<float>(sx) * toU, static_cast<float>(sz) * toV);
                uv += uvs.stride;
            }
        }
    }
}

void Heightmap::ReleaseHeightField()
{
    // The member is cleared before the release, so a second call finds nothing to do. Without a
    // physics module the field is released directly.
    physx::PxHeightField* field = m_HeightField;
    m_HeightField = nullptr;
    if (field == nullptr)
        return;
    if (IPhysics* physics = GetIPhysics())
        physics->ReleaseKitObject(static_cast<physx::PxBase*>(field));
    else
        field->release();
}

// Builds the field on first use and returns the kept one afterwards. The result is null without a
// physics module, without samples or when memory runs out; nothing is stored then, so the next
// call tries again.
physx::PxHeightField* Heightmap::PhysicsHeightField()
{
    if (m_HeightField == nullptr)
    {
        IPhysics* physics = GetIPhysics();
        if (physics == nullptr || !HasSamples())
            return nullptr;
        // Counted in 64 bits, at four bytes per PhysX sample: 4097 a side takes 67,141,636 bytes.
        const uint64_t bytes = static_cast<uint64_t>(m_Width) * static_cast<uint64_t>(m_Height) * 4u;
        auto* samples = new (std::nothrow) physx::PxHeightFieldSample[static_cast<size_t>(m_Width) * m_Height];
        if (samples == nullptr)
        {
            LogMessageFormat(kLogModeError, "", __LINE__, m_Owner != nullptr ? m_Owner->GetInstanceID() : 0,
                             "Insufficient memory for allocating terrain physics data of %lld bytes",
                             static_cast<long long>(bytes));
            return nullptr;
        }
        // Copied index for index, which works because PhysX stores row by row and the rows here
        // are our x columns. The loop runs over m_Heights while the buffer holds width * height,
        // so the two counts must agree.
        for (size_t i = 0; i < m_Heights.size(); ++i)
        {
            samples[i].height = m_Heights[i];
            samples[i].materialIndex0 = 0x80;  // material 0, tessellation flag
            samples[i].materialIndex1 = 0;
        }
        physx::PxHeightFieldDesc desc;
        desc.nbRows = static_cast<uint32_t>(m_Width);
        desc.nbColumns = static_cast<uint32_t>(m_Height);
        desc.format = physx::PxHeightFieldFormat::eS16_TM;
        desc.samples.data = samples;
        desc.samples.stride = 4;
        // The stored thickness is not negative (FindDamage checks it) and changes sign for PhysX.
        desc.thickness = -m_Thickness;
        desc.convexEdgeThreshold = 4.0f;
        desc.flags = 0;
        m_HeightField = physics->CreateHeightField(desc);
        delete[] samples;
    }
    return m_HeightField;
}

void Heightmap::OnHeightsLoaded()
{
    // The old field has to go first, or PhysicsHeightField would hand it back unchanged. The new
    // one is then ready before the users rebuild their shapes.
    ReleaseHeightField();
    PhysicsHeightField();
    // Over a copy: a rebuilding collider leaves the list and joins it again at its head.
    std::vector<HeightmapUser*> users;
    for (HeightmapUser& user : m_Users)
        users.push_back(&user);
    for (HeightmapUser* user : users)
        user->RebuildShape(nullptr);
}

// Leaves the empty state that FindDamage accepts as a terrain without ground. Scale, thickness and
// the user list are kept, and the users are not told.
void Heightmap::Clear()
{
    ReleaseHeightField();
    m_Heights.clear();
    m_PrecomputedError.clear();
    m_MinMaxPatchHeights.clear();
    m_Width = m_Height = m_Levels = 0;
}

// Returns the name of the first part that does not fit, or null when everything agrees. The order
// matters: the size and patch counts are computed from m_Levels, which must be in range by then.
const char* Heightmap::FindDamage() const
{
    if (!FinitePositive(m_Scale.x) || !FinitePositive(m_Scale.y) || !FinitePositive(m_Scale.z))
        return "heightmap scale";
    if (!(std::isfinite(m_Thickness) && m_Thickness >= 0.0f))
        return "heightmap thickness";
    // Checked first: the quadtree's shifts read the levels even of a terrain
    // without ground.
    if (m_Levels < 0 || m_Levels > kMaxLevels)
        return "heightmap levels";
    if (m_Width == 0 && m_Height == 0 && m_Heights.empty() && m_PrecomputedError.empty() &&
        m_MinMaxPatchHeights.empty())
        return nullptr;  // a terrain without ground
    // The levels fix all other sizes: with 2 levels a side is 16 * 4 + 1 = 65 samples, which means
    // 4225 heights, 21 patch errors and 42 min and max values.
    const int64_t side = 16 * (int64_t(1) << m_Levels) + 1;
    if (m_Width != side || m_Height != side)
        return "heightmap size";
    if (static_cast<uint64_t>(m_Heights.size()) != static_cast<uint64_t>(side * side))
        return "heightmap samples";
    const uint64_t patches = static_cast<uint64_t>(PatchCount());
    if (m_PrecomputedError.size() != patches || m_MinMaxPatchHeights.size() != 2 * patches)
        return "heightmap patches";
    return nullptr;
}
