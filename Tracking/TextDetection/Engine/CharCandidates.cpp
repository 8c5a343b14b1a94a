/*
 * Holds the possible readings of each character cell in a text line, ranks and merges them, and
 * reads a row of cells as an amount. Labels and values are two lists paired by index. Counting
 * adds labels without values, so the readers treat a missing value as the largest float, the worst
 * rank. A cell's ordinary copy leaves its row profiles behind, so a word's copies pass each cell
 * and its profiles through appendCell. The quantity reader at the end sees cells only through the
 * digit, symbol and unit queries, whose value limit is 2.
 */
#include "Tracking/TextDetection/Engine/CharCandidates.h"

#include <cfloat>
#include <climits>
#include <utility>

#include "Tracking/TextDetection/Engine/CharacterClassTable.h"

namespace VRIX
{
// ---- boxes and profiles ------------------------------------------------------------

void CharBox::shiftLeft(CharBox& box, int32_t dx)
{
    box.xMin -= dx;
    box.xMax -= dx;
    for (int32_t& cut : box.cuts)
        cut -= dx;
}

void IntProfile::create(IntProfile& profile, int32_t n)
{
    profile.values.clear();
    if (n > 0)
        profile.values.resize(static_cast<uint64_t>(n));
    profile.size = n > 0 ? n : 0;
    profile.minimum = 0;
    profile.maximum = 0;
}

void IntProfile::fill(IntProfile& profile, int32_t v)
{
    for (int32_t& value : profile.values)
        value = v;
    profile.minimum = v;
    profile.maximum = v;
}

void IntProfile::assign(IntProfile& profile, const int32_t* source, int32_t n)
{
    profile.size = n;
    if (n <= 0 || source == nullptr)
        return;
    profile.values.resize(static_cast<uint64_t>(n));
    // Both bounds start from the first entry rather than 0, so a profile of only negative or only
    // positive entries still gets its true range.
    int32_t low = source[0], high = source[0];
    for (int32_t i = 0; i < n; ++i)
    {
        profile.values[i] = source[i];
        low = source[i] < low ? source[i] : low;
        high = source[i] > high ? source[i] : high;
    }
    profile.minimum = low;
    profile.maximum = high;
}

// ---- candidate lists ---------------------------------------------------------------

void CharCandidates::init(CharCandidates& c)
{
    c.score = 0;
    c.height = 0;
    c.bottom = 0;
    c.top = 0;
    c.zone = 0;
    c.reserved = 0;
    c.width = 0;
    ShapeRecord::clear(c.shape);
    c.chosen = 0;
    c.values.clear();
    c.labels.clear();
    c.extra.clear();
    IntProfile::create(c.profiles[0], 48);
    IntProfile::create(c.profiles[1], 48);
}

void CharCandidates::destroy(CharCandidates& c)
{
    c.values.clear();
    c.labels.clear();
    c.extra.clear();
    IntProfile::create(c.profiles[0], 0);
    IntProfile::create(c.profiles[1], 0);
}

namespace
{
// What IntProfile::create(profile, 48) makes.
const IntProfile& FreshProfile()
{
    // Built once on first use and then shared as the source of both profiles in a plain copy.
    static const IntProfile fresh = [] {
        IntProfile p;
        IntProfile::create(p, 48);
        return p;
    }();
    return fresh;
}
}

CharCandidates::CharCandidates(const CharCandidates& other) : CharCandidates(other, FreshProfile(), FreshProfile())
{
}

CharCandidates::CharCandidates(const CharCandidates& other, const IntProfile& left, const IntProfile& right)
    : score(other.score), height(other.height), bottom(other.bottom), top(other.top), zone(other.zone),
      reserved(other.reserved), width(other.width), shape(other.shape), chosen(other.chosen), values(other.values),
      labels(other.labels), profiles{left, right}
{
}

// Unlike the copy constructor, assignment leaves the target's own profiles and extra list
// untouched. Code that needs the source's profiles must carry them over with setProfile.
CharCandidates& CharCandidates::operator=(const CharCandidates& other)
{
    if (this == &other)
        return *this;
    score = other.score;
    height = other.height;
    bottom = other.bottom;
    top = other.top;
    zone = other.zone;
    reserved = other.reserved;
    width = other.width;
    shape = other.shape;
    chosen = other.chosen;
    values = other.values;
    labels = other.labels;
    return *this;
}

// The value lands beside its label only if both lists had the same length before the call.
void CharCandidates::add(uint16_t code, int32_t count, float value)
{
    labels.pushBack(CharLabel{code, count});
    values.pushBack(value);
}

void CharCandidates::addCount(uint16_t code, int32_t count)
{
    for (CharLabel& label : labels)
    {
        if (label.code == code)
        {
            // Counts come from model files: the sum saturates.
            const int64_t sum = static_cast<int64_t>(label.count) + count;
            label.count = static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
            return;
        }
    }
    labels.pushBack(CharLabel{code, count});
}

// Counts 3, 1, 2 become the heap 1, 3, 2 and end as 3, 2, 1. Equal counts may change places. Since
// only labels move, value i need not belong to label i afterwards.
void CharCandidates::sortByCount()
{
    // Build a heap whose root has the smallest count by sift-up, then move
    // the root behind the shrinking heap: descending order of count.
    CharLabel* a = labels.data();
    const uint64_t n = labels.size();
    for (uint64_t i = 1; i < n; ++i)
    {
        uint64_t child = i;
        while (child > 0)
        {
            const uint64_t parent = (child - 1) / 2;
            if (a[parent].count <= a[child].count)
                break;
            std::swap(a[parent], a[child]);
            child = parent;
        }
    }
    for (uint64_t end = n; end > 1; --end)
    {
        std::swap(a[0], a[end - 1]);
        const uint64_t size = end - 1;
        uint64_t node = 0;
        for (;;)
        {
            const uint64_t left = 2 * node + 1, right = left + 1;
            if (left >= size)
                break;
            uint64_t smaller = left;
            if (right < size && a[right].count < a[left].count)
                smaller = right;
            if (a[node].count <= a[smaller].count)
                break;
            std::swap(a[node], a[smaller]);
            node = smaller;
        }
    }
}

void CharCandidates::setProfile(int32_t i, const IntProfile& source)
{
    IntProfile& target = profile(i);
    target.values = source.values;
    target.size = source.size;
    target.minimum = source.minimum;
    target.maximum = source.maximum;
}

namespace
{
template<class Labels>
int64_t FindCode(const Labels& labels, uint16_t code)
{
    for (uint64_t i = 0; i < labels.size(); ++i)
        if (labels[i].code == code)
            return static_cast<int64_t>(i);
    return -1;
}

// Values beside their labels: a list whose labels outnumber its values
// (labels added by count alone) gets the largest float for the rest.
template<class Labels, class Values>
void PadValues(const Labels& labels, Values& values)
{
    while (values.size() < labels.size())
        values.pushBack(FLT_MAX);
}
}

// The list with the lower score leads the result and the other's new codes follow; on a tie the
// incoming list leads. A code in both keeps its smaller value. With target A 1, B 3 at score 1 and
// incoming B 2, C 4 at score 2, the result is A 1, B 2, C 4 at score 1. The caller's lists are
// working space and may come back padded or extended. An empty incoming list changes nothing, not
// even the score.
void CharCandidates::merge(CharCandidates& r, LabelList& l, ValueList& v, float s)
{
    if (l.empty())
        return;
    PadValues(l, v);
    if (r.labels.empty())
    {
        r.labels = l;
        r.values = v;
        // Values beyond the last label are cut off here, so the two lists end with equal length.
        r.values.resize(l.size());
        r.score = s;
        return;
    }
    PadValues(r.labels, r.values);
    if (s > r.score)
    {
        // The search also covers labels appended in this loop, so a code repeated in the incoming
        // list folds into its first entry.
        for (uint64_t i = 0; i < l.size(); ++i)
        {
            const int64_t at = FindCode(r.labels, l[i].code);
            if (at >= 0)
            {
                r.values[at] = v[i] < r.values[at] ? v[i] : r.values[at];
                r.score = r.values[at] < r.score ? r.values[at] : r.score;
            }
            else
            {
                r.labels.pushBack(l[i]);
                r.values.pushBack(v[i]);
            }
        }
        return;
    }
    // The incoming score is the lower or equal one here, so it is the starting point; only the
    // value of a shared code can bring it down further.
    r.score = s;
    const uint64_t own = r.labels.size();
    for (uint64_t i = 0; i < own; ++i)
    {
        const int64_t at = FindCode(l, r.labels[i].code);
        if (at >= 0)
        {
            v[at] = r.values[i] < v[at] ? r.values[i] : v[at];
            r.score = v[at] < r.score ? v[at] : r.score;
        }
        else
        {
            l.pushBack(r.labels[i]);
            v.pushBack(r.values[i]);
        }
    }
    r.labels = l;
    r.values = v;
    r.values.resize(l.size());
}

float CharCandidates::valueAt(uint64_t i) const
{
    return i < values.size() ? values[i] : FLT_MAX;
}

bool CharCandidates::hasCode(uint16_t code) const
{
    return FindCode(labels, code) >= 0;
}

bool CharCandidates::bestIsLowercase() const
{
    return !labels.empty() && labels[0].code >= 'a' && labels[0].code <= 'z';
}

bool CharCandidates::bestInClass(int32_t classIndex) const
{
    return !labels.empty() && CharacterClassTable::contains(classIndex, labels[0].code);
}

namespace
{
bool IsDigit(uint16_t c)
{
    return c >= '0' && c <= '9';
}

bool InSet(const char16_t* set, uint16_t c)
{
    for (; *set != 0; ++set)
        if (*set == c)
            return true;
    return false;
}

// The second set leaves out both slashes, which its query rejects beforehand, and adds the unit
// letters plus X and x. As X and x are missing from the third set, ReadQuantity handles them as
// symbols, not units.
const char16_t kSymbols[] = u"!$%()*+,-./:;<=>?[\\]@";
const char16_t kSymbolsUnits[] = u"!$%()*+,-.:;<=>?[]BGKLMXbgklmx@";
const char16_t kUnits[] = u"BGKLMbgklm";
constexpr uint16_t kDivisionSign = 0xF7;
}

// A slash ranked ahead of every acceptable digit rules the cell out. A digit valued 2 or more is
// passed over without ending the scan, so 7 at 2.5 followed by 1 at 1.0 gives 1.
bool CharCandidates::firstDigit(uint16_t& code) const
{
    for (uint64_t i = 0; i < labels.size(); ++i)
    {
        const uint16_t c = labels[i].code;
        if (c == '/' || c == '\\')
            return false;
        if (IsDigit(c) && valueAt(i) < 2.0f)
        {
            code = c;
            return true;
        }
    }
    return false;
}

bool CharCandidates::firstNonDigit(uint16_t& code) const
{
    for (const CharLabel& label : labels)
    {
        if (!IsDigit(label.code))
        {
            code = label.code;
            return true;
        }
    }
    return false;
}

// Membership is tested before the limit, so the limit applies to the labels ahead of the symbol: A
// at 1.5 then % at 3.0 gives %, but A at 2.5 then % gives false.
bool CharCandidates::firstSymbol(uint16_t& code) const
{
    for (uint64_t i = 0; i < labels.size(); ++i)
    {
        const uint16_t c = labels[i].code;
        if (InSet(kSymbols, c) || c == kDivisionSign)
        {
            code = c;
            return true;
        }
        if (valueAt(i) > 2.0f)
            return false;
    }
    return false;
}

bool CharCandidates::firstSymbolOrUnit(uint16_t& code) const
{
    for (uint64_t i = 0; i < labels.size(); ++i)
    {
        const uint16_t c = labels[i].code;
        if (c == '/' || c == '\\')
            return false;
        if (InSet(kSymbolsUnits, c) || c == kDivisionSign)
        {
            code = c;
            return true;
        }
        if (valueAt(i) > 2.0f)
            return false;
    }
    return false;
}

bool CharCandidates::firstUnit(uint16_t& code) const
{
    for (uint64_t i = 0; i < labels.size(); ++i)
    {
        const uint16_t c = labels[i].code;
        if (InSet(kUnits, c))
        {
            code = c;
            return true;
        }
        if (valueAt(i) > 2.0f)
            return false;
    }
    return false;
}

WordCandidate::WordCandidate(const WordCandidate& other)
    : capitals(other.capitals), gaps(other.gaps), score(other.score)
{
    copyCells(other.cells, cells);
}

WordCandidate& WordCandidate::operator=(const WordCandidate& other)
{
    if (this != &other)
    {
        copyCells(other.cells, cells);
        capitals = other.capitals;
        gaps = other.gaps;
        score = other.score;
    }
    return *this;
}

// The copy is finished in a local list before it replaces the target; reserving first spares
// appendCell from regrowing on the way.
void WordCandidate::copyCells(const KitVector<CharCandidates>& from, KitVector<CharCandidates>& to)
{
    if (&from == &to)
        return;
    KitVector<CharCandidates> copy;
    copy.reserve(from.size());
    for (const CharCandidates& c : from)
        appendCell(copy, c, c.profiles[0], c.profiles[1]);
    to = std::move(copy);
}

// The cell and profiles must not lie inside the list itself, because growing destroys the old
// elements before the new one is built from them.
void WordCandidate::appendCell(KitVector<CharCandidates>& cells, const CharCandidates& cell, const IntProfile& left,
                               const IntProfile& right)
{
    if (cells.size() == cells.capacity())
    {
        // The list's own growth copies its elements without their profiles.
        KitVector<CharCandidates> grown;
        // Capacity grows from 0 to at least 16, then from 16 to at least 48. When memory cannot be
        // had, the list stays as it was and the cell is not appended.
        if (!grown.reserve(cells.size() * 2 + 16))
            return;
        for (const CharCandidates& c : cells)
            grown.emplaceBack(c, c.profiles[0], c.profiles[1]);
        cells = std::move(grown);
    }
    cells.emplaceBack(cell, left, right);
}

void WordCandidate::clear(WordCandidate& word)
{
    word.cells.clear();
    word.capitals.clear();
    word.gaps.clear();
    word.score = 0;
}

// ---- quantities --------------------------------------------------------------------

KitWideString ReadQuantity(const KitVector<CharCandidates>& cells)
{
    KitWideString text;
    const uint64_t n = cells.size();
    if (n <= 1)
        return text;
    int32_t maxHeight = 0;
    uint16_t code = 0;
    // Cells that could be symbols are left out, so a tall bracket or dollar sign does not raise
    // the height that digits are measured against.
    for (const CharCandidates& cell : cells)
        if (!cell.firstSymbol(code) && cell.height > maxHeight)
            maxHeight = cell.height;
    int32_t digits = 0;
    bool afterUnit = false, afterSymbol = false;
    auto append = [&text](uint16_t unit) {
        const char16_t c = static_cast<char16_t>(unit);
        text.appendUnits(&c, 1);
    };
    for (const CharCandidates& cell : cells)
    {
        uint16_t d = 0, symbol = 0, unit = 0;
        // Digits are tried first, so a cell with both an acceptable digit and a symbol counts as a
        // digit unless a slash ranks ahead.
        if (cell.firstDigit(d))
        {
            if (afterUnit)
                break;
            // With a tallest cell of 20, a 0 of height 16 (0.8) ends the reading, while one of
            // height 18 (0.9) is kept.
            if ((d == '0' || d == '2') && maxHeight > 0 &&
                static_cast<float>(cell.height) / static_cast<float>(maxHeight) < 0.85f)
                break;
            append(d);
            afterUnit = afterSymbol = false;
            ++digits;
        }
        else if (cell.firstSymbolOrUnit(symbol))
        {
            // A unit wins over a better-ranked symbol if firstUnit reaches it. Units may follow
            // one another, as in 5kg, but a unit right after a symbol ends the reading.
            if (cell.firstUnit(unit))
            {
                if (afterSymbol)
                    break;
                append(unit);
                afterUnit = true;
                afterSymbol = false;
            }
            else
            {
                append(symbol);
                afterSymbol = true;
                afterUnit = false;
            }
            digits = 0;
        }
        else
        {
            // Another kind of character after a unit voids the whole text, whereas a digit after a
            // unit only ends it.
            if (afterUnit)
                return KitWideString();
            // Any other character needs two digits directly before it. A cell led by a slash comes
            // here too, so 12/ goes on but 1/ stops at the slash.
            if (digits < 2 || cell.labels.empty())
                break;
            append(cell.labels[0].code);
            afterUnit = false;
            digits = 0;
        }
    }
    // Each cell read adds one unit, so a length other than n means the reading stopped early. A
    // lone digit at its end is then dropped: 12.5 followed by an unreadable cell gives "12.",
    // while $5 read to its end stays whole.
    if (digits == 1 && text.length() != n && text.length() > 0)
        text = text.substr(0, static_cast<int64_t>(text.length() - 1));
    return text;
}
}
