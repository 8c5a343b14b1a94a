/*
 * Turns the fourth byte of each pixel into closed outlines of the solid areas and their holes.
 * Generate marks the corners of solid pixels in a CornerMask, traces one contour after another and
 * erases each from a working copy, so that whatever lies inside it comes up next. PreSimplify
 * thins each contour, ComputeNormals gives the directions in which it is pushed outwards, and a
 * simplifier then removes the cheapest points until a target is met. PlainSimplifier and
 * IndexedSimplifier take the same steps with different lookups, so a change to the rules of one
 * belongs in the other too. Outer outlines are clipped last, and all points end on whole
 * coordinates.
 */
#include "Runtime/Sprites/SpriteOutlineGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

namespace
{
// ---- the corner grids

// (w + 1) x (h + 1) points in 32-bit words, row by row.
class CornerMask
{
public:
    // m_Words is sized from m_Stride and m_Rows, so both must stay declared before it: members are
    // initialised in declaration order. A 3 x 2 image has 4 x 3 = 12 points and takes one word.
    CornerMask(int w, int h)
        : m_Stride(static_cast<int64_t>(w) + 1), m_Rows(static_cast<int64_t>(h) + 1),
          m_Words(static_cast<size_t>((m_Stride * m_Rows + 31) / 32), 0u)
    {
    }
    int64_t Stride() const { return m_Stride; }
    // Points outside the grid read as clear, which lets the tracer probe all eight neighbours of a
    // border point without checks of its own.
    bool Get(int64_t x, int64_t y) const
    {
        if (x < 0 || y < 0 || x >= m_Stride || y >= m_Rows)
            return false;
        const int64_t i = y * m_Stride + x;
        return ((m_Words[static_cast<size_t>(i >> 5)] >> (i & 31)) & 1u) != 0;
    }
    // Unlike Get and ToggleRow, the single point writers do no range check; x must be in [0, w]
    // and y in [0, h], or the index lands in another row or past the words.
    void Set(int64_t x, int64_t y) { SetIndex(y * m_Stride + x); }
    void SetIndex(int64_t i) { m_Words[static_cast<size_t>(i >> 5)] |= 1u << (i & 31); }
    void Clear(int64_t x, int64_t y)
    {
        const int64_t i = y * m_Stride + x;
        m_Words[static_cast<size_t>(i >> 5)] &= ~(1u << (i & 31));
    }
    // Toggles points [x0, x1) of row y, a word at a time.
    void ToggleRow(int64_t y, int64_t x0, int64_t x1)
    {
        x0 = std::max<int64_t>(x0, 0);
        x1 = std::min<int64_t>(x1, m_Stride);
        if (y < 0 || y >= m_Rows || x0 >= x1)
            return;
        int64_t i = y * m_Stride + x0;
        const int64_t end = y * m_Stride + x1;
        while (i < end)
        {
            const int64_t bit = i & 31;
            const int64_t n = std::min<int64_t>(32 - bit, end - i);
            // A shift by 32 is undefined, hence the separate full mask. Toggling [30, 70) of row 0
            // takes three rounds: 2 bits from bit 30 (0xC0000000), a whole word, then 6 bits
            // (0x3F).
            const uint32_t mask = n == 32 ? 0xFFFFFFFFu : (((1u << n) - 1u) << bit);
            m_Words[static_cast<size_t>(i >> 5)] ^= mask;
            i += n;
        }
    }
    // The first set point at or after index from; -1 when none is left.
    int64_t FindFirstSet(int64_t from) const
    {
        const int64_t total = m_Stride * m_Rows;
        if (from >= total)
            return -1;
        size_t word = static_cast<size_t>(from >> 5);
        // Bits below from are masked off in the first word only; later words are taken whole.
        uint32_t bits = m_Words[word] & (0xFFFFFFFFu << (from & 31));
        while (true)
        {
            if (bits != 0)
            {
                const int64_t i = static_cast<int64_t>(word) * 32 + __builtin_ctz(bits);
                // The last word can hold bits past the final point, so an index found there is
                // checked against the total.
                return i < total ? i : -1;
            }
            if (++word >= m_Words.size())
                return -1;
            bits = m_Words[word];
        }
    }

private:
    int64_t m_Stride;
    int64_t m_Rows;
    std::vector<uint32_t> m_Words;
};

// The eight neighbour directions in the tracer's order.
constexpr int kDX[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Neighbouring codes are 45 degrees apart and wrap round, which is why code arithmetic is done
// with & 7: code 0 points to smaller x, code 2 to smaller y, code 4 to larger x.
constexpr int kDY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// The first direction tried from a neighbour (dx, dy) = previous - current,
// which is also the direction code of a step: the index after the one
// pointing back. -1 for (0, 0).
int FirstTriedDirection(int dx, int dy)
{
    // A step to larger x has previous - current = (-1, 0), which is entry 0, so its code is 1.
    // Offsets that are not one of the eight neighbours also give -1.
    for (int k = 0; k < 8; ++k)
        if (kDX[k] == dx && kDY[k] == dy)
            return (k + 1) & 7;
    return -1;
}

// A corner of the pixel grid rather than a pixel: x runs from 0 to w and y from 0 to h, both
// included.
struct GridPoint
{
    int32_t x, y;
    bool operator==(const GridPoint& o) const { return x == o.x && y == o.y; }
};

// ---- geometry shared by both simplifier forms

struct Vec
{
    float x, y;
};

// Twice the signed area of the triangle (0, a, b). The costs below are sums of such values, so
// they are all doubled areas and can be compared with each other.
inline float Cross(float ax, float ay, float bx, float by)
{
    return ax * by - ay * bx;
}

// The normalised sum of the right-hand unit normals of the edges into and
// out of Q.
Vec VertexNormal(float px, float py, float qx, float qy, float nx, float ny)
{
    // An edge shorter than the threshold gives a zero normal, so the other edge alone decides. For
    // (0,0), (1,0), (1,1) the edge normals are (0,-1) and (1,0) and the result is about (0.71,
    // -0.71). Where the outline doubles back on itself the two cancel, and the point gets no
    // direction to move in.
    auto rightNormal = [](float ex, float ey) {
        const float length = std::sqrt(ex * ex + ey * ey);
        if (length <= 0.00001f)
            return Vec{0.0f, 0.0f};
        return Vec{ey / length, -ex / length};
    };
    const Vec a = rightNormal(qx - px, qy - py);
    const Vec b = rightNormal(nx - qx, ny - qy);
    const float sx = a.x + b.x, sy = a.y + b.y;
    const float length = std::sqrt(sx * sx + sy * sy);
    if (length <= 0.00001f)
        return Vec{0.0f, 0.0f};
    return Vec{sx / length, sy / length};
}

// 1 when Q dips inwards from the line P-N, so that dropping it only adds area; -1 when Q juts out.
// With y growing downwards, (0,0), (1,0), (1,1) gives c = -1 and so -1. For points on one line the
// direction from P to N decides, so a straight run gets 1 one way and -1 the other.
int Turn(float px, float py, float qx, float qy, float nx, float ny)
{
    const float c = Cross(nx - px, ny - py, qx - px, qy - py);
    if (c > 0.0f || (c == 0.0f && (ny > py || (py == ny && nx < px))))
        return 1;
    return -1;
}

// Floats ordered as integers, so that a distance in units in the last place
// is a difference.
int64_t OrderedBits(float v)
{
    int32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    // Negative floats have larger bit patterns the further they are from zero, so they are
    // mirrored. Both zeros map to 0, and the smallest negative value maps to -1. The subtraction
    // is done in 64 bits because it would not fit in 32 for every pattern.
    return bits < 0 ? static_cast<int64_t>(INT32_MIN) - bits : bits;
}

// The tolerance scales with the values: a few units near 1 are about a ten-millionth, but near 0
// they are so tiny that practically only zero itself matches.
bool WithinUlps(float a, float b, int ulps)
{
    return std::llabs(OrderedBits(a) - OrderedBits(b)) <= ulps;
}

// The five points around a removal candidate Q, with the normals of P and N.
struct Neighbourhood
{
    float ppx, ppy, px, py, qx, qy, nx, ny, nnx, nny;
    // Normal of P, then normal of N. nnx_ and nny_ differ only by the underscore from nnx and nny,
    // which are the position of the point after N.
    float npx, npy, nnx_, nny_;
    int turn;
};

// Removal cost and move distance of Q (cost -1: not removable).
void RemovalCost(const Neighbourhood& h, float& cost, float& move)
{
    move = 0.0f;
    // An inward point can go without moving its neighbours: the cost is twice the triangle P, Q, N
    // that gets filled. For P (0,0), Q (2,1), N (4,0) that is 4 for an area of 2.
    if (h.turn == 1)
    {
        const float c = Cross(h.nx - h.px, h.ny - h.py, h.qx - h.px, h.qy - h.py);
        cost = c >= 0.0f ? c : -1.0f;
        return;
    }
    cost = -1.0f;
    // An outward point is replaced by pushing P and N along their own normals until the line
    // between them runs through Q, so the outline still covers it. That is not tried when the two
    // normals are at a right angle or more apart, or practically equal.
    const float dot = h.npx * h.nnx_ + h.npy * h.nny_;
    if (dot < 0.0f || WithinUlps(dot, 0.0f, 10) || WithinUlps(dot, 1.0f, 10))
        return;
    // With P + s * normal of P and N + s * normal of N on one line with Q, the distance s solves
    // F*s*s - G*s + H = 0. Example: P (0,0), Q (2,-1), N (4,0) with normals (-0.6,-0.8) and
    // (0.6,-0.8) gives F = -0.96, G = 2, H = 4 and the roots -3.33 and 1.25. Moving by 1.25 lifts
    // both points to y = -1, the height of Q.
    const float F = Cross(h.nnx_, h.nny_, h.npx, h.npy);
    const float G = h.npy * (h.px - h.nx) - (h.py - h.ny) * h.npx + (h.nnx_ - h.npx) * (h.qy - h.py) -
                    (h.nny_ - h.npy) * (h.qx - h.px);
    const float H = (h.px - h.nx) * (h.qy - h.py) - (h.py - h.ny) * (h.qx - h.px);
    float s = 0.0f;
    // A tiny F would blow up the division by 2F, so the equation is then solved as a linear one;
    // if G vanishes as well there is no distance to find.
    if (std::fabs(F) < 0.00001f)
    {
        if (std::fabs(G) <= 0.00001f)
            return;
        s = H / G;
    }
    else
    {
        const float discriminant = G * G - 4.0f * F * H;
        if (discriminant < 0.0f)
            return;
        const float root = std::sqrt(discriminant);
        const float a = (G + root) / (2.0f * F);
        const float b = (G - root) / (2.0f * F);
        // Two positive roots: the shorter move wins. Otherwise the larger root is the only one
        // that can be usable.
        s = (a > 0.0f && b > 0.0f) ? std::min(a, b) : std::max(a, b);
    }
    // Written as a negation so that a NaN is turned away together with negative distances. The
    // cost is still -1 here.
    if (!(s >= 0.0f))
        return;
    const float p2x = h.px + s * h.npx, p2y = h.py + s * h.npy;
    const float n2x = h.nx + s * h.nnx_, n2y = h.ny + s * h.nny_;
    // Four doubled triangle areas make up the strip between the old and the new outline: N2-N-Q,
    // P2-P-Q, and the slivers at the edges from PP and to NN. A negative sum also counts as not
    // removable, since the callers accept only costs of at least 0.
    cost = Cross(n2x - h.qx, n2y - h.qy, h.nx - h.qx, h.ny - h.qy) +
           Cross(h.qx - p2x, h.qy - p2y, h.px - p2x, h.py - p2y) +
           Cross(p2x - h.ppx, p2y - h.ppy, h.px - h.ppx, h.py - h.ppy) +
           Cross(h.nnx - n2x, h.nny - n2y, h.nx - n2x, h.ny - n2y);
    move = s;
}

// Whether segment a->b crosses edge c->d: edges sharing an end point
// exactly, or nearly parallel, never do.
bool SegmentCrossesEdge(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy)
{
    // The edges next to the candidate are still in the outline while it is tested and touch it at
    // these points. The comparison has to be exact, so the coordinates must be passed on
    // unchanged.
    if ((cx == ax && cy == ay) || (cx == bx && cy == by) || (dx == ax && dy == ay) || (dx == bx && dy == by))
        return false;
    // Differences and products are taken in double so that less of the float coordinates is lost
    // in the determinant.
    const double rx = static_cast<double>(bx) - ax, ry = static_cast<double>(by) - ay;
    const double sx = static_cast<double>(dx) - cx, sy = static_cast<double>(dy) - cy;
    const double det = rx * sy - ry * sx;
    if (std::fabs(det) < 0.00001)
        return false;
    const double qx = static_cast<double>(cx) - ax, qy = static_cast<double>(cy) - ay;
    const double t = (qx * sy - qy * sx) / det;
    const double u = (qx * ry - qy * rx) / det;
    // t is the position along a->b and u the one along c->d. Both ranges are closed, so touching
    // at an end point counts as a crossing unless that point is shared exactly.
    return t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0;
}

// ---- the reference simplifier: every point scanned, every edge tested

class PlainSimplifier
{
public:
    // Keeps a reference and edits the caller's vector in place, which must outlive the object.
    explicit PlainSimplifier(std::vector<OutlinePoint>& points) : m_Points(points) {}

    void Run(int target)
    {
        const int n = static_cast<int>(m_Points.size());
        for (int i = 0; i < n; ++i)
            m_Dirty.push_back(i);
        bool removed = true;
        while (true)
        {
            // The size is taken before the removal, so the removal that starts at exactly target
            // points still happens: with target 6, 8 points go to 7, 6 and then 5. The indexed
            // form counts the same way.
            const size_t before = m_Points.size();
            // All normals and turns come first, as a cost reads the normals of both neighbours;
            // mixing the two loops would use old ones.
            for (int i : m_Dirty)
                Refresh(i);
            for (int i : m_Dirty)
                Cost(i);
            m_Dirty.clear();
            removed = RemoveOne();
            if (!removed || static_cast<int>(before) <= target)
                break;
        }
    }

private:
    // The remainder of a negative number is negative in C++, hence the second step: with 6 points,
    // -2 becomes 4.
    int Wrap(int i) const
    {
        const int n = static_cast<int>(m_Points.size());
        return ((i % n) + n) % n;
    }
    void Refresh(int i)
    {
        OutlinePoint& q = m_Points[static_cast<size_t>(i)];
        const OutlinePoint& p = m_Points[static_cast<size_t>(Wrap(i - 1))];
        const OutlinePoint& n = m_Points[static_cast<size_t>(Wrap(i + 1))];
        const Vec normal = VertexNormal(p.x, p.y, q.x, q.y, n.x, n.y);
        q.normalX = normal.x;
        q.normalY = normal.y;
        q.turn = Turn(p.x, p.y, q.x, q.y, n.x, n.y);
    }
    Neighbourhood Around(int i) const
    {
        const OutlinePoint& pp = m_Points[static_cast<size_t>(Wrap(i - 2))];
        const OutlinePoint& p = m_Points[static_cast<size_t>(Wrap(i - 1))];
        const OutlinePoint& q = m_Points[static_cast<size_t>(i)];
        const OutlinePoint& n = m_Points[static_cast<size_t>(Wrap(i + 1))];
        const OutlinePoint& nn = m_Points[static_cast<size_t>(Wrap(i + 2))];
        return Neighbourhood{pp.x, pp.y, p.x, p.y, q.x, q.y, n.x, n.y, nn.x, nn.y,
                             p.normalX, p.normalY, n.normalX, n.normalY, q.turn};
    }
    void Cost(int i)
    {
        OutlinePoint& q = m_Points[static_cast<size_t>(i)];
        RemovalCost(Around(i), q.removalCost, q.moveDistance);
    }
    bool Crosses(float ax, float ay, float bx, float by) const
    {
        const size_t n = m_Points.size();
        for (size_t j = 0; j < n; ++j)
        {
            const OutlinePoint& c = m_Points[j];
            const OutlinePoint& d = m_Points[(j + 1) % n];
            if (SegmentCrossesEdge(ax, ay, bx, by, c.x, c.y, d.x, d.y))
                return true;
        }
        return false;
    }
    bool RemoveOne()
    {
        const int n = static_cast<int>(m_Points.size());
        // A removal needs PP, P, Q, N and NN to be five different points; with four, PP and NN
        // would be the same one. No outline therefore shrinks below four points here.
        if (n < 5)
            return false;
        // Each failed attempt marks one point as not removable, so after at most n failures the
        // scan finds nothing and returns.
        for (int attempt = 0; attempt <= n; ++attempt)
        {
            int best = -1;
            float bestKey = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                const OutlinePoint& q = m_Points[static_cast<size_t>(i)];
                // Skips NaN costs as well as negative ones.
                if (!(q.removalCost >= 0.0f))
                    continue;
                const float key = q.removalCost + q.accumulatedCost;
                // Strictly less, so the lowest index wins a tie. The heap order of the indexed
                // form follows the same rule.
                if (best < 0 || key < bestKey)
                {
                    best = i;
                    bestKey = key;
                }
            }
            if (best < 0)
                return false;
            OutlinePoint& q = m_Points[static_cast<size_t>(best)];
            const int ip = Wrap(best - 1), in = Wrap(best + 1), ipp = Wrap(best - 2), inn = Wrap(best + 2);
            OutlinePoint& p = m_Points[static_cast<size_t>(ip)];
            OutlinePoint& nx = m_Points[static_cast<size_t>(in)];
            const OutlinePoint& pp = m_Points[static_cast<size_t>(ipp)];
            const OutlinePoint& nn = m_Points[static_cast<size_t>(inn)];
            if (q.turn == -1)
            {
                const float s = q.moveDistance;
                const float p2x = p.x + s * p.normalX, p2y = p.y + s * p.normalY;
                const float n2x = nx.x + s * nx.normalX, n2y = nx.y + s * nx.normalY;
                // All three new edges are tested before anything is written, so a refused removal
                // leaves the outline as it was.
                if (Crosses(pp.x, pp.y, p2x, p2y) || Crosses(p2x, p2y, n2x, n2y) || Crosses(n2x, n2y, nn.x, nn.y))
                {
                    // The point stays out of the running until a removal nearby puts it in m_Dirty
                    // and gives it a new cost.
                    q.removalCost = -1.0f;
                    continue;
                }
                p.x = p2x;
                p.y = p2y;
                nx.x = n2x;
                nx.y = n2y;
                // The neighbours inherit the cost, which raises their keys. Repeated removals at
                // one spot become dearer and spread over the outline.
                p.accumulatedCost += q.removalCost;
                nx.accumulatedCost += q.removalCost;
                // P and N moved, which also changes the edges at PP and NN. In the other branch
                // nothing moves, and only P and N get new edges.
                m_Dirty = {ipp, ip, in, inn};
            }
            else
            {
                if (Crosses(p.x, p.y, nx.x, nx.y))
                {
                    q.removalCost = -1.0f;
                    continue;
                }
                p.accumulatedCost += q.removalCost;
                nx.accumulatedCost += q.removalCost;
                m_Dirty = {ip, in};
            }
            m_Points.erase(m_Points.begin() + best);
            // Erasing shifts every later point down by one. Removing point 0 of 6 has the
            // neighbours 5 and 1, which become 4 and 0. The references taken above are no longer
            // valid from here on.
            for (int& d : m_Dirty)
                if (d > best)
                    --d;
            return true;
        }
        return false;
    }

    std::vector<OutlinePoint>& m_Points;
    // Indices of points whose normal and cost are recomputed at the start of the next round; they
    // refer to the array after the erase.
    std::vector<int> m_Dirty;
};

// ---- the indexed simplifier: a ring of links, a heap of costs, a grid of
// edges. Ties go to the lowest original index, which is the first point in
// the plain form's array (erasing keeps the order).

class IndexedSimplifier
{
public:
    // Links the points into a ring and enters each edge in the grid. Points keep their original
    // index for good and are only marked dead, so m_Points is not resized and references into it
    // hold until the end of Run.
    explicit IndexedSimplifier(std::vector<OutlinePoint>& points) : m_Points(points)
    {
        const int n = static_cast<int>(points.size());
        m_Prev.resize(static_cast<size_t>(n));
        m_Next.resize(static_cast<size_t>(n));
        m_Alive.assign(static_cast<size_t>(n), 1);
        m_CostStamp.assign(static_cast<size_t>(n), 0);
        m_EdgeStamp.assign(static_cast<size_t>(n), 0);
        m_Visited.assign(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i)
        {
            m_Prev[static_cast<size_t>(i)] = (i + n - 1) % n;
            m_Next[static_cast<size_t>(i)] = (i + 1) % n;
        }
        m_Count = n;
        MakeGrid();
        for (int i = 0; i < n; ++i)
            RegisterEdge(i);
    }

    void Run(int target)
    {
        for (int i = 0; i < m_Count; ++i)
            m_Dirty.push_back(i);
        while (true)
        {
            const int before = m_Count;
            for (int i : m_Dirty)
                Refresh(i);
            for (int i : m_Dirty)
                Cost(i);
            m_Dirty.clear();
            const bool removed = RemoveOne();
            if (!removed || before <= target)
                break;
        }
        // Compacts the survivors in their original order. The links and stamps still refer to the
        // old indices afterwards, so an object serves for one Run.
        std::vector<OutlinePoint> kept;
        kept.reserve(static_cast<size_t>(m_Count));
        for (size_t i = 0; i < m_Points.size(); ++i)
            if (m_Alive[i])
                kept.push_back(m_Points[i]);
        m_Points.swap(kept);
    }

private:
    struct HeapEntry
    {
        float key;
        int32_t id;
        uint32_t stamp;
        // Used through std::greater, which turns the queue into a smallest-first heap with the
        // lower id on top for equal keys.
        bool operator>(const HeapEntry& o) const { return key > o.key || (key == o.key && id > o.id); }
    };
    struct CellEntry
    {
        // An entry counts only while its stamp equals the one in m_EdgeStamp for that edge;
        // outdated ones stay in the cells until Crosses meets them.
        int32_t edge;
        uint32_t stamp;
    };

    OutlinePoint& At(int i) { return m_Points[static_cast<size_t>(i)]; }
    int Prev(int i) const { return m_Prev[static_cast<size_t>(i)]; }
    int Next(int i) const { return m_Next[static_cast<size_t>(i)]; }

    void Refresh(int i)
    {
        OutlinePoint& q = At(i);
        const OutlinePoint& p = At(Prev(i));
        const OutlinePoint& n = At(Next(i));
        const Vec normal = VertexNormal(p.x, p.y, q.x, q.y, n.x, n.y);
        q.normalX = normal.x;
        q.normalY = normal.y;
        q.turn = Turn(p.x, p.y, q.x, q.y, n.x, n.y);
    }
    void Cost(int i)
    {
        const int ip = Prev(i), in = Next(i);
        const OutlinePoint& pp = At(Prev(ip));
        const OutlinePoint& p = At(ip);
        OutlinePoint& q = At(i);
        const OutlinePoint& n = At(in);
        const OutlinePoint& nn = At(Next(in));
        const Neighbourhood h{pp.x, pp.y, p.x, p.y, q.x, q.y, n.x, n.y, nn.x, nn.y,
                              p.normalX, p.normalY, n.normalX, n.normalY, q.turn};
        RemovalCost(h, q.removalCost, q.moveDistance);
        Push(i);
    }
    void Push(int i)
    {
        // The stamp goes up even when the point is not removable, so any older heap entry for it
        // is void. The queue cannot change an entry in place, so outdated ones are skipped when
        // popped.
        const uint32_t stamp = ++m_CostStamp[static_cast<size_t>(i)];
        const OutlinePoint& q = At(i);
        if (q.removalCost >= 0.0f)
            m_Heap.push(HeapEntry{q.removalCost + q.accumulatedCost, i, stamp});
    }

    // -- the grid of edges (edge i runs from point i to its next)
    void MakeGrid()
    {
        float minX = std::numeric_limits<float>::max(), minY = minX;
        float maxX = -minX, maxY = -minX;
        for (const OutlinePoint& p : m_Points)
        {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        const double spanX = std::max(1.0, static_cast<double>(maxX) - minX);
        const double spanY = std::max(1.0, static_cast<double>(maxY) - minY);
        const double n = std::max<double>(1.0, static_cast<double>(m_Points.size()));
        // Aims at about one cell per point. 100 points over 40 x 90 give sqrt(3600 / 100) = 6, so
        // 7 x 16 cells. Spans and cell size are at least 1, which keeps a flat outline from
        // dividing by zero.
        m_Cell = std::max(1.0, std::sqrt(spanX * spanY / n));
        m_OriginX = minX;
        m_OriginY = minY;
        m_CellsX = static_cast<int>(std::min(4096.0, std::floor(spanX / m_Cell) + 1.0));
        m_CellsY = static_cast<int>(std::min(4096.0, std::floor(spanY / m_Cell) + 1.0));
        m_Cells.assign(static_cast<size_t>(m_CellsX) * static_cast<size_t>(m_CellsY), {});
    }
    int CellX(double x) const
    {
        // Points can move out of the original bounds during a run; clamping puts them in the
        // border cells, so no edge is lost.
        const double c = std::floor((x - m_OriginX) / m_Cell);
        return c < 0.0 ? 0 : c >= m_CellsX ? m_CellsX - 1 : static_cast<int>(c);
    }
    int CellY(double y) const
    {
        const double c = std::floor((y - m_OriginY) / m_Cell);
        return c < 0.0 ? 0 : c >= m_CellsY ? m_CellsY - 1 : static_cast<int>(c);
    }
    // Every cell the segment may touch (border cells reach out to infinity,
    // a small margin covers rounding).
    template<class Visit>
    void ForEachCell(double ax, double ay, double bx, double by, Visit visit) const
    {
        // A query and an edge that cross must have at least one cell in common, or the crossing
        // would go unnoticed. Visiting a cell too many costs only time.
        constexpr double kMargin = 1e-3;
        if (ax > bx)
        {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        const int cx0 = CellX(ax - kMargin), cx1 = CellX(bx + kMargin);
        const double dx = bx - ax;
        for (int cx = cx0; cx <= cx1; ++cx)
        {
            double lo = ay, hi = by;
            // For each column only the stretch of the segment inside it is taken, which gives its
            // range of rows. A nearly vertical segment keeps its whole y range instead, as
            // dividing by dx would be meaningless.
            if (dx > 1e-9)
            {
                const double left = cx == 0 ? -std::numeric_limits<double>::infinity() : m_OriginX + cx * m_Cell;
                const double right =
                    cx == m_CellsX - 1 ? std::numeric_limits<double>::infinity() : m_OriginX + (cx + 1) * m_Cell;
                const double s0 = std::clamp(left - kMargin, ax, bx), s1 = std::clamp(right + kMargin, ax, bx);
                lo = ay + (s0 - ax) / dx * (by - ay);
                hi = ay + (s1 - ax) / dx * (by - ay);
            }
            if (lo > hi)
                std::swap(lo, hi);
            const int cy0 = CellY(lo - kMargin), cy1 = CellY(hi + kMargin);
            for (int cy = cy0; cy <= cy1; ++cy)
                visit(static_cast<size_t>(cy) * static_cast<size_t>(m_CellsX) + static_cast<size_t>(cx));
        }
    }
    // Reads the end points and the link of the moment, so call it after both are up to date. The
    // new stamp also retires the edge's earlier entries, so a moved edge needs no DropEdge first.
    void RegisterEdge(int i)
    {
        const uint32_t stamp = ++m_EdgeStamp[static_cast<size_t>(i)];
        const OutlinePoint& a = At(i);
        const OutlinePoint& b = At(Next(i));
        ForEachCell(a.x, a.y, b.x, b.y, [&](size_t cell) { m_Cells[cell].push_back(CellEntry{i, stamp}); });
    }
    void DropEdge(int i) { ++m_EdgeStamp[static_cast<size_t>(i)]; }

    bool Crosses(float ax, float ay, float bx, float by)
    {
        // A fresh number for each query marks the edges already tested, as one edge can be listed
        // in several cells. m_Visited starts at 0 and the first query is 1, so nothing counts as
        // seen at the start.
        ++m_Query;
        bool crosses = false;
        ForEachCell(ax, ay, bx, by, [&](size_t cellIndex) {
            // ForEachCell cannot be stopped, so the remaining cells are passed over here.
            if (crosses)
                return;
            std::vector<CellEntry>& cell = m_Cells[cellIndex];
            for (size_t k = 0; k < cell.size();)
            {
                const CellEntry entry = cell[k];
                if (entry.stamp != m_EdgeStamp[static_cast<size_t>(entry.edge)])
                {
                    // Outdated entries are dropped on the way by moving the last one into their
                    // place; k stays put because that entry has yet to be looked at.
                    cell[k] = cell.back();
                    cell.pop_back();
                    continue;
                }
                ++k;
                uint32_t& seen = m_Visited[static_cast<size_t>(entry.edge)];
                if (seen == m_Query)
                    continue;
                seen = m_Query;
                const OutlinePoint& c = At(entry.edge);
                const OutlinePoint& d = At(Next(entry.edge));
                if (SegmentCrossesEdge(ax, ay, bx, by, c.x, c.y, d.x, d.y))
                {
                    crosses = true;
                    return;
                }
            }
        });
        return crosses;
    }

    // Joins P and N and retires the heap entries and the edge of q. The edge from P now ends at N,
    // but the grid learns of it only when the caller registers it again.
    void Unlink(int q)
    {
        const int p = Prev(q), n = Next(q);
        m_Next[static_cast<size_t>(p)] = n;
        m_Prev[static_cast<size_t>(n)] = p;
        m_Alive[static_cast<size_t>(q)] = 0;
        ++m_CostStamp[static_cast<size_t>(q)];
        DropEdge(q);
        --m_Count;
    }

    bool RemoveOne()
    {
        if (m_Count < 5)
            return false;
        for (int attempt = 0; attempt <= m_Count; ++attempt)
        {
            int best = -1;
            while (!m_Heap.empty())
            {
                const HeapEntry top = m_Heap.top();
                m_Heap.pop();
                // Dead points and old costs are still in the heap; only the newest entry of a
                // living point is taken. The entry is popped in any case, so a refused point does
                // not come back until it gets a new cost.
                if (m_Alive[static_cast<size_t>(top.id)] && top.stamp == m_CostStamp[static_cast<size_t>(top.id)])
                {
                    best = top.id;
                    break;
                }
            }
            if (best < 0)
                return false;
            OutlinePoint& q = At(best);
            const int ip = Prev(best), in = Next(best), ipp = Prev(ip), inn = Next(in);
            OutlinePoint& p = At(ip);
            OutlinePoint& n = At(in);
            const OutlinePoint& pp = At(ipp);
            const OutlinePoint& nn = At(inn);
            if (q.turn == -1)
            {
                const float s = q.moveDistance;
                const float p2x = p.x + s * p.normalX, p2y = p.y + s * p.normalY;
                const float n2x = n.x + s * n.normalX, n2y = n.y + s * n.normalY;
                if (Crosses(pp.x, pp.y, p2x, p2y) || Crosses(p2x, p2y, n2x, n2y) || Crosses(n2x, n2y, nn.x, nn.y))
                {
                    q.removalCost = -1.0f;
                    ++m_CostStamp[static_cast<size_t>(best)];
                    continue;
                }
                p.x = p2x;
                p.y = p2y;
                n.x = n2x;
                n.y = n2y;
                p.accumulatedCost += q.removalCost;
                n.accumulatedCost += q.removalCost;
                // Coordinates first, then the link, then the edges: RegisterEdge follows Next,
                // which must already lead from P to N. The edges from PP, P and N all have a moved
                // end; the other branch has just the one new edge P-N.
                Unlink(best);
                RegisterEdge(ipp);
                RegisterEdge(ip);
                RegisterEdge(in);
                m_Dirty = {ipp, ip, in, inn};
            }
            else
            {
                if (Crosses(p.x, p.y, n.x, n.y))
                {
                    q.removalCost = -1.0f;
                    ++m_CostStamp[static_cast<size_t>(best)];
                    continue;
                }
                p.accumulatedCost += q.removalCost;
                n.accumulatedCost += q.removalCost;
                Unlink(best);
                RegisterEdge(ip);
                m_Dirty = {ip, in};
            }
            // Keys of P and N changed; both are dirty and get new ones.
            ++m_CostStamp[static_cast<size_t>(ip)];
            ++m_CostStamp[static_cast<size_t>(in)];
            return true;
        }
        return false;
    }

    std::vector<OutlinePoint>& m_Points;
    std::vector<int> m_Prev, m_Next;
    std::vector<uint8_t> m_Alive;
    std::vector<uint32_t> m_CostStamp, m_EdgeStamp, m_Visited;
    uint32_t m_Query = 0;
    int m_Count = 0;
    // Holds original indices, which stay valid across removals, so nothing is renumbered here as
    // in the plain form.
    std::vector<int> m_Dirty;
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<HeapEntry>> m_Heap;
    double m_Cell = 1.0, m_OriginX = 0.0, m_OriginY = 0.0;
    int m_CellsX = 1, m_CellsY = 1;
    std::vector<std::vector<CellEntry>> m_Cells;
};

// ---- contour extraction

// Sutherland-Hodgman against the path's bounds: x >= min x, x <= max x,
// y >= min y, y <= max y.
void ClipToBounds(std::vector<OutlinePoint>& points, const float bounds[4])
{
    for (int boundary = 0; boundary < 4 && !points.empty(); ++boundary)
    {
        const bool vertical = boundary < 2;
        // bounds is ordered min x, min y, max x, max y, while the boundaries are taken as min x,
        // max x, min y, max y; this maps one to the other.
        const float limit = bounds[boundary == 0 ? 0 : boundary == 1 ? 2 : boundary == 2 ? 1 : 3];
        auto inside = [&](const OutlinePoint& p) {
            const float v = vertical ? p.x : p.y;
            return (boundary == 0 || boundary == 2) ? v >= limit : v <= limit;
        };
        auto crossing = [&](const OutlinePoint& a, const OutlinePoint& b) {
            OutlinePoint c;
            // For edge (2,1) to (-2,3) and the limit x = 0 the slope is -0.5 and y = 1 + -0.5 * (0
            // - 2) = 2. A vertical edge has an infinite slope; it can cross only the y limits,
            // where x is simply a.x.
            const float slope = (b.y - a.y) / (b.x - a.x);
            if (vertical)
            {
                c.x = limit;
                c.y = a.y + slope * (limit - a.x);
            }
            else
            {
                c.y = limit;
                c.x = std::isfinite(slope) && slope != 0.0f ? a.x + (limit - a.y) / slope : a.x;
                if (std::isnan(slope))
                    c.x = a.x;
            }
            return c;
        };
        std::vector<OutlinePoint> out;
        out.reserve(points.size() + 4);
        const size_t n = points.size();
        for (size_t i = 0; i < n; ++i)
        {
            // Each edge emits its crossing and its end if that is inside, never its start, so the
            // ring stays closed but begins one point later after each boundary.
            const OutlinePoint& a = points[i];
            const OutlinePoint& b = points[(i + 1) % n];
            const bool ia = inside(a), ib = inside(b);
            if (ia && ib)
                out.push_back(b);
            else if (ia)
                out.push_back(crossing(a, b));
            else if (ib)
            {
                out.push_back(crossing(a, b));
                out.push_back(b);
            }
        }
        points.swap(out);
    }
}

struct Contour
{
    std::vector<GridPoint> points;
    double area = 0.0;
    // '+' for an outline around solid points, '-' for one around a hole.
    int sign = '+';
};

// Splits a contour into runs of similar direction and keeps, within each,
// the points a split at the farthest point needs (on an explicit stack).
std::vector<OutlinePoint> PreSimplify(const std::vector<GridPoint>& contour)
{
    const int n = static_cast<int>(contour.size());
    std::vector<OutlinePoint> out;
    auto point = [&](int i) {
        OutlinePoint p;
        p.x = static_cast<float>(contour[static_cast<size_t>(i)].x);
        p.y = static_cast<float>(contour[static_cast<size_t>(i)].y);
        return p;
    };
    if (n < 3)
    {
        for (int i = 0; i < n; ++i)
            out.push_back(point(i));
        return out;
    }
    // Point 0 always opens the first run, whatever the direction there.
    std::vector<int> splits{0};
    int first = -1, distinct = 0;
    uint32_t seen = 0;
    for (int i = 0; i < n; ++i)
    {
        const GridPoint& a = contour[static_cast<size_t>(i)];
        const GridPoint& b = contour[static_cast<size_t>((i + 1) % n)];
        const int d = FirstTriedDirection(a.x - b.x, a.y - b.y);
        if (d < 0)
            continue;
        if (first < 0)
        {
            first = d;
            seen = 1u << d;
            distinct = 1;
            continue;
        }
        // A run holds at most two directions, 45 degrees apart at most from its first one. Codes
        // 3, 4, 3 go on; then 5 is too far from 3, and 2 would be a third direction. Either one
        // starts a new run at point i.
        const bool near = d == first || d == ((first + 1) & 7) || d == ((first + 7) & 7);
        const bool fresh = (seen & (1u << d)) == 0;
        if (!near || (fresh && distinct + 1 >= 3))
        {
            // The step that breaks a run is not recorded; the step after it sets the direction of
            // the new run.
            seen = 0;
            distinct = 0;
            first = -1;
            splits.push_back(i);
            continue;
        }
        if (fresh)
        {
            seen |= 1u << d;
            ++distinct;
        }
    }
    std::vector<std::pair<int, int>> stack;
    for (size_t k = 0; k < splits.size(); ++k)
    {
        // The last run ends at the first split, which closes the ring.
        stack.emplace_back(splits[k], splits[(k + 1) % splits.size()]);
        while (!stack.empty())
        {
            const auto [s, e] = stack.back();
            stack.pop_back();
            const int span = ((e - s) % n + n) % n;
            if (span <= 1)
            {
                // Only the end of a piece is written, as its start was written as the end of the
                // piece before. Writing both would double every split point.
                out.push_back(point(e));
                continue;
            }
            const GridPoint& S = contour[static_cast<size_t>(s)];
            const GridPoint& E = contour[static_cast<size_t>(e)];
            const float ex = static_cast<float>(E.x - S.x), ey = static_cast<float>(E.y - S.y);
            float largest = -1.0f;
            int far = s;
            for (int j = 0; j <= span; ++j)
            {
                const int i = (s + j) % n;
                const GridPoint& X = contour[static_cast<size_t>(i)];
                const float c = std::fabs(Cross(ex, ey, static_cast<float>(X.x - S.x), static_cast<float>(X.y - S.y)));
                if (c > largest)
                {
                    largest = c;
                    far = i;
                }
            }
            // The cross product divided by the longer side of the chord is the deviation along the
            // other axis, so this allows half a pixel. For the chord (4,2), the point (1,1) gives
            // 2 <= 2 and is dropped, while (2,2) gives 4 and splits. A split point has a cross
            // product above 0, so it is neither S nor E and the pieces keep getting shorter.
            if (largest <= 0.5f * std::max(std::fabs(ex), std::fabs(ey)))
            {
                out.push_back(point(e));
                continue;
            }
            // (S, far) first, then (far, E).
            stack.emplace_back(far, e);
            stack.emplace_back(s, far);
        }
    }
    return out;
}

void ComputeNormals(std::vector<OutlinePoint>& points)
{
    // All normals are taken from the outline as it stands; the caller moves the points only after
    // this, so no normal sees a neighbour already pushed.
    const size_t n = points.size();
    std::vector<Vec> normals(n);
    for (size_t i = 0; i < n; ++i)
    {
        const OutlinePoint& p = points[(i + n - 1) % n];
        const OutlinePoint& q = points[i];
        const OutlinePoint& nx = points[(i + 1) % n];
        normals[i] = VertexNormal(p.x, p.y, q.x, q.y, nx.x, nx.y);
    }
    for (size_t i = 0; i < n; ++i)
    {
        points[i].normalX = normals[i].x;
        points[i].normalY = normals[i].y;
    }
}
}

// Expects w * h pixels of four bytes, row after row without padding. Earlier results are thrown
// away first, so null pixels or an empty size leave no paths. A negative tolerance asks for one
// computed from the area.
void SpriteOutlineGenerator::Generate(const uint8_t* pixels, int w, int h, uint32_t alphaTolerance,
                                      int holeDetection, uint32_t extrude, float tolerance, float offset)
{
    m_Paths.clear();
    if (pixels == nullptr || w <= 0 || h <= 0)
        return;
    const size_t pixelCount = static_cast<size_t>(w) * static_cast<size_t>(h);

    // 1. Solid pixels, dilated by a city-block distance map.
    std::vector<uint8_t> solid(pixelCount);
    // Strictly greater: with a tolerance of 0 any value from 1 up is solid, and from 255 up
    // nothing is.
    for (size_t i = 0; i < pixelCount; ++i)
        solid[i] = static_cast<uint32_t>(pixels[i * 4 + 3]) > alphaTolerance ? 1 : 0;
    if (extrude != 0)
    {
        // The largest distance between two pixels is w + h - 2, so this stands for "not reached
        // yet" and still leaves room for the + 1 below.
        const int32_t far = w + h;
        std::vector<int32_t> distance(pixelCount);
        for (size_t i = 0; i < pixelCount; ++i)
            distance[i] = solid[i] ? 0 : far;
        // This pass carries distances down and to larger x, the next one back up and to smaller x;
        // together they reach every pixel from any side. An extrude of 1 turns a lone pixel into a
        // plus of 5, and 2 into a diamond of 13.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                int32_t& d = distance[static_cast<size_t>(y) * w + x];
                if (y > 0)
                    d = std::min(d, distance[static_cast<size_t>(y - 1) * w + x] + 1);
                if (x > 0)
                    d = std::min(d, distance[static_cast<size_t>(y) * w + x - 1] + 1);
            }
        for (int y = h - 1; y >= 0; --y)
            for (int x = w - 1; x >= 0; --x)
            {
                int32_t& d = distance[static_cast<size_t>(y) * w + x];
                if (y + 1 < h)
                    d = std::min(d, distance[static_cast<size_t>(y + 1) * w + x] + 1);
                if (x + 1 < w)
                    d = std::min(d, distance[static_cast<size_t>(y) * w + x + 1] + 1);
            }
        for (size_t i = 0; i < pixelCount; ++i)
            solid[i] = static_cast<uint64_t>(distance[i]) <= extrude ? 1 : 0;
    }
    CornerMask maskA(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (solid[static_cast<size_t>(y) * w + x])
            {
                // A pixel sets its four corners, so outlines run along the outside of the pixels:
                // a single pixel gives a square with sides of 1, not a point.
                maskA.Set(x, y);
                maskA.Set(x + 1, y);
                maskA.Set(x, y + 1);
                maskA.Set(x + 1, y + 1);
            }
    // The swap gives the memory back before the masks are copied; clear() would keep it.
    std::vector<uint8_t>().swap(solid);
    // Mask B is used up by the tracing below, while mask A stays as it is and tells solid points
    // from hole points.
    CornerMask maskB = maskA;

    // 2-7. Contours, each removed from mask B once traced.
    const int64_t stride = maskB.Stride();
    // Each (point, arrival direction) once in a closed trace: a safety bound.
    const int64_t traceLimit = 8 * stride * (static_cast<int64_t>(h) + 1) + 8;
    std::vector<Contour> kept;
    double totalArea = 0.0;
    int64_t cursor = 0;
    std::vector<GridPoint> points;
    // The cursor never has to go back: the start is the first set point in row order, nothing of
    // its contour lies before it, and it is cleared before the next search.
    while ((cursor = maskB.FindFirstSet(cursor)) >= 0)
    {
        const GridPoint start{static_cast<int32_t>(cursor % stride), static_cast<int32_t>(cursor / stride)};
        // Erasing an area flips its inside, so the clear points of a hole become set in B while A
        // still has them clear. An island in the hole flips twice and is '+' again.
        const int sign = maskA.Get(start.x, start.y) ? '+' : '-';
        points.clear();
        double area = 0.0;
        // The point to the left of the start is known to be clear, so the trace begins as if it
        // had come from there and keeps to the outer side.
        GridPoint previous{start.x - 1, start.y};
        GridPoint current = start;
        for (int64_t steps = 0; steps < traceLimit; ++steps)
        {
            points.push_back(current);
            const int first = FirstTriedDirection(previous.x - current.x, previous.y - current.y);
            if (first < 0)
                break;
            bool found = false;
            GridPoint next{};
            // The direction pointing back is tried last, so a dead end one point wide is walked
            // out again. A point without set neighbours ends the trace with just itself.
            for (int k = 0; k < 8; ++k)
            {
                const int d = (first + k) & 7;
                if (maskB.Get(current.x + kDX[d], current.y + kDY[d]))
                {
                    next = GridPoint{current.x + kDX[d], current.y + kDY[d]};
                    found = true;
                    break;
                }
            }
            if (!found)
                break;
            // Shoelace sum, taken before the test for the start so that the closing step counts
            // too. One pixel traced as (0,0), (1,0), (1,1), (0,1) sums to 1.
            area += (static_cast<double>(current.x) * next.y - static_cast<double>(current.y) * next.x) / 2.0;
            if (next == start)
                break;
            previous = current;
            current = next;
        }

        // 5. Removal by toggling the spans between the contour and the
        // first point's column, then clearing the contour itself.
        const int64_t xref = points.front().x;
        int64_t previousY = points.back().y;
        size_t i = 0;
        while (i < points.size())
        {
            const int64_t runY = points[i].y;
            int64_t runStartX = points[i].x;
            size_t j = i + 1;
            // Successive points on one row make up a single crossing of it, represented by one x.
            // Toggling for each of them would upset the count.
            while (j < points.size() && points[j].y == runY)
            {
                if ((previousY < runY && points[j].x > runStartX) || (previousY > runY && points[j].x < runStartX))
                    runStartX = points[j].x;
                ++j;
            }
            const int64_t lo = std::min(runStartX, xref), hi = std::max(runStartX, xref);
            maskB.ToggleRow(runY, lo, hi);
            // The contour turns back here without passing through the row, so the second toggle
            // undoes the first.
            if (j < points.size() && points[j].y == previousY && previousY != runY)
                maskB.ToggleRow(runY, lo, hi);
            previousY = runY;
            i = j;
        }
        // Last, because the toggles may have set or cleared contour points; this leaves them clear
        // either way.
        for (const GridPoint& p : points)
            maskB.Clear(p.x, p.y);

        // 6, 7. Small contours vanish; holes may be dropped.
        if (std::fabs(area) < 4.0)
            continue;
        // Outer contours end up with a positive and holes with a negative direction. The normals
        // then point away from the solid pixels in both cases, as the push by offset and the
        // removal costs need.
        if ((sign == '+' && area < 0.0) || (sign == '-' && area > 0.0))
            std::reverse(points.begin(), points.end());
        area = std::fabs(area);
        // Bit 0 of holeDetection turns holes on. With automatic tolerance a hole must also cover
        // at least a quarter of the image.
        if (sign == '-' && ((holeDetection & 1) == 0 ||
                            (tolerance < 0.0f && area < static_cast<double>(w) * static_cast<double>(h) / 4.0)))
            continue;
        // Dropped contours have already left the loop, so this is the net area of what is kept.
        totalArea += sign == '+' ? area : -area;
        kept.push_back(Contour{points, area, sign});
    }

    // 8. Paths: pre-simplified, pushed along their normals, bounded.
    int64_t budget = 0;
    for (Contour& contour : kept)
    {
        OutlinePath path;
        path.width = w;
        path.height = h;
        path.sign = contour.sign;
        path.area = static_cast<float>(contour.area);
        path.tracedPoints = static_cast<int32_t>(contour.points.size());
        path.points = PreSimplify(contour.points);
        std::vector<GridPoint>().swap(contour.points);
        ComputeNormals(path.points);
        for (OutlinePoint& p : path.points)
        {
            // The normal has unit length, so a corner moves by offset along its bisector; at a
            // right angle each side shifts by only about 0.71 of it.
            p.x += offset * p.normalX;
            p.y += offset * p.normalY;
        }
        float minX = std::numeric_limits<float>::max(), minY = minX, maxX = -minX, maxY = -minX;
        for (OutlinePoint& p : path.points)
        {
            p.normalX = p.normalY = 0.0f;
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
        // The bounds are held within the image, the points are not: a point pushed over the border
        // stays there until ClipToBounds, so that simplifying works on unbent edges.
        path.bounds[0] = std::clamp(minX, 0.0f, static_cast<float>(w));
        path.bounds[1] = std::clamp(minY, 0.0f, static_cast<float>(h));
        path.bounds[2] = std::clamp(maxX, 0.0f, static_cast<float>(w));
        path.bounds[3] = std::clamp(maxY, 0.0f, static_cast<float>(h));
        path.savedPoints = path.points;
        // A simple polygon of n points splits into n - 2 triangles; a hole counts as 2 whatever
        // its size. An outer path of 10 points and one hole give 8 + 2 = 10.
        budget += path.sign == '-' ? 2 : static_cast<int64_t>(path.points.size()) - 2;
        m_Paths.push_back(std::move(path));
    }

    // 9. Automatic tolerance.
    if (tolerance < 0.0f)
    {
        const float area = static_cast<float>(totalArea);
        // More area per counted triangle means a lower tolerance and more points kept. An area of
        // 65536 and a budget of 100 give 1 - 26.67 / 100 = 0.73.
        tolerance = budget != 0 ? std::clamp(1.0f - (0.00040690103f * area) / static_cast<float>(budget), 0.0f, 1.0f)
                                : 0.0f;
    }
    tolerance = std::clamp(tolerance, 0.0f, 1.0f);

    // 10-15. Simplified, outer paths clipped, then rounded.
    for (OutlinePath& path : m_Paths)
    {
        path.points = path.savedPoints;
        const int n = static_cast<int>(path.points.size());
        if (n >= 5)
        {
            // The tolerance is the share of points to give up: 50 points at 0.73 aim for 13. Below
            // five points there is nothing a simplifier could remove.
            const int target = std::max(5, static_cast<int>(static_cast<float>(n) * (1.0f - tolerance)));
            if (m_Search == Search::Plain)
                PlainSimplifier(path.points).Run(target);
            else
                IndexedSimplifier(path.points).Run(target);
        }
        // Moving P and N outwards can carry an outer path past its bounds. Holes grow away from
        // the solid pixels, into the hole, and are left alone.
        if (path.sign == '+')
            ClipToBounds(path.points, path.bounds);
        for (OutlinePoint& p : path.points)
        {
            // Rounds after clipping, since crossings can fall on fractions. Halves go up for
            // either sign: 2.5 becomes 3 and -0.5 becomes 0, where std::round would give -1.
            p.x = std::floor(p.x + 0.5f);
            p.y = std::floor(p.y + 0.5f);
        }
    }
}
