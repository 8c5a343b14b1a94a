#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/TextDetection/Engine/ByteImage.h"
#include "Tracking/TextDetection/Engine/CharCandidates.h"
#include "Tracking/TextDetection/Engine/TextGeometry.h"

namespace VRIX
{
struct TextRegionPoint
{
    int32_t x = 0;
    int32_t y = 0;
};

// One candidate character: a set of pixels of the grey camera image with
// its box and measurements.
struct TextRegion
{
    KitVector<TextRegionPoint> pixels;
    int32_t area = 0;
    float meanGrey = 0;
    uint8_t polarity = 0;  // 1 darker than its surroundings
    uint8_t assigned = 0;
    int32_t band = 0;
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    float strokeWidth = -1.0f;
    float strokeSpread = -1.0f;
    TextRegionPoint topLeft, topMiddle, topRight, bottomLeft, bottomMiddle, bottomRight;
    float textScore = 0;
    float textScore2 = 0;
    uint8_t touchesBorder = 0;

    static void init(TextRegion& region);
    static void clear(TextRegion& region);
    // Appends source's pixels and widens the box (areas add); false, nothing
    // changed, when the polarities differ. The caller frees source.
    static bool merge(TextRegion& target, const TextRegion& source);
    // Whether two regions look like neighbouring characters of one line.
    static bool canPair(const TextRegion& a, const TextRegion& b);
};

// A circular doubly linked list with a sentinel; nodes own nothing.
template<class T>
class TextList
{
public:
    struct Node
    {
        Node* next;
        Node* previous;
        T* item;
    };

    TextList() { m_Sentinel.next = m_Sentinel.previous = &m_Sentinel; }
    ~TextList() { clear(); }
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;

    Node* first() { return m_Sentinel.next; }
    Node* end() { return &m_Sentinel; }
    bool empty() const { return m_Sentinel.next == &m_Sentinel; }
    uint64_t count() const
    {
        uint64_t n = 0;
        for (const Node* node = m_Sentinel.next; node != &m_Sentinel; node = node->next)
            ++n;
        return n;
    }
    Node* insertBefore(Node* at, T* item)
    {
        Node* node = new Node{at, at->previous, item};
        at->previous->next = node;
        at->previous = node;
        return node;
    }
    void pushBack(T* item) { insertBefore(end(), item); }
    // Unlinks and frees the node; the next node.
    Node* remove(Node* node)
    {
        Node* next = node->next;
        node->previous->next = next;
        next->previous = node->previous;
        delete node;
        return next;
    }
    // Frees every node (the items stay).
    void clear()
    {
        for (Node* node = first(); node != end();)
            node = remove(node);
    }

private:
    Node m_Sentinel{nullptr, nullptr, nullptr};
};

// The line geometry of a block: top and bottom curves in image
// coordinates, the ends, the integer box, the corners and the mapping of a
// rectified line image into the source.
struct TextLineGeometry
{
    float topC0 = 0, topC1 = 0, topC2 = 0;
    float bottomC0 = 0, bottomC1 = 0, bottomC2 = 0;
    float xLeft[2] = {0, 0};
    float xRight[2] = {0, 0};
    int32_t rectX = 0, rectY = 0, rectWidth = 0, rectHeight = 0;
    TextPointF topLeft, topRight, bottomRight, bottomLeft;
    // Set by setupRectification: the straight line's affine {a, b, tx, c,
    // d, ty} (output (u, v) to source), the curved line's sampling terms.
    float affine[6] = {};
    float scaleY = 0, scaleX = 0, margin = 0, bandTop = 0, originX = 0;

    void clear() { *this = TextLineGeometry{}; }
    static void init(TextLineGeometry& geometry) { geometry.clear(); }
    // which 2: the top curve, 3: the bottom curve, otherwise 0.
    float curveY(int32_t which, float x) const;
    // The corners from the curves at the ends (upright lines only: both
    // second floats 0).
    void updateCorners();
    void setupRectification(int32_t lineHeight, int32_t outWidth, int32_t outHeight, int32_t margin,
                            int32_t topOffset);
    TextPointF outputToSource(float u, float v) const;
    // Fills output (its own size) through the mapping; pixels that map
    // outside the source keep their values (curved lines) or become 0
    // (straight lines, the affine warp).
    void rectify(const ByteImage& source, ByteImage& output) const;
};

// A group of regions forming one text line, later one word.
struct TextBlock
{
    uint8_t valid = 0;
    ByteImage regionMask;
    ByteImage textMask;
    ByteImage edgeImage;
    uint8_t notExtended = 0;
    float verifierScore = 0;
    uint8_t polarity = 0;
    TextList<TextRegion> regions;     // not owned
    TextList<TextRegion> characters;  // owned
    KitVector<CharBox> charBoxes;
    int32_t tallTop = -1, xLine = -1, baseLine = -1, medianCharSize = -1;
    float meanStrokeWidth = -1.0f;
    float meanStrokeRatio = -1.0f;
    int32_t margin = 0;
    TextLineGeometry geometry;

    static void init(TextBlock& block);
    static void destroy(TextBlock& block);
    // |TL - BL| + 0.5, rounded down.
    static int32_t leftHeight(const TextBlock& block);
    static void updateStrokeStats(TextBlock& block);
    // Zeroes the mask (both sides non-zero and zeroFill set), then 255 at
    // every region pixel that lies inside it.
    static void paintRegions(TextBlock& block, ByteImage& mask);
    // The connected components of textMask into characters; their number
    // before merging.
    static int32_t findCharacters(TextBlock& block, bool recordTallTop);

    // Grouping and line fitting.
    static bool computeBounds(TextBlock& block);
    // -1 drop the block, 0 keep it as it is, 1 fitted (may hold several lines).
    static int32_t fitLine(TextBlock& block, int32_t imageWidth);
    static void centreProfiles(TextBlock& block, KitVector<TextPoint>& top, KitVector<TextPoint>& bottom);
    static void columnProfiles(TextBlock& block, KitVector<TextPoint>& top, KitVector<TextPoint>& bottom);
    static void placeCurves(TextBlock& block, const KitVector<TextPoint>& top, const KitVector<TextPoint>& bottom);
    // Split rows relative to topC0, top to bottom.
    static KitVector<int32_t> findRowSplits(TextBlock& block);
    // One block a split into out (the last runs to the bottom); blocks that
    // receive no region are dropped at once.
    static void splitRows(TextBlock& block, KitVector<int32_t>& splits, TextList<TextBlock>& out);
    static int32_t verticalGap(const TextBlock& lower, const TextBlock& upper);
    static void extend(TextBlock& block, const KitVector<TextRegion*>& candidates, int32_t free);
    // The narrower of two blocks is marked invalid when its regions all lie
    // within the wider one.
    static bool absorbContained(TextBlock& a, TextBlock& b);
};

using TextBlockList = TextList<TextBlock>;

// Destroys and frees every block of the list whose valid flag is 0.
void SweepInvalidBlocks(TextBlockList& blocks);
// Destroys and frees every block and empties the list.
void DestroyBlocks(TextBlockList& blocks);
}
