/*
 * Scores one character cell against a set of trees and leaves a list of possible characters with
 * distances, where lower is better. classify has cellFeatures crop, normalise and smooth the cell
 * and fill the feature slots, then scores each tree whose slot was computed, drops labels that
 * don't suit the measured shape and merges the rest into the caller's candidates. While i is the
 * best reading, CountCellGap looks for the gap under its dot, and a find changes the shape and
 * candidates that later trees work with. The slots and the gap finder are shared state, so calls
 * must not overlap.
 */
#include "Tracking/TextClassification/CharDecoderImpl.h"

#include <cfloat>
#include <cstring>

#include "Platform/ImagePrimitives/MorphologyFilters.h"
#include "Tracking/TextDetection/Engine/TextGeometry.h"

namespace VRIX
{
namespace
{
// The finder of the dot search, made for each call (process-wide, one
// classification at a time).
ValleyFinder* g_GapFinder = nullptr;
}

// The result comes back through height alone, which stays untouched when the cell is under 8 rows
// high or has no usable gap.
int32_t CountCellGap(const ByteImage& cell, int32_t xLine, int32_t& height)
{
    const int32_t w = cell.width, H = cell.height;
    if (cell.empty() || H < 8)
        return 0;
    KitVector<int32_t> counts;
    counts.resize(static_cast<uint64_t>(H));
    for (int32_t r = 0; r < H; ++r)
    {
        int32_t ink = 0;
        const uint8_t* row = cell.row(r);
        for (int32_t c = 0; c < w; ++c)
            ink += row[c] == 0 ? 1 : 0;
        counts[r] = ink;
    }
    g_GapFinder = ValleyFinder::create(2048);
    KitVector<int32_t> valleys;
    g_GapFinder->find(counts.data(), 3, H - 4, valleys, w / 4, 3);
    ValleyFinder::destroy(g_GapFinder);
    g_GapFinder = nullptr;
    const int32_t limit = xLine < 6 ? 11 : xLine + 5;
    int32_t chosen = -1;
    for (int32_t r : valleys)
    {
        // Of the valleys between row 5 and the limit, the one with the least ink wins, and the
        // upper one on a tie. With 40 rows and the gap at row 9, height becomes 31.
        if (r < 5 || r >= limit || r >= H)
            continue;
        if (chosen < 0 || counts[r] < counts[chosen])
            chosen = r;
    }
    if (chosen > 4)
        height = H - chosen;
    return 0;
}

bool CharDecoderImpl::cellFeatures(const ByteImage& cell, float (&out)[2][kFeatureSlotLength],
                                   bool (&computed)[2], bool everyKind) const
{
    // out is a reference to the whole array, so sizeof covers both slots and not just a pointer.
    std::memset(out, 0, sizeof(out));
    computed[0] = computed[1] = false;
    if (normaliser == nullptr || cell.empty() || cell.width <= 0 || cell.height <= 0)
        return false;
    ByteImage copy(cell);
    if (!CropToInk(copy))
        copy = cell;
    const ByteImage* normalised = normaliser->normalize(copy);
    if (normalised == nullptr)
        return false;
    ByteImage minimum, cleaned;
    if (!ByteImage::create(minimum, normalised->width, normalised->height) ||
        !ByteImage::create(cleaned, normalised->width, normalised->height))
        return false;
    // Minimum followed by maximum removes bright specks smaller than the 3x3 window and brings
    // larger areas back to about their former size. The order matters: swapped, it would remove
    // dark specks instead.
    orvex::ipp::MinFilter3x3(normalised->pixels(), normalised->width, normalised->height, normalised->stride,
                             minimum.pixels(), minimum.stride);
    orvex::ipp::MaxFilter3x3(minimum.pixels(), minimum.width, minimum.height, minimum.stride, cleaned.pixels(),
                             cleaned.stride);
    for (int32_t index = 0; index < 2 && static_cast<uint64_t>(index) < features.size(); ++index)
    {
        bool inUse = everyKind;
        for (const auto& kind : kindsInUse)
            inUse = inUse || kind.value == index;
        // A slot no kind uses stays zero with its flag false. The function still returns true
        // then, so a caller has to check computed for each slot.
        if (inUse)
            computed[index] = features[index]->compute(cleaned, out[index], cell);
    }
    return true;
}

float CharDecoderImpl::classify(const ByteImage& cell, const LineMetrics& line, ShapeRecord& shape,
                                CharCandidates& candidates)
{
    candidates.chosen = 0;
    float best = FLT_MAX;
    bool computed[2] = {false, false};
    if (trees.empty() || !cellFeatures(cell, m_Features, computed))
        return best;

    uint16_t bestChar = 0;
    for (DecoderTreeEntry* entry : trees)
    {
        const int32_t index = featureIndex(entry->kind);
        if (index < 0 || index > 1 || !computed[index])
            continue;
        CharCandidates t;
        t.width = cell.width;
        t.height = cell.height;
        t.shape = shape;
        const float d = scoreTree(*entry, cell, m_Features[index], t);
        t.score = d;
        const auto list = t.labels;
        if (d < best)
        {
            best = d;
            if (!list.empty())
                bestChar = list[0].code;
        }
        // The dot of an "i": the body starts below the gap.
        if (bestChar == 'i' && cell.height == candidates.height)
        {
            // The height test above lets this adjustment happen once, as it fails when the height
            // has shrunk. Top moves down by the rows taken off, so the bottom stays: top 100 and
            // height 40 with h = 31 become 109 and 31.
            int32_t h = candidates.height;
            CountCellGap(cell, line.xLine, h);
            if (h < candidates.height)
            {
                candidates.top += candidates.height - h;
                candidates.height = h;
                shape.marks = 2;
                candidates.shape = shape;
            }
        }
        CharCandidates::LabelList kept;
        CharCandidates::ValueList scores;
        float s = d;
        int32_t firstCount = 0;
        for (const CharLabel& label : list)
        {
            if (ShapeTable::mismatch(shapeTable, label.code, shape) != 0)
                continue;
            if ((label.code == '[' || label.code == ']') && !(line.zone > 1 && shape.extent == 0))
                continue;
            // Later labels need more than a quarter of the count of the first one kept: with 40
            // there, 10 is dropped and 11 stays.
            if (kept.empty())
                firstCount = label.count;
            else if (!(4 * static_cast<int64_t>(label.count) > firstCount))
                continue;
            kept.pushBack(label);
            scores.pushBack(s);
            s += 1.0f;
        }
        if (kept.empty() && !list.empty())
        {
            // If the filters reject every label, the tree's first one is kept anyway, at twice the
            // distance.
            kept.pushBack(list[0]);
            scores.pushBack(2 * d);
            t.score = 2 * d;
            // The dot was found while i was the best reading; another character has since taken
            // over, so the full cell height is restored, measured up from the inclusive bottom
            // row.
            if (shape.marks == 2 && bestChar != 'i')
            {
                shape.marks = 0;
                candidates.shape = shape;
                candidates.height = cell.height;
                candidates.top = candidates.bottom + 1 - cell.height;
            }
        }
        CharCandidates::merge(candidates, kept, scores, t.score);
    }

    if (bestChar != 0)
    {
        bool sawM = false, sawW = false, sawUpperM = false, sawUpperW = false, mFirst = false, wFirst = false;
        for (const CharLabel& label : candidates.labels)
        {
            if (label.code == 'm')
            {
                if (!sawW && !sawM)
                    mFirst = true;
                sawM = true;
            }
            else if (label.code == 'w')
            {
                if (!sawM && !sawW)
                    wFirst = true;
                sawW = true;
            }
            else if (label.code == 'M')
                sawUpperM = true;
            else if (label.code == 'W')
                sawUpperW = true;
        }
        const uint64_t count = candidates.labels.size();
        if ((sawM && sawW) || (sawUpperM && sawUpperW))
        {
            // With both m and w in the list the reading is doubtful, so the returned distance
            // grows with the list: five labels with m first multiply it by 6, with w first by 5.
            // The values in candidates don't change.
            const uint64_t limit = wFirst ? 4 : 2;
            if (count > limit)
                best *= static_cast<float>(mFirst ? count + 1 : count);
        }
        candidates.chosen = bestChar;
        candidates.shape = shape;
        // "0" and "1" come along with their look-alikes.
        const uint64_t present = candidates.labels.size();
        // The count was taken before the loop, so the digits added here don't lengthen the walk.
        for (uint64_t i = 0; i < present; ++i)
        {
            const uint16_t code = candidates.labels[i].code;
            const float value = i < candidates.values.size() ? candidates.values[i] : FLT_MAX;
            if (code == 'o' || code == 'O')
                candidates.add('0', 0, value);
            else if (code == 'l' || code == 'I')
                candidates.add('1', 0, value);
        }
    }
    return best;
}
}
