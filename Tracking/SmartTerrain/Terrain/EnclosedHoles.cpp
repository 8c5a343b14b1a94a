/*
 * Finds the groups of zero-flag cells that nonzero cells cut off from the grid's border. A first
 * pass in row order gives each zero cell a provisional label from its left and upper neighbours
 * and records in LabelClasses which labels meet; a second pass resolves the labels and gathers the
 * cells. Label 0 stands for the border, so whatever resolves to it is no hole. Cells that touch
 * only at a corner are not connected.
 */
#include <algorithm>
#include <vector>

#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace VRIX
{
namespace
{
// Labels by union-find: each class answers its smallest label (0, the
// border's, wins every union), which is what relabelling the table entry by
// entry on each merge leaves, in time near linear in the cells.
class LabelClasses
{
public:
    LabelClasses() : m_Parent(1, 0) {}
    uint32_t add()
    {
        const uint32_t label = static_cast<uint32_t>(m_Parent.size());
        m_Parent.push_back(label);
        return label;
    }
    // Finds the root first, then points each label on the way straight at it, which keeps later
    // lookups short.
    uint32_t find(uint32_t a)
    {
        uint32_t root = a;
        while (m_Parent[root] != root)
            root = m_Parent[root];
        while (m_Parent[a] != root)
        {
            const uint32_t next = m_Parent[a];
            m_Parent[a] = root;
            a = next;
        }
        return root;
    }
    void join(uint32_t a, uint32_t b)
    {
        a = find(a);
        b = find(b);
        // The larger root goes under the smaller, so a parent never exceeds its child: no cycle
        // can form, and 0 stays a root.
        if (a < b)
            m_Parent[b] = a;
        else if (b < a)
            m_Parent[a] = b;
    }
    uint64_t size() const { return m_Parent.size(); }

private:
    std::vector<uint32_t> m_Parent;
};
}

KitVector<KitAlignedVector<GridCell>> TerrainMap::findEnclosedHoles(uint64_t minimumSize) const
{
    KitVector<KitAlignedVector<GridCell>> result;
    const int64_t w = grid->width, h = grid->height;
    if (w <= 0 || h <= 0 || cellFlags.size() < static_cast<uint64_t>(w * h))
        return result;
    // 32-bit labels: a grid of 40,000 cells needs at most 20,000.
    std::vector<uint32_t> labels(static_cast<size_t>(w * h), 0);
    LabelClasses classes;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
        {
            const int64_t i = x + y * w;
            if (cellFlags[i] != 0)
                continue;
            const bool hasLeft = x >= 1 && cellFlags[i - 1] == 0;
            const bool hasUp = y >= 1 && cellFlags[i - w] == 0;
            uint32_t label;
            if (hasLeft && hasUp)
            {
                // Two arms of a U-shaped hole start with separate labels and meet here; the join
                // makes them one hole.
                label = std::min(labels[i - 1], labels[i - w]);
                classes.join(labels[i - 1], labels[i - w]);
            }
            else if (hasLeft)
                label = labels[i - 1];
            else if (hasUp)
                label = labels[i - w];
            else
                label = x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 0 : classes.add();
            // A border cell reached from inside ties its island to the
            // border too.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                classes.join(label, 0);
            labels[i] = label;
        }
    // Sized after the first pass, when no more labels are added. Resolving has to wait until then
    // too, as a later row can still tie a label to the border.
    std::vector<KitAlignedVector<GridCell>> lists(classes.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
        {
            const int64_t i = x + y * w;
            if (cellFlags[i] != 0)
                continue;
            const uint32_t label = classes.find(labels[i]);
            if (label != 0)
                lists[label].pushBack(GridCell{static_cast<int32_t>(grid->originX + x),
                                               static_cast<int32_t>(grid->originY + y)});
        }
    // Labels merged into a smaller one have empty lists, which a minimumSize of 0 would otherwise
    // let through.
    for (uint64_t label = 1; label < lists.size(); ++label)
        if (!lists[label].empty() && lists[label].size() >= minimumSize)
            result.pushBack(lists[label]);
    return result;
}
}
