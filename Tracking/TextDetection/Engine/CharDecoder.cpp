/*
 * Matches a model to one of three kinds by its name, reads it into a tree and scores a character
 * cell's feature vector against one tree at a time. The kind selects a feature index, and that
 * index gives the vector length used both to read the tree in load and to copy the vector in
 * scoreTree. It is also the extractor's position in the features list, so the two must keep the
 * same order. CropToInk uses none of this state.
 */
#include "Tracking/TextDetection/Engine/CharDecoder.h"

#include <algorithm>
#include <cstring>

namespace VRIX
{
// The order of kindNames matters: load takes the first one found inside the model's name, and
// "4trans" is also part of "4transmeshr". Listed first, it would have a mesh model read with
// length 256 instead of 321.
CharDecoder::CharDecoder()
{
    ShapeTable::create(shapeTable);
    kindNames.pushBack(KitString("4transmeshr"));
    kindNames.pushBack(KitString("4trans"));
    kindNames.pushBack(KitString("8trans"));
    featureOfKind.set(KitString("4transmeshr"), 1);
    featureOfKind.set(KitString("4trans"), 0);
    featureOfKind.set(KitString("8trans"), 0);
}

CharDecoder::~CharDecoder()
{
    unload();
}

// The kind names and their feature indices survive. The emptied list and the null normaliser make
// the next load build the extractors again.
void CharDecoder::unload()
{
    delete normaliser;
    normaliser = nullptr;
    for (CCharFeature* feature : features)
        delete feature;
    features.clear();
    for (DecoderTreeEntry* entry : trees)
        delete entry;
    trees.clear();
    kindsInUse = SortedStringMap<int32_t>();
}

int32_t CharDecoder::featureIndex(const KitString& kind) const
{
    const int32_t* index = featureOfKind.find(kind.c_str());
    return index != nullptr ? *index : -1;
}

bool CharDecoder::prepareExtractors()
{
    if (features.empty())
    {
        // 48 / 6 gives 8 x 8 = 64 blocks, and two directions with a rising and a falling count
        // each make 2 * 2 * 64 = 256 values.
        CTransitionCounter* counter = CTransitionCounter::create(48, 48, 6, 6, 2, 255, "8x8_full_transition_counter");
        auto* mesh = new CAspectMeshHogFeature();
        if (counter == nullptr || !counter->setDimension(256) || !mesh->setDimension(321))
        {
            delete counter;
            delete mesh;
            return false;
        }
        features.pushBack(counter);
        features.pushBack(mesh);
    }
    if (normaliser == nullptr)
    {
        normaliser = new CLinearNormalizer();
        normaliser->set(0, 0, 48, 48);
    }
    return true;
}

bool CharDecoder::load(const KitString& name, const void* data, uint64_t size)
{
    if (!prepareExtractors())
        return false;
    loadHook();
    const KitString* kind = nullptr;
    for (const KitString& candidate : kindNames)
    {
        if (name.findSubstring(candidate) >= 0)
        {
            kind = &candidate;
            break;
        }
    }
    if (kind == nullptr)
        return false;
    const int32_t feature = featureIndex(*kind);
    DecoderTreeNode* root = DecoderTree::read(data, size, kFeatureLengths[feature]);
    if (root == nullptr)
        return false;
    auto* entry = new DecoderTreeEntry();
    entry->root = root;
    entry->weight = 1.0f;
    entry->kind = *kind;
    trees.pushBack(entry);
    if (kindsInUse.find(kind->c_str()) == nullptr)
        kindsInUse.set(*kind, feature);
    return true;
}

float CharDecoder::scoreTree(DecoderTreeEntry& entry, const ByteImage& cell, const float* x,
                             CharCandidates& candidates)
{
    // The projections read whole padded rows: the vector is copied into a
    // zero-padded slot so that only its own components count.
    const int32_t feature = std::max(0, featureIndex(entry.kind));
    float padded[kFeatureSlotLength] = {};
    std::memcpy(padded, x, sizeof(float) * static_cast<size_t>(kFeatureLengths[feature]));
    KitVector<DecoderFrontierEntry> frontier;
    frontier.pushBack(DecoderFrontierEntry{entry.root, 0.0f});
    int32_t leaves = 0;
    const float best = DecoderTree::search(leaves, frontier, padded, candidates, 1000.0f, entry.kind);
    candidates.sortByCount();
    const float aspect = cell.height > 0 ? static_cast<float>(cell.width) / static_cast<float>(cell.height) : 1.0f;
    // A cell of 30 x 20 has aspect 1.5, so its distance is multiplied by 2.25; one of 10 x 40 is
    // held at 0.8 and gets 0.64.
    const float factor = std::max(aspect, 0.8f);
    return entry.weight * best * factor * factor;
}

bool CropToInk(ByteImage& image)
{
    const int32_t w = image.width, h = image.height;
    if (image.empty() || w <= 0 || h <= 0)
        return false;
    // Right and bottom are exclusive. Without ink they stay 0 while left and top stay w and h, so
    // the differences are negative and the size test below refuses the image.
    int32_t left = w, right = 0, top = h, bottom = 0;
    for (int32_t r = 0; r < h; ++r)
    {
        const uint8_t* row = image.row(r);
        for (int32_t c = 0; c < w; ++c)
        {
            if (row[c] != 0)
                continue;
            left = std::min(left, c);
            right = std::max(right, c + 1);
            top = std::min(top, r);
            bottom = std::max(bottom, r + 1);
        }
    }
    if (right - left <= 1 || bottom - top <= 1)
        return false;
    if (left > 0 || top > 0 || right < w || bottom < h)
    {
        ByteImage cropped;
        if (!ByteImage::create(cropped, right - left, bottom - top))
            return false;
        for (int32_t r = top; r < bottom; ++r)
            std::memcpy(cropped.row(r - top), image.row(r) + left, static_cast<size_t>(right - left));
        image = cropped;
    }
    return true;
}
}
