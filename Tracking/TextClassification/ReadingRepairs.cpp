// Repairs of a reading made without the dictionary: digit and letter
// arbitration, misread sequences, and lower-case l against I.
#include <cstring>
#include <utility>

#include "Tracking/TextDetection/Engine/CharCandidates.h"
#include "Tracking/TextDetection/Engine/CharacterClassTable.h"

namespace VRIX
{
namespace
{
bool IsRepairDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// The test for 0 is needed because strchr also finds the terminating null: an empty code would
// otherwise match any set. Codes from 128 up are turned away before the search.
bool RepairOneOf(uint32_t c, const char* set)
{
    return c != 0 && c < 128 && std::strchr(set, static_cast<int>(c)) != nullptr;
}

float RepairAspect(const CharCandidates& c)
{
    return c.width > 0 ? static_cast<float>(c.height) / static_cast<float>(c.width) : 0.0f;
}
}

// Joins the top label of each cell into text, with a space for a cell that has no labels, and
// corrects doubtful digits in two passes. A word of one cell returns before either pass, so a lone
// 5 stays a digit.
void WordCandidate::bestString(const WordCandidate& word, KitWideString& out)
{
    out = KitWideString();
    const uint64_t n = word.cells.size();
    if (n == 0)
        return;
    auto first = [](const CharCandidates& c) -> char16_t { return c.labels.empty() ? u' ' : c.labels[0].code; };
    if (n == 1)
    {
        const char16_t c = first(word.cells[0]);
        out.appendUnits(&c, 1);
        return;
    }
    int32_t digits = 0;
    for (const CharCandidates& cell : word.cells)
    {
        char16_t c = first(cell);
        // A digit whose runner-up is a letter that looks like no digit.
        if (!cell.labels.empty() && IsRepairDigit(c) && cell.labels.size() > 1 && !IsRepairDigit(cell.labels[1].code) &&
            !RepairOneOf(cell.labels[1].code, "IOSZglosz"))
            c = cell.labels[1].code;
        // Counted after the swap above, so a digit already replaced by its runner-up no longer
        // weighs in the test below.
        digits += IsRepairDigit(c);
        out.appendUnits(&c, 1);
    }
    // One or two digits among several characters are taken for misread letters: in B0OK the 0
    // gives way to the cell's first non-digit, if it has one. With three or more digits, as in
    // 2015, the text stays.
    if (digits == 1 || digits == 2)
    {
        char16_t* text = out.data();
        for (uint64_t i = 0; i < n; ++i)
        {
            uint16_t code;
            if (RepairOneOf(text[i], "01259") && word.cells[i].firstNonDigit(code))
                text[i] = code;
        }
    }
}

// Replaces the pattern from left to right without overlaps and rebuilds text and cells together,
// so that character k still belongs to cell k. An empty pattern, or fewer cells than characters,
// leaves both unchanged.
void WordCandidate::substitute(KitWideString& text, WordCandidate& word, const KitWideString& pattern,
                               const KitWideString& replacement)
{
    const uint64_t m = text.length(), p = pattern.length(), q = replacement.length();
    if (m < p || p == 0 || word.cells.size() < m)
        return;
    KitWideString out;
    KitVector<CharCandidates> cells;
    const char16_t* T = text.units();
    uint64_t i = 0;
    while (i < m)
    {
        if (i + p <= m && std::memcmp(T + i, pattern.units(), p * sizeof(char16_t)) == 0)
        {
            float sum = 0;
            for (uint64_t k = 0; k < p; ++k)
                sum += word.cells[i + k].values.empty() ? 0.0f : word.cells[i + k].values[0];
            for (uint64_t j = 0; j < q; ++j)
            {
                CharCandidates cell;
                const uint16_t code = replacement.units()[j];
                // The first new cell carries the sum of the matched cells' first values and the
                // others 0, which keeps the word's total: 0.5 and 0.7 merged into one character
                // give 1.2.
                cell.add(code, 0, j == 0 ? sum : 0.0f);
                cell.score = j == 0 ? sum : 0.0f;
                cell.chosen = j == 0 ? code : 0;
                // Spreads the q new cells over the p old ones. For p = 3 and q = 2 they start at
                // old cells 0 and 1, and the last takes its second profile from old cell 2, so the
                // outer profiles of the match survive.
                const uint64_t from =
                    i + static_cast<uint64_t>(static_cast<float>(p) * (static_cast<float>(j) / static_cast<float>(q)));
                WordCandidate::appendCell(cells, cell, word.cells[from].profiles[0],
                                          word.cells[j + 1 == q ? i + p - 1 : from].profiles[1]);
            }
            out.appendUnits(replacement.units(), q);
            i += p;
        }
        else
        {
            WordCandidate::appendCell(cells, word.cells[i], word.cells[i].profiles[0], word.cells[i].profiles[1]);
            out.appendUnits(T + i, 1);
            ++i;
        }
    }
    // Cells beyond the text's characters stay after them.
    for (uint64_t k = m; k < word.cells.size(); ++k)
        WordCandidate::appendCell(cells, word.cells[k], word.cells[k].profiles[0], word.cells[k].profiles[1]);
    text = out;
    word.cells = std::move(cells);
}

void WordCandidate::fixLowerCaseL(KitWideString& text, const WordCandidate& word)
{
    // The letters i and l are left out of the counts in either case, as they are the ones in
    // doubt.
    int32_t lower = 0, upper = 0;
    const uint64_t n = text.length();
    char16_t* T = text.data();
    for (uint64_t k = 0; k < n; ++k)
    {
        lower += T[k] >= 'a' && T[k] <= 'z' && T[k] != 'i' && T[k] != 'l';
        upper += T[k] >= 'A' && T[k] <= 'Z' && T[k] != 'I' && T[k] != 'L';
    }
    for (uint64_t k = 0; k < n && k < word.cells.size(); ++k)
    {
        const CharCandidates& cell = word.cells[k];
        const float x = RepairAspect(cell);
        if (T[k] == 'L' && x > 3.5f)
            T[k] = 'l';
        else if (lower > upper && k > 0)
        {
            const CharCandidates& previous = word.cells[k - 1];
            if (T[k] == 'L' && x > 2.9f)
                T[k] = 'l';
            else if (T[k] == 'I' &&
                     !(!previous.labels.empty() && CharacterClassTable::contains(4, previous.labels[0].code)))
                T[k] = 'l';
        }
        if (T[k] == 'I' && (cell.shape.marks & 3) == 2)
            T[k] = 'i';
    }
}
}
