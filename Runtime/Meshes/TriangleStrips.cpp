/*
 * Turns triangle strips into triangle lists and triangle lists into one long strip. For the second
 * direction Stripify links faces across shared edges, using a radix sort to bring equal edges
 * together, then grows strips greedily from the faces with the fewest neighbours and joins them
 * with repeated vertices. Winding is the rule that ties both halves together: windows at odd
 * positions count as reversed, so the builder must place each strip at the right parity. The
 * sorter keeps its ranks between calls, which lets several sorts in a row act as one sort over
 * several keys.
 */
#include "Runtime/Meshes/TriangleStrips.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
// A window with a repeated index has no area; such windows only serve to join strips.
inline bool IsTriangle(uint32_t a, uint32_t b, uint32_t c)
{
    return a != b && a != c && b != c;
}

template<class Index>
void AppendStripTriangles(const uint16_t* strip, uint32_t count, dynamic_array<Index>& out)
{
    if (count < 3)
        return;
    // One pass: every window is written and kept only when it is a triangle
    // (no branch on the data); the room of a window per window is given back
    // afterwards.
    const size_t at = out.size();
    // Room for each window: 5 indices have 3 windows and need 9 slots. A window advances the
    // output by at most 3, so the writes below stay within this room even when nothing is skipped.
    out.resize_uninitialized(at + size_t(count - 2) * 3);
    Index* const begin = out.data() + at;
    Index* o = begin;
    uint32_t k = 0;
    // Takes an even and an odd window per round. The strip 0 1 2 3 gives 0 1 2 and then 2 1 3.
    for (; k + 3 < count; k += 2)
    {
        const uint16_t a = strip[k], b = strip[k + 1], c = strip[k + 2], d = strip[k + 3];
        o[0] = a, o[1] = b, o[2] = c;
        o += IsTriangle(a, b, c) ? 3 : 0;
        // Odd windows with their first two exchanged, keeping the winding.
        o[0] = c, o[1] = b, o[2] = d;
        o += IsTriangle(b, c, d) ? 3 : 0;
    }
    // With an odd count one window is left over. It starts at an even position, so its order is
    // kept.
    if (k + 2 < count)
    {
        const uint16_t a = strip[k], b = strip[k + 1], c = strip[k + 2];
        o[0] = a, o[1] = b, o[2] = c;
        o += IsTriangle(a, b, c) ? 3 : 0;
    }
    out.resize_uninitialized(at + size_t(o - begin));
}
}

// Uses the same windows and the same test as AppendStripTriangles, so three times this result is
// the number of indices that function appends.
int CountStripTriangles(const uint16_t* strip, uint32_t count)
{
    int triangles = 0;
    for (uint32_t k = 0; k + 2 < count; ++k)
        triangles += IsTriangle(strip[k], strip[k + 1], strip[k + 2]) ? 1 : 0;
    return triangles;
}

void AppendStripTriangles16(const uint16_t* strip, uint32_t count, dynamic_array<uint16_t>& out)
{
    AppendStripTriangles(strip, count, out);
}

void AppendStripTriangles32(const uint16_t* strip, uint32_t count, dynamic_array<uint32_t>& out)
{
    AppendStripTriangles(strip, count, out);
}

// ---- radix sort

RadixSorter::RadixSorter()
{
    m_Histograms = static_cast<uint32_t*>(ORVEX_MALLOC(kMemTempAlloc, 4 * 256 * sizeof(uint32_t)));
}

RadixSorter::~RadixSorter()
{
    ORVEX_FREE(kMemTempAlloc, m_Histograms);
    if (m_Ranks != nullptr)
        ORVEX_FREE(kMemTempAlloc, m_Ranks);
    if (m_Ranks2 != nullptr)
        ORVEX_FREE(kMemTempAlloc, m_Ranks2);
}

// Returns the order of the keys, not the keys: 30, 10, 20 gives 1, 2, 0. The array belongs to the
// sorter and is valid only until the next call or its destruction. A further sort with the same
// count starts from the previous order, and equal keys keep it.
const uint32_t* RadixSorter::Sort(const uint32_t* keys, uint32_t count, bool isSigned)
{
    // The ranks of a sort of another count would hold indices past this one's
    // keys: the starting order is the identity then.
    if (count != m_Size)
    {
        if (m_Ranks != nullptr)
            ORVEX_FREE(kMemTempAlloc, m_Ranks);
        if (m_Ranks2 != nullptr)
            ORVEX_FREE(kMemTempAlloc, m_Ranks2);
        // At least one element is allocated, so a count of 0 does not ask for an empty block.
        const size_t bytes = std::max<size_t>(count, 1) * sizeof(uint32_t);
        m_Ranks = static_cast<uint32_t*>(ORVEX_MALLOC(kMemTempAlloc, bytes));
        m_Ranks2 = static_cast<uint32_t*>(ORVEX_MALLOC(kMemTempAlloc, bytes));
        m_Size = count;
        for (uint32_t i = 0; i < count; ++i)
            m_Ranks[i] = i;
    }
    if (count == 0)
        return m_Ranks;
    std::memset(m_Histograms, 0, 4 * 256 * sizeof(uint32_t));
    bool sorted = true;
    uint32_t previous = keys[m_Ranks[0]];
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t key = keys[m_Ranks[i]];
        // The keys are visited in the current order, so this finds out whether the previous ranks
        // already fit. Equal neighbours count as sorted.
        if (sorted && i > 0)
            sorted = isSigned ? int32_t(previous) <= int32_t(key) : previous <= key;
        previous = key;
        m_Histograms[key & 0xFF]++;
        m_Histograms[256 + ((key >> 8) & 0xFF)]++;
        m_Histograms[512 + ((key >> 16) & 0xFF)]++;
        // All four byte histograms are filled in this one pass. They stay right for the later
        // passes because reordering does not change how often a byte occurs.
        m_Histograms[768 + (key >> 24)]++;
    }
    if (sorted)
        return m_Ranks;
    uint32_t negatives = 0;
    // In two's complement a top byte of 128 or more means a negative key.
    if (isSigned)
        for (int b = 128; b < 256; ++b)
            negatives += m_Histograms[768 + b];
    for (int pass = 0; pass < 4; ++pass)
    {
        const uint32_t* counts = m_Histograms + 256 * pass;
        int first = 0;
        while (counts[first] == 0)
            ++first;
        // If all keys share this byte, the pass would change nothing. Keys below 256 therefore
        // need only the first pass. The search above ends because count is not 0 here.
        if (counts[first] == count)
            continue;
        if (isSigned && pass == 3)
        {
            // Negative keys go in front, so the others start behind them. For the keys -1 and 5,
            // top byte 0 starts at position 1 and top byte 255 at position 0. Negatives already
            // rise with their unsigned value and need no reversal.
            m_Offsets[0] = negatives;
            for (int b = 1; b < 128; ++b)
                m_Offsets[b] = m_Offsets[b - 1] + counts[b - 1];
            m_Offsets[128] = 0;
            for (int b = 129; b < 256; ++b)
                m_Offsets[b] = m_Offsets[b - 1] + counts[b - 1];
        }
        else
        {
            m_Offsets[0] = 0;
            for (int b = 1; b < 256; ++b)
                m_Offsets[b] = m_Offsets[b - 1] + counts[b - 1];
        }
        const int shift = pass * 8;
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t index = m_Ranks[i];
            // Walking the old order and advancing the offset keeps equal bytes in sequence. The
            // later passes, and sorts over several keys, rely on that.
            m_Ranks2[m_Offsets[(keys[index] >> shift) & 0xFF]++] = index;
        }
        std::swap(m_Ranks, m_Ranks2);
    }
    return m_Ranks;
}

// ---- adjacency and strips

namespace
{
constexpr uint32_t kNoLink = 0xFFFFFFFFu;
// The low 30 bits hold the neighbour and the top two its edge, 0 to 2. The top bits are never both
// set in a real link, so none can equal kNoLink.
constexpr uint32_t kFaceMask = 0x3FFFFFFFu;
constexpr uint8_t kNoEdge = 255;

struct Face
{
    uint32_t c[3];
    uint32_t link[3];  // kNoLink or neighbour | (its edge number << 30)

    // Edges are numbered 0 for c[0] c[1], 1 for c[0] c[2] and 2 for c[1] c[2], in either
    // direction. BuildAdjacency lists its pairs in the same order, and link is indexed by this
    // number.
    uint8_t FindEdge(uint32_t a, uint32_t b) const
    {
        auto is = [&](uint32_t p, uint32_t q) { return (a == p && b == q) || (a == q && b == p); };
        if (is(c[0], c[1]))
            return 0;
        if (is(c[0], c[2]))
            return 1;
        if (is(c[1], c[2]))
            return 2;
        return kNoEdge;
    }
    // The result is 64 bits wide so that -1 cannot be mistaken for a vertex index.
    int64_t OppositeVertex(uint32_t a, uint32_t b) const
    {
        switch (FindEdge(a, b))
        {
            case 0:
                return c[2];
            case 1:
                return c[1];
            case 2:
                return c[0];
            default:
                return -1;
        }
    }
    // Unlike FindEdge this respects direction. For the face 0 1 2, the edge 0 to 1 matches, while
    // 1 to 0 matches only with reversed set.
    uint8_t MatchesWinding(uint32_t a, uint32_t b, bool reversed) const
    {
        const uint32_t p = reversed ? b : a, q = reversed ? a : b;
        if (p == c[0] && q == c[1])
            return 0;
        if (p == c[2] && q == c[0])
            return 1;
        if (p == c[1] && q == c[2])
            return 2;
        return kNoEdge;
    }
};

// Writes three edge records per face, sorts them so that equal edges lie side by side, and links
// the two faces of each pair. Returns false if three or more records share an edge, as there is
// then no single neighbour.
bool BuildAdjacency(const uint32_t* indices, uint32_t faceCount, dynamic_array<Face>& faces)
{
    faces.resize_uninitialized(faceCount);
    dynamic_array<uint32_t> smaller(kMemTempAlloc), larger(kMemTempAlloc), owner(kMemTempAlloc);
    smaller.resize_uninitialized(size_t(faceCount) * 3);
    larger.resize_uninitialized(size_t(faceCount) * 3);
    owner.resize_uninitialized(size_t(faceCount) * 3);
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        Face& face = faces[f];
        face.c[0] = indices[3 * f], face.c[1] = indices[3 * f + 1], face.c[2] = indices[3 * f + 2];
        face.link[0] = face.link[1] = face.link[2] = kNoLink;
        const uint32_t pairs[3][2] = {{face.c[0], face.c[1]}, {face.c[0], face.c[2]}, {face.c[1], face.c[2]}};
        for (int e = 0; e < 3; ++e)
        {
            const size_t r = size_t(f) * 3 + e;
            // Storing the smaller vertex first makes an edge equal from both sides, whichever way
            // each face runs along it.
            smaller[r] = std::min(pairs[e][0], pairs[e][1]);
            larger[r] = std::max(pairs[e][0], pairs[e][1]);
            owner[r] = f;
        }
    }
    const uint32_t edges = faceCount * 3;
    RadixSorter sorter;
    // The least important key is sorted first. After the third sort the records are ordered by
    // larger vertex, then smaller vertex, then face.
    sorter.Sort(owner.data(), edges, false);
    sorter.Sort(smaller.data(), edges, false);
    const uint32_t* order = sorter.Sort(larger.data(), edges, false);
    for (uint32_t i = 0; i < edges;)
    {
        uint32_t end = i + 1;
        while (end < edges && smaller[order[end]] == smaller[order[i]] && larger[order[end]] == larger[order[i]])
            ++end;
        const uint32_t group = end - i;
        if (group >= 3)
            return false;
        // An edge found once is a border, and its link stays kNoLink.
        if (group == 2)
        {
            const uint32_t a = owner[order[i]], b = owner[order[i + 1]];
            const uint32_t v0 = smaller[order[i]], v1 = larger[order[i]];
            const uint8_t ea = faces[a].FindEdge(v0, v1), eb = faces[b].FindEdge(v0, v1);
            if (ea == kNoEdge || eb == kNoEdge)
                return false;
            // Each face stores the other one together with the edge number on that side: neighbour
            // 7 across its edge 2 becomes 0x80000007.
            faces[a].link[ea] = b | (uint32_t(eb) << 30);
            faces[b].link[eb] = a | (uint32_t(ea) << 30);
        }
        i = end;
    }
    return true;
}

// Compute is the entry point: it sizes the flags and the three scratch attempts that
// ComputeBestStrip and TrackStrip then write into without checking. The faces are held by
// reference and must outlive the builder.
class StripBuilder
{
public:
    explicit StripBuilder(dynamic_array<Face>& faces) : m_Faces(faces) {}

    void Compute(dynamic_array<uint32_t>& joined);

private:
    struct Try
    {
        dynamic_array<uint32_t> strip = dynamic_array<uint32_t>(kMemTempAlloc);
        dynamic_array<uint32_t> faces = dynamic_array<uint32_t>(kMemTempAlloc);
        uint32_t length = 0;
        // Vertices found by the first walk. ComputeBestStrip needs the number to tell where the
        // start face lies.
        uint32_t forward = 0;
    };
    uint32_t TrackStrip(uint32_t face, uint32_t oldest, uint32_t middle, uint32_t* strip, uint32_t* faces,
                        uint32_t& faceCount, int parity);
    uint32_t ComputeBestStrip(uint32_t face);

    dynamic_array<Face>& m_Faces;
    dynamic_array<uint8_t> m_Done = dynamic_array<uint8_t>(kMemTempAlloc);
    Try m_Tries[3];
    dynamic_array<uint32_t> m_Lengths = dynamic_array<uint32_t>(kMemTempAlloc);
    dynamic_array<uint32_t> m_Indices = dynamic_array<uint32_t>(kMemTempAlloc);
};

// Walks from one face across its newest edge to the next, marking each face as done, and returns
// the number of vertices written, two more than faces. It stops at a border, at a face already
// taken or at a neighbour wound the wrong way for its position.
uint32_t StripBuilder::TrackStrip(uint32_t face, uint32_t oldest, uint32_t middle, uint32_t* strip, uint32_t* faces,
                                  uint32_t& faceCount, int parity)
{
    uint32_t length = 0;
    faceCount = 0;
    strip[length++] = oldest;
    strip[length++] = middle;
    for (;;)
    {
        const Face& f = m_Faces[face];
        // On the first round this cannot fail, because the callers pass an edge of the start face.
        // At least three vertices are therefore written.
        const int64_t newest = f.OppositeVertex(oldest, middle);
        if (newest < 0)
            break;
        strip[length++] = uint32_t(newest);
        faces[faceCount++] = face;
        m_Done[face] = 1;
        const uint8_t e = f.FindEdge(middle, uint32_t(newest));
        const uint32_t link = e == kNoEdge ? kNoLink : f.link[e];
        const int before = parity;
        parity ^= 1;
        if (link == kNoLink)
            break;
        const uint32_t next = link & kFaceMask;
        // After an even window the next is odd and is read with its first two vertices exchanged,
        // so its shared edge must run from newest to middle.
        if (m_Done[next] != 0 || m_Faces[next].MatchesWinding(middle, uint32_t(newest), before == 0) == kNoEdge)
            break;
        oldest = middle;
        middle = uint32_t(newest);
        face = next;
    }
    return length;
}

// Tries all three starting edges of the face, extends each attempt both ways and keeps the
// longest. Returns the faces used, which can be fewer than the stored vertices suggest.
uint32_t StripBuilder::ComputeBestStrip(uint32_t face)
{
    const Face& f = m_Faces[face];
    const uint32_t starts[3][2] = {{f.c[0], f.c[1]}, {f.c[2], f.c[0]}, {f.c[1], f.c[2]}};
    int best = -1;
    for (int t = 0; t < 3; ++t)
    {
        Try& attempt = m_Tries[t];
        uint32_t* strip = attempt.strip.data();
        uint32_t* faces = attempt.faces.data();
        uint32_t forwardFaces = 0;
        const uint32_t forward = TrackStrip(face, starts[t][0], starts[t][1], strip, faces, forwardFaces, 0);
        // Turning the first walk round puts the start face at the end, where the second walk can
        // go on from it in the other direction.
        std::reverse(strip, strip + forward);
        std::reverse(faces, faces + forwardFaces);
        uint32_t backwardFaces = 0;
        const uint32_t backward =
            TrackStrip(face, strip[forward - 3], strip[forward - 2], strip + forward - 3, faces + forward - 3,
                       backwardFaces, 1);
        attempt.forward = forward;
        // Both walks contain the three vertices of the start face. A first walk of 5 and a second
        // of 4 give 6 vertices and 4 faces.
        attempt.length = forward + backward - 3;
        // Each try starts from the flags before it: only the faces it took are cleared.
        const uint32_t taken = attempt.length - 2;
        for (uint32_t i = 0; i < taken; ++i)
            m_Done[faces[i]] = 0;
        // On a tie the earlier attempt is kept.
        if (best < 0 || attempt.length > m_Tries[best].length)
            best = t;
    }
    Try& kept = m_Tries[best];
    const uint32_t taken = kept.length - 2;
    for (uint32_t i = 0; i < taken; ++i)
        m_Done[kept.faces[i]] = 1;

    uint32_t* strip = kept.strip.data();
    uint32_t length = kept.length;
    // The start face lies at position forward - 3, turned round by the reversal. An odd position
    // undoes that, but with an odd forward the position is even and the whole strip would be wound
    // backwards.
    if ((kept.forward & 1) != 0)
    {
        // For one or two triangles, exchanging the middle vertices is enough: 2 1 0 becomes 2 0 1,
        // the same way round as 0 1 2.
        if (length == 3 || length == 4)
            std::swap(strip[1], strip[2]);
        else
        {
            std::reverse(strip, strip + length);
            // After the second reversal the start face lies at length - forward. If that is odd,
            // one repeated vertex in front shifts it to an even position: with length 6 and
            // forward 5, position 1 becomes 2.
            if (((length - kept.forward) & 1) != 0)
            {
                // The duplicated first vertex goes in front: the buffer has room.
                std::memmove(strip + 1, strip, length * sizeof(uint32_t));
                ++length;
            }
        }
    }
    m_Lengths.push_back(length);
    m_Indices.insert(m_Indices.end(), strip, strip + length);
    return taken;
}

void StripBuilder::Compute(dynamic_array<uint32_t>& joined)
{
    const uint32_t faceCount = static_cast<uint32_t>(m_Faces.size());
    m_Done.resize_initialized(faceCount, 0);
    for (Try& attempt : m_Tries)
    {
        // A strip over all the faces has two more vertices than faces, and ComputeBestStrip may
        // add one in front.
        attempt.strip.resize_uninitialized(size_t(faceCount) + 5);
        attempt.faces.resize_uninitialized(size_t(faceCount) + 2);
    }
    dynamic_array<uint32_t> connectivity(kMemTempAlloc);
    connectivity.resize_uninitialized(faceCount);
    for (uint32_t i = 0; i < faceCount; ++i)
    {
        const Face& f = m_Faces[i];
        connectivity[i] = (f.link[0] != kNoLink) + (f.link[1] != kNoLink) + (f.link[2] != kNoLink);
    }
    RadixSorter sorter;
    // Faces with the fewest neighbours come first, as they are the hardest to reach later from
    // another strip.
    const uint32_t* order = sorter.Sort(connectivity.data(), faceCount, true);
    uint32_t done = 0;
    for (uint32_t i = 0; i < faceCount && done < faceCount; ++i)
        if (m_Done[order[i]] == 0)
            done += ComputeBestStrip(order[i]);

    joined.clear();
    size_t position = 0;
    for (size_t s = 0; s < m_Lengths.size(); ++s)
    {
        const uint32_t* strip = m_Indices.data() + position;
        uint32_t length = m_Lengths[s];
        position += length;
        if (s > 0)
        {
            const bool odd = (joined.size() & 1) != 0;
            const uint32_t last = joined.back();
            // Repeating the last vertex and the next strip's first makes the windows across the
            // joint degenerate: 0 1 2 3 and 5 6 7 become 0 1 2 3 3 5 5 6 7.
            joined.push_back(last);
            joined.push_back(strip[0]);
            if (odd)
            {
                // After an odd number of vertices, two more would leave the next strip at an odd
                // position and flip it. Either its own repeated first vertex is dropped or a third
                // one is added: 0 1 2 and 5 6 7 become 0 1 2 2 5 5 5 6 7.
                if (length > 1 && strip[1] == strip[0])
                {
                    ++strip;
                    --length;
                }
                else
                    joined.push_back(strip[0]);
            }
        }
        joined.insert(joined.end(), strip, strip + length);
    }
}
}

// On false the output is empty and the caller still has its list. One or two indices left over
// after the last full triangle are ignored.
bool Stripify(const uint32_t* indices, uint32_t count, dynamic_array<uint32_t>& out)
{
    out.clear();
    const uint32_t faceCount = count / 3;
    // The upper limit comes from the links, which have only 30 bits for a face number.
    if (faceCount == 0 || faceCount > kFaceMask)
        return false;
    dynamic_array<Face> faces(kMemTempAlloc);
    if (!BuildAdjacency(indices, faceCount, faces))
        return false;
    StripBuilder builder(faces);
    dynamic_array<uint32_t> joined(kMemTempAlloc);
    builder.Compute(joined);
    out.reserve(joined.size());
    out.assign(joined.begin(), joined.end());
    return true;
}
