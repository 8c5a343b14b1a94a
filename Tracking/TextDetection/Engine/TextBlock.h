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

// The line geometry of a block (its operations come with the rectification).
struct TextLineGeometry
{
    float topC0 = 0, topC1 = 0, topC2 = 0;
    float bottomC0 = 0, bottomC1 = 0, bottomC2 = 0;
    float xLeft[2] = {0, 0};
    float xRight[2] = {0, 0};
    int32_t rectX = 0, rectY = 0, rectWidth = 0, rectHeight = 0;
    TextPointF topLeft, topRight, bottomRight, bottomLeft;
    float terms[16] = {};

    void clear() { *this = TextLineGeometry{}; }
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
};

using TextBlockList = TextList<TextBlock>;
}
