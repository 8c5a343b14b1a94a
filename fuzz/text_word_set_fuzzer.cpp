// Words from the input as the filter list takes them: UTF-16 words through
// insert, find, remove, clear and enumeration of an ordered and an
// unordered word set, each against a model; the same text cut at blanks;
// and two polygons from the input's floats through the inside test and the
// shared area, against a double-precision clip when both are convex and
// finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Tracking/TextClassification/Hooks/PolygonOverlap.h"
#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/WordSet.h"

namespace
{
using namespace VRIX;

// Traps in every build, whereas assert disappears under NDEBUG.
void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Passes the length explicitly, because the input may contain zero units inside a word.
KitWideString Wide(const std::u16string& text)
{
    KitWideString word;
    word.assignUnits(text.data(), text.size());
    return word;
}

// Replays one operation per word on a WordSet and on a standard multiset and demands equal answers
// after each step. Both kinds of set see the same words and operations.
void Words(const std::u16string& text, uint32_t seed, const uint8_t* ops, size_t opCount)
{
    std::vector<std::u16string> words;
    std::u16string current;
    for (const char16_t unit : text)
    {
        if (unit == u'\n')
        {
            words.push_back(current);
            current.clear();
        }
        else
            current.push_back(unit);
    }
    // The last word has no newline after it, so it is added here, even when empty: "a\n" gives "a"
    // and "".
    words.push_back(current);
    for (const bool ordered : {true, false})
    {
        WordSet set(static_cast<int32_t>(seed % 7), ordered, seed);
        // A multiset, because the unordered set keeps duplicates; for the ordered one the model
        // never holds more than one copy.
        std::multiset<std::u16string> model;
        for (size_t i = 0; i < words.size() && i < 4096; ++i)
        {
            const std::u16string& word = words[i];
            // Words beyond the operation bytes are inserted. Otherwise the remainder picks: 0 and
            // 1 insert, 2 removes, 3 finds, and 4 may clear.
            switch (i < opCount ? ops[i] % 5 : 0)
            {
            case 0:
            case 1:
            {
                const bool fresh = model.count(word) == 0;
                // The ordered set must refuse a word it already holds, while the unordered one
                // accepts every insert.
                Check(set.insert(Wide(word)) == (!ordered || fresh));
                if (!ordered || fresh)
                    model.insert(word);
                break;
            }
            case 2:
            {
                const auto found = model.find(word);
                Check(set.remove(Wide(word)) == (found != model.end() ? 1 : 0));
                // Erasing by iterator drops a single copy, matching a remove that reports 1;
                // erasing by value would drop all duplicates.
                if (found != model.end())
                    model.erase(found);
                break;
            }
            case 3:
                Check((set.find(Wide(word)) != nullptr) == (model.count(word) != 0));
                break;
            default:
                // Clearing is kept rare so that the sets can grow. With the caller's limit of 64
                // operations only word 63 can trigger it.
                if (i % 64 == 63)
                {
                    set.clear();
                    model.clear();
                }
            }
            Check(set.size() == model.size());
        }
        std::multiset<std::u16string> seen;
        for (uint64_t i = 0; i < set.size(); ++i)
        {
            const KitWideString* word = set.wordAt(i);
            Check(word != nullptr);
            seen.insert(std::u16string(word->units(), word->length()));
        }
        // One past the last index must give null, which also covers index 0 of an empty set.
        Check(set.wordAt(set.size()) == nullptr);
        // Compares content and multiplicity but not the order in which wordAt returned the words.
        Check(seen == model);
    }
    // Cut at blanks: the non-empty pieces, in order.
    KitVector<KitWideString> pieces;
    // Runs of blanks and blanks at either end must give no empty pieces: "a  b " yields a and b.
    SplitAtSeparator(Wide(text), u' ', pieces);
    std::vector<std::u16string> expected;
    std::u16string piece;
    for (const char16_t unit : text)
    {
        if (unit == u' ')
        {
            if (!piece.empty())
                expected.push_back(piece);
            piece.clear();
        }
        else
            piece.push_back(unit);
    }
    if (!piece.empty())
        expected.push_back(piece);
    Check(pieces.size() == expected.size());
    for (size_t i = 0; i < expected.size() && i < pieces.size(); ++i)
        Check(std::u16string(pieces[i].units(), pieces[i].length()) == expected[i]);
}

// The shoelace sum, positive for counter-clockwise points with y upwards. The corners (0,0),
// (2,0), (2,1), (0,1) sum to 4 and give 2.
double SignedArea(const ConvexPolygon& p)
{
    double twice = 0;
    for (uint64_t i = 0; i < p.points.size(); ++i)
    {
        const Vec2F& u = p.points[i];
        const Vec2F& v = p.points[(i + 1) % p.points.size()];
        twice += double(u.data[0]) * v.data[1] - double(v.data[0]) * u.data[1];
    }
    return twice / 2;
}

// Requires each corner to turn the same way by a cross product beyond 1e-3. Nearly straight
// corners and repeated points count as 0 and are refused, which keeps borderline shapes out of the
// area comparison.
bool StrictlyConvex(const ConvexPolygon& p)
{
    const uint64_t n = p.points.size();
    if (n < 3)
        return false;
    int sign = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const Vec2F& a = p.points[i];
        const Vec2F& b = p.points[(i + 1) % n];
        const Vec2F& c = p.points[(i + 2) % n];
        const double cross = (double(b.data[0]) - a.data[0]) * (double(c.data[1]) - b.data[1]) -
                             (double(b.data[1]) - a.data[1]) * (double(c.data[0]) - b.data[0]);
        const int s = cross > 1e-3 ? 1 : cross < -1e-3 ? -1 : 0;
        if (s == 0 || (sign != 0 && s != sign))
            return false;
        sign = s;
    }
    return true;
}

// The subject clipped by the counter-clockwise clip polygon.
double PeerOverlap(const ConvexPolygon& subjectPolygon, const ConvexPolygon& clip)
{
    std::vector<std::pair<double, double>> subject;
    for (const Vec2F& p : subjectPolygon.points)
        subject.emplace_back(p.data[0], p.data[1]);
    const uint64_t m = clip.points.size();
    // Cuts the subject by one clip edge after another, each pass working on the previous result,
    // and stops early once nothing is left.
    for (uint64_t e = 0; e < m && !subject.empty(); ++e)
    {
        const double px = clip.points[e].data[0], py = clip.points[e].data[1];
        const double qx = clip.points[(e + 1) % m].data[0], qy = clip.points[(e + 1) % m].data[1];
        // Positive to the left of the edge from p to q, which is the inside only if the clip runs
        // counter-clockwise.
        auto side = [&](const std::pair<double, double>& s) { return (qx - px) * (s.second - py) - (qy - py) * (s.first - px); };
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < subject.size(); ++i)
        {
            const auto s = subject[i], t = subject[(i + 1) % subject.size()];
            const double ds = side(s), dt = side(t);
            if (ds >= 0)
                out.push_back(s);
            if ((ds >= 0) != (dt >= 0))
            {
                // The signs differ here, so ds - dt cannot be zero. With ds = 1 and dt = -3, k is
                // 0.25 and the new point lies a quarter of the way from s to t.
                const double k = ds / (ds - dt);
                out.emplace_back(s.first + k * (t.first - s.first), s.second + k * (t.second - s.second));
            }
        }
        subject = out;
    }
    double twice = 0;
    for (size_t i = 0; i < subject.size(); ++i)
        twice += subject[i].first * subject[(i + 1) % subject.size()].second -
                 subject[(i + 1) % subject.size()].first * subject[i].second;
    // The absolute value lets the subject run either way round; fewer than three remaining points
    // give 0.
    return std::fabs(twice / 2);
}

void Polygons(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const size_t countA = 3 + data[0] % 6, countB = 3 + data[1] % 6;
    data += 2;
    size -= 2;
    // Each point takes two floats, so three and three corners need 48 bytes. This one check covers
    // all the reads below, which do not test size again.
    if (size < (countA + countB) * 2 * sizeof(float))
        return;
    ConvexPolygon a, b;
    auto read = [&](ConvexPolygon& p, size_t count) {
        for (size_t i = 0; i < count; ++i)
        {
            float xy[2];
            // Copied because the floats may start at an unaligned address. Advancing data through
            // the capture makes b continue where a ended.
            std::memcpy(xy, data, sizeof xy);
            data += sizeof xy;
            p.points.pushBack(Vec2F{{xy[0], xy[1]}});
        }
        p.counterClockwise = SignedArea(p) > 0;
    };
    read(a, countA);
    read(b, countB);
    const float area = ConvexPolygonOverlapArea(a, b);
    for (const Vec2F& p : a.points)
        ConvexPolygon::contains(b, p);
    bool finite = true, small = true;
    for (const ConvexPolygon* p : {&a, &b})
        for (const Vec2F& v : p->points)
        {
            finite = finite && std::isfinite(v.data[0]) && std::isfinite(v.data[1]);
            small = small && std::fabs(v.data[0]) < 1e4f && std::fabs(v.data[1]) < 1e4f;
        }
    if (!finite)
    {
        // A NaN or infinite coordinate in either polygon must give an area of exactly zero.
        Check(area == 0.0f);
        return;
    }
    Check(area >= 0.0f);
    if (small && StrictlyConvex(a) && StrictlyConvex(b))
    {
        ConvexPolygon clip = b;
        // Only the clip needs turning, and PeerOverlap looks at its points, not at the flag.
        if (!clip.counterClockwise)
        {
            KitVector<Vec2F> reversed;
            // Tests before decrementing, so the unsigned index visits n - 1 down to 0 and stops
            // without wrapping.
            for (uint64_t i = clip.points.size(); i-- > 0;)
                reversed.pushBack(clip.points[i]);
            clip.points.assign(reversed);
        }
        const double peer = PeerOverlap(a, clip);
        // The tolerance grows with the polygons, and the added 1 keeps it above zero for tiny
        // ones: two unit squares allow a difference of 0.003.
        const double scale = std::fabs(SignedArea(a)) + std::fabs(SignedArea(b)) + 1.0;
        Check(std::fabs(area - peer) <= 1e-3 * scale);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Four seed bytes and the split byte come first.
    if (size < 5)
        return 0;
    uint32_t seed;
    std::memcpy(&seed, data, sizeof seed);
    const uint8_t split = data[4];
    data += 5;
    size -= 5;
    // The first part's bytes as UTF-16 units, then the operations, then the
    // polygons' floats.
    const size_t textBytes = std::min(size, static_cast<size_t>(split) * 16) & ~size_t{1};
    // The text takes up to split * 16 bytes, rounded down to whole units: split 1 with 11 bytes
    // left gives 10 bytes, or 5 units.
    std::u16string text(textBytes / 2, u'\0');
    std::memcpy(text.data(), data, textBytes);
    const size_t rest = size - textBytes;
    // At most 64 bytes become operations, and they come off before the polygons, so a short input
    // may leave those with nothing to read.
    const size_t opCount = std::min(rest, static_cast<size_t>(64));
    Words(text, seed, data + textBytes, opCount);
    Polygons(data + textBytes + opCount, rest - opCount);
    return 0;
}
