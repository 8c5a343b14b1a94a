#include "Platform/Tess2/Tess2.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

struct TESStesselator
{
    // Contours waiting for the next tessellation: x, y pairs, and where each starts.
    std::vector<double> points;
    std::vector<size_t> contourStarts;
    bool nonFinite = false;

    std::vector<TESSreal> vertices;
    std::vector<TESSindex> elements;
    int vertexCount = 0;
    int elementCount = 0;
};

namespace
{
// What GLU's callbacks fill during one tessellation.
struct Run
{
    std::vector<double> xy;        // every vertex: the contours' first, then those GLU made at crossings
    std::vector<int> triangles;    // three vertex indices each
    bool failed = false;
};

void* IndexData(size_t index)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(index));
}

int DataIndex(void* data)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(data));
}

void GLAPIENTRY OnBegin(GLenum type, void* run)
{
    // With an edge-flag callback GLU gives only separate triangles.
    if (type != GL_TRIANGLES)
        static_cast<Run*>(run)->failed = true;
}

void GLAPIENTRY OnVertex(void* vertex, void* run)
{
    static_cast<Run*>(run)->triangles.push_back(DataIndex(vertex));
}

void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}

void GLAPIENTRY OnCombine(GLdouble coords[3], void* [4], GLfloat [4], void** out, void* data)
{
    Run& run = *static_cast<Run*>(data);
    const size_t index = run.xy.size() / 2;
    // Rounded to the output's floats now: every turn below is decided on the
    // coordinates the caller gets.
    run.xy.push_back(static_cast<float>(coords[0]));
    run.xy.push_back(static_cast<float>(coords[1]));
    *out = IndexData(index);
}

void GLAPIENTRY OnError(GLenum, void* run)
{
    static_cast<Run*>(run)->failed = true;
}

GLdouble GluWindingRule(int rule)
{
    switch (rule)
    {
        case TESS_WINDING_ODD: return GLU_TESS_WINDING_ODD;
        case TESS_WINDING_NONZERO: return GLU_TESS_WINDING_NONZERO;
        case TESS_WINDING_POSITIVE: return GLU_TESS_WINDING_POSITIVE;
        case TESS_WINDING_NEGATIVE: return GLU_TESS_WINDING_NEGATIVE;
        case TESS_WINDING_ABS_GEQ_TWO: return GLU_TESS_WINDING_ABS_GEQ_TWO;
        default: return 0;
    }
}

// GLU's triangles of the pending contours; false on its error.
bool Triangulate(TESStesselator& tess, GLdouble windingRule, Run& run)
{
    GLUtesselator* glu = gluNewTess();
    if (glu == nullptr)
        return false;
    gluTessProperty(glu, GLU_TESS_WINDING_RULE, windingRule);
    gluTessNormal(glu, 0.0, 0.0, 1.0);
    gluTessCallback(glu, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&OnBegin));
    gluTessCallback(glu, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&OnVertex));
    gluTessCallback(glu, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&OnEdgeFlag));
    gluTessCallback(glu, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&OnCombine));
    gluTessCallback(glu, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&OnError));
    run.xy = tess.points;
    gluTessBeginPolygon(glu, &run);
    const size_t contours = tess.contourStarts.size();
    for (size_t c = 0; c < contours; ++c)
    {
        const size_t begin = tess.contourStarts[c];
        const size_t end = c + 1 < contours ? tess.contourStarts[c + 1] : tess.points.size() / 2;
        gluTessBeginContour(glu);
        for (size_t i = begin; i < end; ++i)
        {
            // GLU copies the coordinates; the data is the vertex's index.
            GLdouble location[3] = {tess.points[2 * i], tess.points[2 * i + 1], 0.0};
            gluTessVertex(glu, location, IndexData(i));
        }
        gluTessEndContour(glu);
    }
    gluTessEndPolygon(glu);
    gluDeleteTess(glu);
    return !run.failed && run.triangles.size() % 3 == 0;
}

// The turn at corner b of a -> b -> c: positive to the left.
double Turn(const std::vector<double>& xy, int a, int b, int c)
{
    const double ux = xy[2 * b] - xy[2 * a], uy = xy[2 * b + 1] - xy[2 * a + 1];
    const double vx = xy[2 * c] - xy[2 * b], vy = xy[2 * c + 1] - xy[2 * b + 1];
    return ux * vy - uy * vx;
}

bool TurnsLeftEverywhere(const std::vector<double>& xy, int a, int b, int c)
{
    return Turn(xy, c, a, b) > 0.0 && Turn(xy, a, b, c) > 0.0 && Turn(xy, b, c, a) > 0.0;
}

uint64_t EdgeKey(int from, int to)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
}

// Merged polygons grow to at most this many vertices whatever the size asked
// (elements are still padded to the size asked).
constexpr int kMaxMerged = 32;

struct Polygon
{
    int count = 0;
    int v[kMaxMerged];
};

// Which polygon owns each directed edge: a sorted table, looked up by halves
// (no allocation per edge).
class EdgeOwners
{
public:
    void Add(int from, int to, int polygon) { m_Entries.push_back({EdgeKey(from, to), polygon}); }
    void Sort() { std::sort(m_Entries.begin(), m_Entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; }); }
    // The entry of the edge, null when there is none.
    int* Find(int from, int to)
    {
        const uint64_t key = EdgeKey(from, to);
        auto at = std::lower_bound(m_Entries.begin(), m_Entries.end(), key,
                                   [](const Entry& e, uint64_t k) { return e.key < k; });
        return at != m_Entries.end() && at->key == key ? &at->owner : nullptr;
    }

private:
    struct Entry
    {
        uint64_t key;
        int owner;
    };
    std::vector<Entry> m_Entries;
};

// Merges counter-clockwise triangles across shared edges into convex
// polygons of at most polySize vertices. Each polygon grows greedily over its
// edges in one walk, so the work is the triangles times the size (and a
// lookup per edge tried).
std::vector<Polygon> MergeConvex(const Run& run, int polySize)
{
    const std::vector<double>& xy = run.xy;
    const int limit = std::min(polySize, kMaxMerged);
    std::vector<Polygon> polygons;
    polygons.reserve(run.triangles.size() / 3);
    for (size_t t = 0; t + 2 < run.triangles.size(); t += 3)
    {
        int a = run.triangles[t], b = run.triangles[t + 1], c = run.triangles[t + 2];
        if (!TurnsLeftEverywhere(xy, a, b, c))
            std::swap(b, c);
        // A sliver whose corners disagree covers nothing worth a piece.
        if (TurnsLeftEverywhere(xy, a, b, c))
        {
            Polygon& triangle = polygons.emplace_back();
            triangle.count = 3;
            triangle.v[0] = a;
            triangle.v[1] = b;
            triangle.v[2] = c;
        }
    }
    EdgeOwners owners;
    for (size_t p = 0; p < polygons.size(); ++p)
        for (int i = 0; i < 3; ++i)
            owners.Add(polygons[p].v[i], polygons[p].v[(i + 1) % 3], static_cast<int>(p));
    owners.Sort();
    std::vector<char> alive(polygons.size(), 1);
    for (size_t p = 0; p < polygons.size(); ++p)
    {
        if (!alive[p])
            continue;
        Polygon& poly = polygons[p];
        // Walks the polygon's edges until a whole round merges nothing.
        int sinceMerge = 0;
        for (int i = 0; sinceMerge < poly.count && poly.count < limit;)
        {
            const int n = poly.count;
            i %= n;
            const int a = poly.v[i], b = poly.v[(i + 1) % n];
            const int* found = owners.Find(b, a);
            const int q = found == nullptr ? -1 : *found;
            if (q < 0 || q == static_cast<int>(p) || !alive[q] || n + polygons[q].count - 2 > limit)
            {
                ++i;
                ++sinceMerge;
                continue;
            }
            const Polygon& other = polygons[q];
            const int m = other.count;
            int j = 0;
            while (j < m && other.v[j] != b)
                ++j;
            // Overlapping triangles can leave an edge's owner without it.
            if (j == m || other.v[(j + 1) % m] != a)
            {
                ++i;
                ++sinceMerge;
                continue;
            }
            // other: b, a, then its rest; merged: poly from b round to a, then other's rest.
            const int afterA = other.v[(j + 2) % m], beforeB = other.v[(j + m - 1) % m];
            const int beforeA = poly.v[(i + n - 1) % n], afterB = poly.v[(i + 2) % n];
            // Only the two joined corners change: convex when both still turn left (or go straight).
            if (!(Turn(xy, beforeA, a, afterA) >= 0.0) || !(Turn(xy, beforeB, b, afterB) >= 0.0))
            {
                ++i;
                ++sinceMerge;
                continue;
            }
            Polygon merged;
            for (int k = 0; k < n; ++k)
                merged.v[merged.count++] = poly.v[(i + 1 + k) % n];  // b ... a
            for (int k = 2; k < m; ++k)
                merged.v[merged.count++] = other.v[(j + k) % m];
            if (int* entry = owners.Find(a, b))
                *entry = -1;
            if (int* entry = owners.Find(b, a))
                *entry = -1;
            for (int k = 0; k < m; ++k)
                if (int* entry = owners.Find(other.v[(j + k) % m], other.v[(j + k + 1) % m]); entry != nullptr && *entry == q)
                    *entry = static_cast<int>(p);
            alive[q] = 0;
            poly = merged;
            i = 0;
            sinceMerge = 0;
        }
    }
    std::vector<Polygon> kept;
    kept.reserve(polygons.size());
    for (size_t p = 0; p < polygons.size(); ++p)
        if (alive[p])
            kept.push_back(polygons[p]);
    return kept;
}

void ClearOutput(TESStesselator& tess)
{
    tess.vertices.clear();
    tess.elements.clear();
    tess.vertexCount = 0;
    tess.elementCount = 0;
}

void ForgetContours(TESStesselator& tess)
{
    tess.points.clear();
    tess.contourStarts.clear();
    tess.nonFinite = false;
}
}  // namespace

TESStesselator* tessNewTess(TESSalloc*)
{
    return new (std::nothrow) TESStesselator();
}

void tessDeleteTess(TESStesselator* tess)
{
    delete tess;
}

void tessAddContour(TESStesselator* tess, int size, const void* pointer, int stride, int count)
{
    if (tess == nullptr || pointer == nullptr || count <= 0 || (size != 2 && size != 3) ||
        stride < size * static_cast<int>(sizeof(float)))
        return;
    tess->contourStarts.push_back(tess->points.size() / 2);
    const unsigned char* bytes = static_cast<const unsigned char*>(pointer);
    for (int i = 0; i < count; ++i)
    {
        float p[2];
        std::memcpy(p, bytes + static_cast<size_t>(i) * static_cast<size_t>(stride), sizeof(p));
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            tess->nonFinite = true;
        tess->points.push_back(p[0]);
        tess->points.push_back(p[1]);
    }
}

int tessTesselate(TESStesselator* tess, int windingRule, int elementType, int polySize, int vertexSize,
                  const TESSreal*)
{
    if (tess == nullptr)
        return 0;
    ClearOutput(*tess);
    const GLdouble rule = GluWindingRule(windingRule);
    const bool usable = rule != 0 && elementType == TESS_POLYGONS && polySize >= 3 &&
                        (vertexSize == 2 || vertexSize == 3) && !tess->nonFinite;
    Run run;
    const bool ran = usable && Triangulate(*tess, rule, run);
    ForgetContours(*tess);
    if (!ran)
        return 0;
    const std::vector<Polygon> polygons = MergeConvex(run, polySize);
    const size_t vertexCount = run.xy.size() / 2;
    tess->vertices.reserve(vertexCount * static_cast<size_t>(vertexSize));
    for (size_t v = 0; v < vertexCount; ++v)
    {
        tess->vertices.push_back(static_cast<TESSreal>(run.xy[2 * v]));
        tess->vertices.push_back(static_cast<TESSreal>(run.xy[2 * v + 1]));
        if (vertexSize == 3)
            tess->vertices.push_back(0.0f);
    }
    tess->elements.reserve(polygons.size() * static_cast<size_t>(polySize));
    for (const Polygon& polygon : polygons)
    {
        tess->elements.insert(tess->elements.end(), polygon.v, polygon.v + polygon.count);
        tess->elements.insert(tess->elements.end(), static_cast<size_t>(polySize - polygon.count), TESS_UNDEF);
    }
    tess->vertexCount = static_cast<int>(vertexCount);
    tess->elementCount = static_cast<int>(polygons.size());
    return 1;
}

int tessGetVertexCount(TESStesselator* tess)
{
    return tess != nullptr ? tess->vertexCount : 0;
}

const TESSreal* tessGetVertices(TESStesselator* tess)
{
    return tess != nullptr && !tess->vertices.empty() ? tess->vertices.data() : nullptr;
}

int tessGetElementCount(TESStesselator* tess)
{
    return tess != nullptr ? tess->elementCount : 0;
}

const TESSindex* tessGetElements(TESStesselator* tess)
{
    return tess != nullptr && !tess->elements.empty() ? tess->elements.data() : nullptr;
}
