#pragma once
// A coarse vote accumulator over the image, one grid per candidate (a
// keyframe group, or a map's): predicted image segments vote into the cells
// they cross, once per match and cell, in the layer of their depth step;
// the best cell of each grid is its peak, and candidates rank by it. Plain
// containers, no lock.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMTracking/Relocalisation/KeyframeMatchGroups.h"

namespace VRIX
{
struct GridPoint2
{
    int32_t x = 0;
    int32_t y = 0;
};

// Clips the segment a-b to the inclusive rectangle {xmin, xmax, ymin, ymax}
// in place; false when nothing of it remains (or an end is not finite).
bool ClipSegment(const float rect[4], float a[2], float b[2]);

class KeyframeVoteGrid
{
public:
    struct Layer
    {
        float total = 0;
        KitVector<int32_t> matches;  // in voting order
    };
    struct Entry
    {
        KeyframeKey key;
        // rows x columns x layers, row by row.
        KitVector<Layer> cells;
    };
    struct Vote
    {
        KeyframeKey key;
        float score = 0;
    };
    // The best cell of an entry: vote 0 when no layer reached the minimum.
    struct Peak
    {
        int32_t row = -1;
        int32_t column = -1;
        int32_t layer = -1;
        float vote = 0;
    };

    // count default grids of rows x columns x layers; false (no grids) when
    // the storage cannot be had or an image size or grid dimension is not
    // positive (the vote's integer divisions need them).
    bool init(uint64_t count, int32_t imageWidth, int32_t imageHeight, int32_t columns, int32_t rows, int32_t layers);
    // from and to in whole pixels. A segment within one grid row casts no
    // vote; it votes at most once per grid column it spans.
    void voteSegment(uint64_t entry, GridPoint2 from, GridPoint2 to, int32_t layer, int32_t matchIndex, float weight);
    // One vote per entry, scored by its largest layer total, by descending
    // score (equal scores in no set order); 0 < maxCount < entries keeps the
    // first maxCount; then votes below minScore leave the end.
    KitVector<Vote> rankKeyframes(uint64_t maxCount, float minScore) const;
    // Per entry, the first cell and layer of the largest total at or above
    // minVote (vote 0 when none).
    void peaks(float minVote, KitVector<Peak>& out) const;

    Entry& entry(uint64_t i) { return m_Entries[i]; }
    const Layer& layer(uint64_t entry, int32_t row, int32_t column, int32_t layer) const
    {
        return m_Entries[entry].cells[(uint64_t(row) * m_Columns + column) * m_Layers + layer];
    }
    uint64_t entryCount() const { return m_Entries.size(); }
    int32_t columns() const { return m_Columns; }
    int32_t rows() const { return m_Rows; }
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }
    // The width of one grid column in pixels.
    float cellWidth() const { return m_Columns > 0 ? float(m_Width) / float(m_Columns) : 0.0f; }

private:
    int32_t m_Columns = 0;
    int32_t m_Rows = 0;
    int32_t m_Layers = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    KitVector<Entry> m_Entries;
};
}
