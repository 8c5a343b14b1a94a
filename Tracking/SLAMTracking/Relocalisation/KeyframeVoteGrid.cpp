/*
 * Accumulates votes of image segments in coarse grids, one grid per candidate, and reads back the
 * strongest cells. A segment's pixel ends are turned into grid coordinates, and the cell it meets
 * in each column gains the weight in one layer. The grid must be initialised first, since the cell
 * layout and the divisions depend on its dimensions; ranking and peak search then only read the
 * totals. Clipping is a separate helper that leaves the grid untouched.
 */
#include "Tracking/SLAMTracking/Relocalisation/KeyframeVoteGrid.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/KitQuickSort.h"

namespace VRIX
{
bool ClipSegment(const float rect[4], float a[2], float b[2])
{
    if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(b[0]) || !std::isfinite(b[1]))
        return false;
    // Liang-Barsky: the segment a + s (b - a), s in [0, 1].
    const double dx = double(b[0]) - a[0], dy = double(b[1]) - a[1];
    // For the edges xmin, xmax, ymin, ymax in turn, a point at s lies inside when s * p <= q. With
    // x from 0 to 639, a = (-100, 50) and b = (100, 50), the left edge gives p = -200, q = -100,
    // so s0 becomes 0.5 and a moves to (0, 50).
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {double(a[0]) - rect[0], double(rect[1]) - a[0], double(a[1]) - rect[2],
                         double(rect[3]) - a[1]};
    double s0 = 0.0, s1 = 1.0;
    for (int32_t i = 0; i < 4; ++i)
    {
        // Parallel to this edge: the segment is wholly inside or outside it, and dividing by p
        // would fail. A segment of zero length passes through here for all four edges.
        if (p[i] == 0.0)
        {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double s = q[i] / p[i];
        // A negative p means the segment enters across this edge, which raises the start; a
        // positive p means it leaves, which lowers the end. Once they cross, nothing is left, and
        // a and b have not been written.
        if (p[i] < 0.0)
            s0 = std::max(s0, s);
        else
            s1 = std::min(s1, s);
        if (s0 > s1)
            return false;
    }
    // The old start is saved because a is overwritten before b is computed from it.
    const float ax = a[0], ay = a[1];
    a[0] = float(ax + s0 * dx);
    a[1] = float(ay + s0 * dy);
    b[0] = float(ax + s1 * dx);
    b[1] = float(ay + s1 * dy);
    return true;
}

bool KeyframeVoteGrid::init(uint64_t count, int32_t imageWidth, int32_t imageHeight, int32_t columns, int32_t rows,
                            int32_t layers)
{
    m_Entries.clear();
    // The sizes stay zero until all storage is there, so voteSegment() ignores calls after a
    // failed init.
    m_Columns = m_Rows = m_Layers = m_Width = m_Height = 0;
    if (columns <= 0 || rows <= 0 || layers <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return false;
    if (!m_Entries.resize(count))
        return false;
    const uint64_t cells = uint64_t(rows) * columns * layers;
    for (Entry& e : m_Entries)
        if (!e.cells.resize(cells))
        {
            m_Entries.clear();
            return false;
        }
    m_Columns = columns;
    m_Rows = rows;
    m_Layers = layers;
    m_Width = imageWidth;
    m_Height = imageHeight;
    return true;
}

void KeyframeVoteGrid::voteSegment(uint64_t entry, GridPoint2 from, GridPoint2 to, int32_t layer, int32_t matchIndex,
                                   float weight)
{
    if (entry >= m_Entries.size() || m_Width <= 0 || m_Height <= 0)
        return;
    // Widened to 64 bits so that the product cannot overflow. Equal rows must return before the
    // slope below divides by their difference.
    const int64_t rowFrom = int64_t(m_Rows) * from.y / m_Height, rowTo = int64_t(m_Rows) * to.y / m_Height;
    if (rowFrom == rowTo)
        return;
    const int64_t colFrom = int64_t(m_Columns) * from.x / m_Width, colTo = int64_t(m_Columns) * to.x / m_Width;
    // The line is column = l + row * h. On a 16 x 12 grid over 640 x 480, (80, 40) to (240, 120)
    // runs from column 2, row 1 to column 6, row 3, so h = 2, l = 0 and columns 2 to 5 vote in
    // rows 1, 1, 2, 2. The larger end column is left out.
    const float h = float(colTo - colFrom) / float(rowTo - rowFrom);
    const float l = float(colFrom) - float(rowFrom) * h;
    const int64_t begin = std::max<int64_t>(std::min(colFrom, colTo), 0);
    const int64_t end = std::min<int64_t>(m_Columns, std::max(colFrom, colTo));
    // A slope of zero, a segment within one column, would divide by zero in the loop.
    if (h == 0.0f || !(weight > 0.0f) || layer < 0 || layer >= m_Layers)
        return;
    for (int64_t j = begin; j < end; ++j)
    {
        // Truncated toward zero: a row a little above the grid's top is row 0.
        const float r = std::trunc((float(j) - l) / h);
        if (!(r >= 0.0f && r < float(m_Rows)))
            continue;
        Layer& cell = m_Entries[entry].cells[(uint64_t(r) * m_Columns + uint64_t(j)) * m_Layers + layer];
        if (std::find(cell.matches.begin(), cell.matches.end(), matchIndex) != cell.matches.end())
            continue;
        // The total rises only when the index was stored, so total and list stay in agreement.
        if (cell.matches.pushBack(matchIndex))
            cell.total += weight;
    }
}

KitVector<KeyframeVoteGrid::Vote> KeyframeVoteGrid::rankKeyframes(uint64_t maxCount, float minScore) const
{
    KitVector<Vote> votes;
    votes.reserve(m_Entries.size());
    for (const Entry& e : m_Entries)
    {
        Vote v;
        v.key = e.key;
        for (const Layer& cell : e.cells)
            v.score = std::max(v.score, cell.total);
        votes.pushBack(v);
    }
    // Descending order puts the weak votes at the end, where the trimming loop can stop at the
    // first one that reaches minScore.
    KitQuickSort(votes.data(), int32_t(std::min<uint64_t>(votes.size(), 0x7FFFFFFF)),
                 [](const Vote& a, const Vote& b) { return a.score > b.score; });
    if (maxCount > 0 && maxCount < votes.size())
        votes.truncate(maxCount);
    while (!votes.empty() && votes.back().score < minScore)
        votes.truncate(votes.size() - 1);
    return votes;
}

void KeyframeVoteGrid::peaks(float minVote, KitVector<Peak>& out) const
{
    out.clear();
    // One default Peak per entry, so out has the same indices as the entries.
    out.resize(m_Entries.size());
    for (uint64_t e = 0; e < m_Entries.size(); ++e)
    {
        Peak& best = out[e];
        const KitVector<Layer>& cells = m_Entries[e].cells;
        for (uint64_t i = 0; i < cells.size(); ++i)
            if (cells[i].total >= minVote && cells[i].total > best.vote)
            {
                best.vote = cells[i].total;
                // Undoes the cell index (row * columns + column) * layers + layer: with 16 columns
                // and 4 layers, 151 gives layer 3, then 37 gives column 5 and row 2.
                best.layer = int32_t(i % m_Layers);
                best.column = int32_t((i / m_Layers) % m_Columns);
                best.row = int32_t(i / m_Layers / m_Columns);
            }
    }
}
}
