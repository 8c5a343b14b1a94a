#pragma once
// The one reader of "SEARCHU" tree files, for every descriptor length the
// kit keeps such trees in: the header, the node and leaf sections (read
// whole into memory first or straight from the file) and the tree's shape.
// Each tree keeps its own layout: the reader hands it one record at a time.
#include <cstdint>

namespace VRIX
{
class KitInputFile;

// What a caller's trees look like on file.
struct SearchTreeFormat
{
    int32_t descriptorBytes = 0;  // at most kSearchTreeMaxDescriptorBytes
    // true: every node record holds all eight child slots; false: only its
    // child count's worth of them.
    bool fixedChildSlots = false;
};

constexpr int32_t kSearchTreeMaxDescriptorBytes = 128;
constexpr uint32_t kSearchTreeMaxChildren = 8;
constexpr uint32_t kSearchTreeLeafBit = 0x80000000u;
// Leaf numbers stay below this value, which callers answer for "no leaf".
constexpr uint32_t kSearchTreeNoLeaf = 0x0FFFFFFFu;
constexpr uint64_t kSearchTreeHeaderBytes = 7 + 32;

// One node or leaf as read; a leaf has no children. The child slots past
// the count are zero unless the file holds them.
struct SearchTreeRecord
{
    int8_t descriptor[kSearchTreeMaxDescriptorBytes];
    float radius;
    uint32_t childCount;
    int32_t children[kSearchTreeMaxChildren];  // bit 31 set: a leaf number
};

// Where the records go. reserve is called once the header's counts have
// been checked against the file, before anything else is read; the records
// then come in file order, each shape check passed.
class SearchTreeSink
{
public:
    virtual bool reserve(uint32_t nodes, uint32_t leaves) = 0;
    virtual void node(uint32_t index, const SearchTreeRecord& record) = 0;
    virtual void leaf(uint32_t index, const SearchTreeRecord& record) = 0;

protected:
    ~SearchTreeSink() = default;
};

// True when the whole file was read and the tree is sound: every reference
// in range, a node's children all nodes or all leaves, no node referenced
// twice and the root never, each section exactly its records. False on
// anything else (the sink may then hold part of a tree); wrongVersion, when
// given, is cleared first and set when only the version is wrong.
bool ReadSearchTree(KitInputFile* file, const SearchTreeFormat& format, bool buffered, SearchTreeSink& sink,
                    bool* wrongVersion);
}
