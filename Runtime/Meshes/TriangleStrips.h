#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

// Triangle strips (16-bit indices, degenerate windows joining strips) to
// triangle lists, and triangle lists to one joined strip.

// The windows k in 0..n-3 whose three indices differ pairwise.
int CountStripTriangles(const uint16_t* strip, uint32_t count);
// Appends the strip's triangles, odd windows with their first two indices
// exchanged (the winding kept); the content already there stays in front.
void AppendStripTriangles16(const uint16_t* strip, uint32_t count, dynamic_array<uint16_t>& out);
void AppendStripTriangles32(const uint16_t* strip, uint32_t count, dynamic_array<uint32_t>& out);

// One strip through every triangle of the list (count / 3 triangles), its
// pieces joined by degenerate triangles; false (out empty) for an empty list
// and when an edge belongs to more than two triangles.
bool Stripify(const uint32_t* indices, uint32_t count, dynamic_array<uint32_t>& out);

// Ascending sort of 32-bit keys answering the permutation; the ranks of one
// sort are the starting order of the next (stable), reset only when the
// arrays grow.
class RadixSorter
{
public:
    RadixSorter();
    ~RadixSorter();
    RadixSorter(const RadixSorter&) = delete;
    RadixSorter& operator=(const RadixSorter&) = delete;

    const uint32_t* Sort(const uint32_t* keys, uint32_t count, bool isSigned);
    const uint32_t* GetRanks() const { return m_Ranks; }

private:
    uint32_t* m_Histograms;  // 4 x 256
    uint32_t m_Offsets[256];
    uint32_t m_Size = 0;
    uint32_t* m_Ranks = nullptr;
    uint32_t* m_Ranks2 = nullptr;
};
