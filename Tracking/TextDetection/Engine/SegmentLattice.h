#pragma once
// The segmentation lattice of a text line: cuts between characters are its
// nodes, each way of reading the ink between two cuts as one character is a
// cell; the lexicon decoder's tokens travel along the cells.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/CharCandidates.h"

namespace VRIX
{
struct SegmentCell;

// A word end a token passed: the arc's output and the reading position.
struct WordEndRecord
{
    WordEndRecord* previous = nullptr;
    uint32_t output = 0;
    int32_t position = 0;
};

// One hypothesis of the lexicon decoder: a state, its path cost, the text
// read so far and the cells it was read from.
struct Token
{
    float cost = 0;
    WordEndRecord* wordEnd = nullptr;
    KitWideString text;
    int32_t state = 0;
    KitVector<SegmentCell*> path;
    int32_t digitRun = 0;
    float digitCostSum = 0;
    float lastDigitCost = 0;
};

// The tokens of one cell's list; the list owns them.
struct TokenList
{
    KitVector<Token*> items;

    // Empty, with room for 100 tokens.
    static TokenList* create();
    // Destroys every token still held, then the list.
    static void destroy(TokenList* list);
    static void clear(TokenList& list);
    static bool append(TokenList& list, Token* token);
    uint64_t count() const { return items.size(); }
};

// Lattices are built and searched on the one text-recognition thread: the
// two registries below are process-wide and unguarded.
struct CutNode
{
    enum Kind : int32_t
    {
        kStart = 0,
        kEnd = 1,
        kInner = 3,
    };
    int32_t kind = kInner;
    KitVector<SegmentCell*> outCells;
    KitVector<SegmentCell*> inCells;
    KitVector<int32_t> cutPath;  // the cut's column per line row

    static CutNode* create();
    static void destroyAll();
    static void mergeIncoming(CutNode& node, const CutNode& other);
    static uint64_t registeredCount();
};

struct SegmentCell
{
    int32_t rows = 0;
    IntProfile leftProfile, rightProfile;
    CharCandidates candidates;
    CutNode* from = nullptr;
    CutNode* to = nullptr;
    int32_t geometryClass = 0;
    uint8_t byRule = 0;
    float score = 0;
    int32_t chosen = 0;
    KitVector<int32_t> cuts;  // proposed extra cut columns inside the cell
    float bestEntry = 0;
    uint8_t currentList = 0;
    uint8_t nextList = 1;
    TokenList* tokenLists[2] = {nullptr, nullptr};
    SegmentCell* queueLinks[2] = {nullptr, nullptr};
    float bestCost = 1.0e10f;
    SegmentCell* bestLink = nullptr;
    int32_t twoBodyCode = 0;
    uint8_t markAbove = 0;
    float gap = 0;

    SegmentCell() = default;
    SegmentCell(const SegmentCell&) = delete;
    SegmentCell& operator=(const SegmentCell&) = delete;
    ~SegmentCell();

    // Shape codes: bits 0-1 the marks (1 none or no body, 2 a mark above
    // the bodies, 3 one below), bit 4 a hole.
    enum ShapeCode : int32_t
    {
        kPlain = 1,
        kMarkAbove = 2,
        kMarkBelow = 3,
        kHole = 16,
    };
    enum SplitCode : int32_t
    {
        kKeep = 0,
        kSplit = 1,
        kSplitLigature = 10,
    };

    static SegmentCell* create(int32_t rows);
    static void destroyAll();
    static uint64_t registeredCount();
    static void link(SegmentCell& cell, CutNode* from, CutNode* to);
    // glyph: the cell's inverted glyph (ink 0, background 255; not
    // changed); top: its first row in line coordinates; xLine: the line's
    // x-height row. topOfBodies is left as it is for an empty glyph.
    static int32_t analyzeShape(SegmentCell& cell, int32_t xLine, const ByteImage& glyph, int32_t top,
                                int32_t& topOfBodies);
    static int32_t splitDecision(const SegmentCell& cell, float threshold);
    static bool joinsPrevious(const SegmentCell& cell, const SegmentCell& previous);
};
}
