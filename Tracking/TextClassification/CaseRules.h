#pragma once
// Letter case of a chosen word: the word search reads through a lower-case
// dictionary, so capitals are put back afterwards, from the classifier's
// candidates of each cell and from the cells' heights along a run.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/TextDetection/Engine/CharCandidates.h"

namespace VRIX
{
// 'A'-'Z' lower-cased, every other unit as it is.
uint16_t toLowerAscii(uint16_t code);

namespace CaseRestorer
{
// Upper-cases each character of word whose cell's best explaining candidate
// is a capital (the last cell serves every character beyond the cells).
void restore(const WordCandidate& candidate, KitWideString& word);
}

// The vertical class of a character by code: 2 tall (digits, capitals and
// ascenders), 1 x-height, 4 descender, 0 'j' and every other code.
class CaseShapeTable
{
public:
    static constexpr int32_t kEntries = 400;
    CaseShapeTable();
    virtual ~CaseShapeTable() = default;
    int32_t classOf(uint32_t code) const { return code < kEntries ? m_Classes[code] : 0; }

private:
    KitVector<int32_t> m_Classes;
};

// Upper or lower case of each letter of a run from how neighbouring cells'
// heights, tops and bottoms differ: a two-state forward and backward
// programme over the run.
namespace CaseByShape
{
// Per character +1 upper, -1 lower, 0 open. cells[i] belongs to run[i].
void decide(const CaseShapeTable& table, const KitWideString& run, const KitVector<const CharCandidates*>& cells,
            KitVector<int32_t>& decisions, int32_t mode);
// V[to] from V[from] and the own costs of from.
void transition(const CaseShapeTable& table, const KitVector<int32_t>& upperCost, const KitVector<int32_t>& lowerCost,
                KitVector<int32_t>& upperValue, KitVector<int32_t>& lowerValue, int32_t observed, int32_t penalty,
                int32_t from, int32_t to, uint16_t fromChar, uint16_t toChar);
// The text with the case of its first length characters decided again
// (cells[i] belongs to text[i]).
KitWideString restoreRun(const CaseShapeTable& table, const KitWideString& text,
                         const KitVector<const CharCandidates*>& cells, int32_t length, int32_t mode);
// Every run between break positions (each the index of a word's last
// character; none: the whole word) of more than one character. Mode 0 also
// tells I from L by the cell's aspect.
void applyByRuns(const CaseShapeTable& table, const WordCandidate& candidate, const KitVector<int32_t>& breaks,
                 KitWideString& word, int32_t mode);
}
}
