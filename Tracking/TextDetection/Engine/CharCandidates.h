#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextClassification/ShapeTable.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/InlineVector.h"

namespace VRIX
{
// A candidate character: its 16-bit code and how often it was seen.
struct CharLabel
{
    uint16_t code = 0;
    int32_t count = 0;
};

// Where a character lies in a line image.
struct CharBox
{
    KitVector<int32_t> cuts;
    ByteImage glyph;
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int32_t area = 0;
    uint8_t mergeHint = 0;
    float gapScore = 0;

    // xMin, xMax and every cut decrease by dx.
    static void shiftLeft(CharBox& box, int32_t dx);
    static void setArea(CharBox& box, int32_t area) { box.area = area; }
};

// A per-cell integer profile.
struct IntProfile
{
    // A line's rows; most lines have no more than the fresh profile's 48.
    InlineVector<int32_t, 48> values;
    int32_t size = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;

    // n entries (left as they are), size n, minimum and maximum 0.
    static void create(IntProfile& profile, int32_t n);
    static void fill(IntProfile& profile, int32_t v);
    // size := n; with n > 0 the entries, minimum and maximum are copied.
    static void assign(IntProfile& profile, const int32_t* source, int32_t n);
};

// The ranked candidate characters of one cell (lower values are better).
struct CharCandidates
{
    float score = 0;
    int32_t height = 0;
    int32_t bottom = 0;
    int32_t top = 0;
    int32_t zone = 0;
    int32_t reserved = 0;
    int32_t width = 0;
    ShapeRecord shape;
    uint16_t chosen = 0;
    // A cell rarely keeps more than a few candidates.
    using ValueList = InlineVector<float, 8>;
    using LabelList = InlineVector<CharLabel, 8>;
    ValueList values;
    LabelList labels;
    KitVector<int32_t> extra;
    IntProfile profiles[2];

    CharCandidates() { init(*this); }
    // Score, geometry, shape, chosen character, values and labels; the
    // copy's profiles are fresh and its extra list empty.
    CharCandidates(const CharCandidates& other);
    // The copy with these two profiles.
    CharCandidates(const CharCandidates& other, const IntProfile& left, const IntProfile& right);
    CharCandidates& operator=(const CharCandidates& other);

    static void init(CharCandidates& candidates);
    static void destroy(CharCandidates& candidates);

    void add(uint16_t code, int32_t count, float value);
    // Adds to the count of an equal code, else appends {code, count} (no value).
    void addCount(uint16_t code, int32_t count);
    void clearLabels() { labels.resize(0); }
    // Labels by count, largest first, by a binary-heap sort (values stay).
    void sortByCount();
    IntProfile& profile(int32_t i) { return profiles[i & 1]; }
    void setProfile(int32_t i, const IntProfile& source);

    // The union with another list of the same cell.
    static void merge(CharCandidates& target, LabelList& labels, ValueList& values, float score);

    bool hasCode(uint16_t code) const;
    bool bestIsLowercase() const;
    bool bestInClass(int32_t classIndex) const;
    bool firstDigit(uint16_t& code) const;
    bool firstNonDigit(uint16_t& code) const;
    bool firstSymbol(uint16_t& code) const;
    bool firstSymbolOrUnit(uint16_t& code) const;
    bool firstUnit(uint16_t& code) const;

private:
    // The value of label i, or the largest float when the label has none
    // (labels added by count alone).
    float valueAt(uint64_t i) const;
};

// One reading of a path through a line's lattice: its cells in reading
// order (profile 0 the cell's left extents per row, profile 1 its right),
// per cell whether its first label is anything but a lower-case a-z, and
// the cell's gap value.
struct WordCandidate
{
    KitVector<CharCandidates> cells;
    // One entry per cell: a word's worth lives inside the candidate.
    InlineVector<uint8_t, 32> capitals;
    InlineVector<float, 32> gaps;
    float score = 0;

    // Copies keep the cells' profiles (a candidate list's own copy leaves
    // them out).
    WordCandidate() = default;
    WordCandidate(const WordCandidate& other);
    WordCandidate& operator=(const WordCandidate& other);
    WordCandidate(WordCandidate&& other) noexcept = default;
    WordCandidate& operator=(WordCandidate&& other) noexcept = default;

    static void clear(WordCandidate& word);
    // Appends a copy of the cell with the two profiles; growing the list
    // keeps the earlier cells' profiles.
    static void appendCell(KitVector<CharCandidates>& cells, const CharCandidates& cell, const IntProfile& left,
                           const IntProfile& right);
    static void copyCells(const KitVector<CharCandidates>& from, KitVector<CharCandidates>& to);

    // The repairs of a free reading; the text keeps one character per cell.
    // The first labels, a digit that looks like a letter read as that
    // letter, and in a text of one or two digits 0 1 2 5 9 read as letters.
    static void bestString(const WordCandidate& word, KitWideString& out);
    // Every non-overlapping occurrence of pattern, left to right, replaced
    // by replacement, the matched cells by one new cell per unit.
    static void substitute(KitWideString& text, WordCandidate& word, const KitWideString& pattern,
                           const KitWideString& replacement);
    // Tells lower-case l from I by the cells' aspect and the word's case.
    static void fixLowerCaseL(KitWideString& text, const WordCandidate& word);
};

// The cells read as a quantity (a price, a percentage, an amount with a unit).
KitWideString ReadQuantity(const KitVector<CharCandidates>& cells);
}
