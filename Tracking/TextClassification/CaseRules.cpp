// Letter case of chosen words: the candidates' capitals, and the run
// heights' two-state programme.
#include "Tracking/TextClassification/CaseRules.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "Tracking/TextClassification/LexiconDecoder.h"
#include "Tracking/TextDetection/Engine/TextGeometry.h"

namespace VRIX
{
namespace
{
constexpr float kNoCaseValue = 1.0e10f;

bool IsCaseLower(uint32_t c)
{
    return c >= 'a' && c <= 'z';
}

bool IsCaseUpper(uint32_t c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsCaseDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

bool IsAlphanumeric(uint32_t c)
{
    return IsCaseLower(c) || IsCaseUpper(c) || IsCaseDigit(c);
}

// Codes that take part in the case decision of a candidate.
bool InLetterSet(uint32_t c)
{
    return IsCaseUpper(c) || IsCaseLower(c) || (c >= 192 && c <= 221) || (c >= 224 && c <= 253) || c == 255 || c == 338 ||
           c == 339 || c == 376;
}

float CaseValueOf(const CharCandidates& c, uint64_t i)
{
    return i < c.values.size() ? c.values[i] : 3.4e38f;
}

float CaseAspect(const CharCandidates& c)
{
    return c.width > 0 ? static_cast<float>(c.height) / static_cast<float>(c.width) : 0.0f;
}
}

uint16_t toLowerAscii(uint16_t code)
{
    return IsCaseUpper(code) ? static_cast<uint16_t>(code + 32) : code;
}

void CaseRestorer::restore(const WordCandidate& candidate, KitWideString& word)
{
    const uint64_t cells = candidate.cells.size();
    if (cells == 0)
        return;
    const std::unique_ptr<CharEquivalence> same(CharEquivalence::create(65536));
    same->addTextPairs();
    uint64_t i = 0;
    char16_t* text = word.data();
    for (uint64_t j = 0; j < word.length(); ++j)
    {
        const uint16_t cur = text[j];
        const uint16_t upper = IsCaseLower(cur) ? static_cast<uint16_t>(cur - 32) : cur;
        const CharCandidates& cell = candidate.cells[i];
        const bool capital = i < candidate.capitals.size() && candidate.capitals[i] != 0;
        if (cell.labels.empty())
        {
            if (capital)
                text[j] = upper;
        }
        else
        {
            // The candidate that explains the character best: the same
            // letter, else a look-alike.
            int64_t found = -1;
            // The second pass runs only if the first found nothing, so a look-alike with a better
            // value can't displace the same letter.
            for (int pass = 0; pass < 2 && found < 0; ++pass)
            {
                float best = kNoCaseValue;
                for (uint64_t k = 0; k < cell.labels.size(); ++k)
                {
                    const uint16_t c = cell.labels[k].code;
                    if (!InLetterSet(c))
                        continue;
                    const uint16_t lowered = toLowerAscii(c);
                    const bool match = pass == 0 ? lowered == cur : same->same(lowered, cur);
                    if (match && CaseValueOf(cell, k) < best)
                    {
                        best = CaseValueOf(cell, k);
                        found = static_cast<int64_t>(k);
                    }
                }
            }
            if (found >= 0)
            {
                const uint16_t c = cell.labels[static_cast<uint64_t>(found)].code;
                if ((IsCaseUpper(c) && !(c == 'I' && cur == 'l')) || (c == 'l' && cur == 'i') || (c >= 192 && c <= 221) ||
                    c == 338 || c == 376)
                    text[j] = upper;
            }
            else
            {
                // Reached when no label matches the character, directly or as a look-alike.
                // Alternatives with an extra of 100 or more are ignored. The character as it
                // stands is tried before its capital, so within one label equal extras keep the
                // case.
                float best = 100;
                int32_t choice = -1;
                for (const CharLabel& label : cell.labels)
                {
                    const CharConfusionTable::Entry& entry = CharConfusionTable::instance().lookup(label.code);
                    for (const CharConfusionTable::Alternative& a : entry.alternatives)
                        if (a.code == cur && a.extra < best)
                            choice = cur, best = a.extra;
                    for (const CharConfusionTable::Alternative& a : entry.alternatives)
                        if (a.code == upper && a.extra < best)
                            choice = upper, best = a.extra;
                }
                if (choice >= 0)
                    text[j] = static_cast<char16_t>(choice);
                else if (capital)
                    text[j] = upper;
            }
        }
        if (i + 1 < cells)
            ++i;
    }
}

CaseShapeTable::CaseShapeTable()
{
    // The classes 1, 2 and 4 are separate bits because Expected joins two of them with OR and the
    // result is compared with measured bits.
    m_Classes.resize(kEntries);
    std::memset(m_Classes.data(), 0, sizeof(int32_t) * kEntries);
    for (int32_t c = '0'; c <= '9'; ++c)
        m_Classes[c] = 2;
    for (int32_t c = 'A'; c <= 'Z'; ++c)
        m_Classes[c] = 2;
    for (const char c : {'b', 'd', 'f', 'h', 'k', 'l', 't'})
        m_Classes[c] = 2;
    for (const char c : {'a', 'c', 'e', 'i', 'm', 'n', 'o', 'r', 's', 'u', 'v', 'w', 'x', 'z'})
        m_Classes[c] = 1;
    for (const char c : {'g', 'p', 'q', 'y'})
        m_Classes[c] = 4;
}

namespace
{
// The pattern of differences that neighbours of classes x and y should show, in the bits decide
// stores in R: 1 height, 2 top, 4 bottom. Tall beside x-height gives 2 | 1 = 3, so height and top
// differ; tall beside descender gives 2 | 4 = 6, so top and bottom differ at equal height.
int32_t Expected(int32_t x, int32_t y)
{
    return x == y ? 0 : (x | y);
}

// The classes of a character's upper- and lower-case forms.
void Forms(const CaseShapeTable& table, uint16_t c, int32_t& upper, int32_t& lower)
{
    // A digit plus 32 lands on one of the letters P to Y, which are tall like the digit itself, so
    // both forms of a digit have class 2.
    if (IsCaseLower(c))
        upper = table.classOf(c - 32u), lower = table.classOf(c);
    else if (IsCaseUpper(c) || IsCaseDigit(c))
        upper = table.classOf(c), lower = table.classOf(c + 32u);
    else
        upper = lower = table.classOf(c);
}

// Both-case look-alikes.
bool SameInBothCases(uint16_t c)
{
    // strchr also finds the terminating zero, so code 0 has to be ruled out first.
    return c != 0 && std::strchr("COSUVWXZcosuvwxz", c) != nullptr;
}
}

// One step of the programme: the cheapest way to reach b in upper and in lower case, over both
// cases of a. It adds the own cost of a but not that of b, so decide can add the own cost of each
// character exactly once. The values at a must be final before the call.
void CaseByShape::transition(const CaseShapeTable& table, const KitVector<int32_t>& U, const KitVector<int32_t>& L,
                             KitVector<int32_t>& Vu, KitVector<int32_t>& Vl, int32_t observed, int32_t penalty,
                             int32_t a, int32_t b, uint16_t ca, uint16_t cb)
{
    int32_t xu, xl, yu, yl;
    Forms(table, ca, xu, xl);
    Forms(table, cb, yu, yl);
    auto pen = [&](int32_t e) { return observed == e ? 0 : penalty; };
    Vu[b] = std::min(pen(Expected(xu, yu)) + U[a] + Vu[a], pen(Expected(xl, yu)) + L[a] + Vl[a]);
    Vl[b] = std::min(pen(Expected(xu, yl)) + U[a] + Vu[a], pen(Expected(xl, yl)) + L[a] + Vl[a]);
}

void CaseByShape::decide(const CaseShapeTable& table, const KitWideString& run,
                         const KitVector<const CharCandidates*>& cells, KitVector<int32_t>& d, int32_t mode)
{
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(run.length(), cells.size()));
    d.resize(0);
    if (n <= 0)
        return;
    const char16_t* A = run.units();
    KitVector<int32_t> f, U, L, FU, FL, BU, BL;
    for (KitVector<int32_t>* v : {&f, &U, &L, &FU, &FL, &BU, &BL})
    {
        v->resize(static_cast<uint64_t>(n));
        std::memset(v->data(), 0, sizeof(int32_t) * static_cast<uint64_t>(n));
    }
    d.resize(static_cast<uint64_t>(n));
    // A marks value of 2 is what CharDecoderImpl::classify sets when it finds the gap under a dot.
    // Such an i is pushed to lower case below; an undotted one gets equal costs and depends on its
    // neighbours.
    for (int32_t i = 0; i < n; ++i)
        if (A[i] == 'I' || A[i] == 'i')
            f[i] = cells[i]->shape.marks == 2 ? 2 : 1;
    auto classOfNeighbour = [&](uint16_t c) {
        return IsCaseDigit(c) || IsCaseUpper(c) ? table.classOf(c + 32u) : table.classOf(c);
    };
    for (int32_t i = 0; i < n; ++i)
    {
        // Costs already set here come from a t just to the left, and its evidence must not be
        // overwritten.
        if (U[i] != 0 || L[i] != 0)
            continue;
        const uint16_t c = A[i];
        const float x = CaseAspect(*cells[i]);
        if (c == 't')
        {
            for (const int32_t k : {i - 1, i + 1})
            {
                if (k < 0 || k >= n || classOfNeighbour(A[k]) == 2)
                    continue;
                // Tops count downwards, so a neighbour that starts level with the t or below its
                // top is pushed to lower case, and one that starts above it to upper case.
                if (cells[i]->top - cells[k]->top < 1)
                    U[k] = 100;
                else
                    L[k] = 100;
            }
            U[i] = 100;
            L[i] = 0;
        }
        else if (c == 'T')
            U[i] = 0, L[i] = 100;
        else if (c == 'l' || c == 'L')
        {
            if (c == 'l' && x > 2.5f)
                U[i] = 100;
            // An L 20 wide and 30 high (1.5) is held to upper case, one 10 wide and 30 high (3.0)
            // leans to lower case, and from 1.95 to 2.538 its own shape adds no cost.
            if (c == 'L' && x < 1.95f)
                L[i] = 100;
            if (c == 'L' && x > 2.538f)
                U[i] = 5;
        }
        else if (f[i] == 2)
            U[i] = 100, L[i] = 0;
        else if (f[i] == 1 || SameInBothCases(c))
            U[i] = L[i] = 1;
        else if (IsCaseDigit(c) || IsCaseUpper(c))
            L[i] = 5;
        else
            U[i] = 5;
    }
    KitVector<int32_t> R;
    R.resize(static_cast<uint64_t>(n > 1 ? n - 1 : 0));
    for (int32_t k = 0; k + 1 < n; ++k)
    {
        const CharCandidates& p = *cells[k];
        const CharCandidates& q = *cells[k + 1];
        // Tolerances are shares of the smaller height. Cells 30 and 20 high differ in height, as
        // 10 is more than 20 / 5 = 4, while tops 2 rows apart still count as level, as 2 is not
        // more than 20 / 10.
        const int32_t m = std::min(p.height, q.height);
        int32_t r = 0;
        if (std::abs(p.height - q.height) > m / 5)
            r |= 1;
        if (std::abs(p.top - q.top) > m / 10)
            r |= 2;
        if (std::abs(p.bottom - q.bottom) > m / 5)
            r |= 4;
        R[k] = r;
    }
    // Goes left to right because the values of k must be ready before those of k + 1; the backward
    // pass needs the opposite order. A mismatch costs 10, twice the 5 that favours a letter's
    // given case, so one contradicting neighbour can outweigh it.
    for (int32_t k = 0; k + 1 < n; ++k)
        transition(table, U, L, FU, FL, R[k], 10, k, k + 1, A[k], A[k + 1]);
    for (int32_t k = n - 2; k >= 0; --k)
        transition(table, U, L, BU, BL, R[k], 10, k + 1, k, A[k + 1], A[k]);
    KitVector<float> ratio;
    ratio.resize(static_cast<uint64_t>(n));
    int32_t uppers = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t up = U[i] + FU[i] + BU[i], lo = L[i] + FL[i] + BL[i];
        // 0 / 0 and x / 0 never pass the ratio test below.
        ratio[i] = lo != 0 ? static_cast<float>(up) / static_cast<float>(lo) : INFINITY;
        d[i] = up < lo ? 1 : lo < up ? -1 : 0;
        if (d[i] == 1 && f[i] == 1)
            d[i] = 0;
        uppers += d[i] == 1;
    }
    // Five capitals in nine (0.55556) are not enough, three in five (0.6) are.
    if (static_cast<float>(uppers) / static_cast<float>(n) > 0.5556f)
        for (int32_t i = 0; i < n; ++i)
        {
            if (mode == 1 ? d[i] > 0 : d[i] >= 1)
                continue;
            // A character that starts more than 4 rows above a neighbour judged upper becomes
            // upper too. The left neighbour may have been raised in this same loop, so the effect
            // can spread to the right.
            const bool byNeighbour = (i > 0 && d[i - 1] == 1 && cells[i - 1]->top - cells[i]->top > 4) ||
                                     (i + 1 < n && d[i + 1] == 1 && cells[i + 1]->top - cells[i]->top > 4);
            const bool letter = mode == 0 && (A[i] == 'i' || A[i] == 'l');
            // Upper case is accepted while it costs less than about 7.67 times lower case: 30
            // against 5 (6.0) is raised, 40 against 5 (8.0) is not.
            if (letter || ratio[i] < 7.66665f || byNeighbour)
                d[i] = 1;
        }
}

// Characters that are not alphanumeric are left out of the run, so the letters on both sides of a
// hyphen are compared as direct neighbours. In the last loop k walks the text and i the run.
KitWideString CaseByShape::restoreRun(const CaseShapeTable& table, const KitWideString& text,
                                      const KitVector<const CharCandidates*>& cells, int32_t length, int32_t mode)
{
    KitWideString result(text);
    const int32_t len = static_cast<int32_t>(std::min<uint64_t>(length < 0 ? 0 : length,
                                                                 std::min(text.length(), cells.size())));
    KitWideString run;
    KitVector<const CharCandidates*> runCells;
    for (int32_t k = 0; k < len; ++k)
        if (IsAlphanumeric(text.units()[k]))
        {
            run.appendUnits(text.units() + k, 1);
            runCells.pushBack(cells[k]);
        }
    if (run.empty())
        return result;
    KitVector<int32_t> d;
    decide(table, run, runCells, d, mode);
    const int32_t n = static_cast<int32_t>(d.size());
    char16_t* out = result.data();
    for (int32_t k = 0, i = 0; k < len && i < n; ++k)
    {
        const uint16_t c = out[k];
        if (!IsAlphanumeric(c))
            continue;
        // An open letter follows its neighbours: left 1 and right 0 give 1, while left 1 and right
        // -1 cancel out and leave it open, with its case unchanged. The left decision has already
        // been through this step, the right one has not.
        if (d[i] == 0 && i > 0 && n > 2)
        {
            const int32_t v = d[i - 1] + (i + 1 < n ? d[i + 1] : 0);
            d[i] = v < 0 ? -1 : v >= 1 ? 1 : 0;
        }
        if (IsCaseUpper(c) && d[i] < 0)
            out[k] = static_cast<char16_t>(c + 32);
        else if (IsCaseLower(c) && d[i] > 0)
            out[k] = static_cast<char16_t>(c - 32);
        ++i;
    }
    return result;
}

void CaseByShape::applyByRuns(const CaseShapeTable& table, const WordCandidate& candidate,
                              const KitVector<int32_t>& breaks, KitWideString& word, int32_t mode)
{
    const int32_t n = static_cast<int32_t>(word.length());
    const int32_t cells = static_cast<int32_t>(candidate.cells.size());
    if (n == 0 || cells == 0)
        return;
    KitVector<int32_t> ends(breaks);
    if (ends.empty())
        ends.pushBack(n - 1);
    else if (ends.back() < n - 1)
        ends.pushBack(n - 1);
    int32_t s = 0;
    for (const int32_t e : ends)
    {
        const int32_t end = std::min(e, n - 1);
        const int32_t length = end - s + 1;
        if (length > 1 && s < cells)
        {
            const KitWideString rest = word.substr(static_cast<uint64_t>(s));
            KitVector<const CharCandidates*> runCells;
            for (int32_t k = s; k < n; ++k)
                runCells.pushBack(&candidate.cells[static_cast<uint64_t>(std::min(k, cells - 1))]);
            const KitWideString r = restoreRun(table, rest, runCells, length, mode);
            char16_t* out = word.data();
            for (int32_t j = 0; j < static_cast<int32_t>(r.length()) && s + j < n; ++j)
            {
                uint16_t c = r.units()[j];
                if (mode == 0 && s + j < cells)
                {
                    const float x = CaseAspect(candidate.cells[static_cast<uint64_t>(s + j)]);
                    if (x > 2.5f && c == 'L')
                        c = 'I';
                    if (c == 'I' && x < 1.2162162f)
                        c = 'L';
                }
                out[s + j] = c;
            }
        }
        // The maximum keeps s from moving back when a break is repeated or out of order; the
        // length for such a break is below 2, so it is skipped.
        s = std::max(s, end + 1);
        if (s >= n)
            break;
    }
}
}
