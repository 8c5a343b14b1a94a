/*
 * Detects features in keyframe images and finds stored ones similar to a given descriptor. Adding
 * a keyframe gives each feature a tree leaf, keeps the feature in the key's row and files a (key,
 * feature number) entry under the leaf; a query walks the leaf lists the tree returns and goes
 * back through those entries to the rows to measure distances. Rows and leaf lists therefore have
 * to change together, under the index lock. The tree should be loaded before keyframes are added,
 * since a feature gets its leaf only at that moment.
 */
#include "Tracking/SLAMMapper/PlaceIndex/BlurDFeatureIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
namespace
{
// A float's floor as 16 bits, held inside the range (the detector's angles
// and scales are well inside; a wild one must not wrap).
uint16_t Quantise16(double value)
{
    // Written as a negation so that NaN gives 0 too; at the other end 70000 gives 65535.
    if (!(value > 0.0))
        return 0;
    return static_cast<uint16_t>(std::min(std::floor(value), 65535.0));
}
}

// The tree object exists from the start, though without content, so the other methods use m_Tree
// without a null check.
BlurDFeatureIndex::BlurDFeatureIndex(const SLAMConfiguration* configuration)
    : m_Configuration(configuration), m_Tree(new DescriptorSearchTree())
{
    // Allocated once: every detection writes into it.
    m_Detections.resize(kMaxKeypoints);
}

BlurDFeatureIndex::~BlurDFeatureIndex() = default;

bool BlurDFeatureIndex::loadTree()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return loadTreeLocked();
}

// The caller holds m_Lock; reset needs this form because it reloads in the middle of its own
// locked work.
bool BlurDFeatureIndex::loadTreeLocked()
{
    if (m_Configuration == nullptr)
        return false;
    // The storage manager opens regular files only; the tree checks every
    // size in the file against what is there.
    KitInputFile* file = StorageManager::instance().openFile(m_Configuration->blurD.treeFile, 0);
    if (file == nullptr)
        return false;
    const bool loaded = m_Tree->load(file, true, nullptr);
    // The file is released before the result is looked at, so a failed load gives it back as well.
    file->close();
    KitInputFile::destroy(file);
    if (!loaded)
        return false;
    // Features already in the rows are not filed again after this.
    m_Tree->clearLists();
    if (m_Tree->nodeCount() != 0)
        m_Tree->updateRadii(0);
    m_Tree->configureLevels(16, 2.0f, 1.5f);
    m_Tree->prepareSearch();
    return true;
}

bool BlurDFeatureIndex::addKeyframe(const BlurDImage& image, uint32_t key, const CameraCalibration& camera,
                                    const BlurDDetectorSettings& settings)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // A row without features, left by removeKeyframe or made by markProcessed, does not block the
    // key.
    if (const KeyframeFeatureEntry* row = m_Keyframes.find(key); row != nullptr && !row->features.empty())
        return false;
    // An area of 0 or less would divide by zero or give a negative count.
    if (!(settings.areaPerFeature > 0.0f) || m_Detections.size() != uint64_t(kMaxKeypoints) || image.width <= 0 ||
        image.height <= 0)
        return false;
    // Worked in double so that the product of the sides cannot overflow 32 bits. With 400 pixels
    // per feature, 640 x 480 asks for 768 keypoints, while 1920 x 1080 asks for 5184 and is held
    // to 2000.
    const double wanted = std::floor(double(image.width) * double(image.height) / double(settings.areaPerFeature));
    const int32_t maxCount = static_cast<int32_t>(std::min(wanted, double(kMaxKeypoints)));
    int32_t n = 0;
    // Detection comes before the row is made, so a refused image leaves no new row behind.
    if (detectBlurDKeypoints(image.pixels, image.width, image.height, image.width, m_Detections.data(), maxCount, &n) !=
            1 ||
        n < 0 || n > maxCount)
        return false;
    KeyframeFeatureEntry* row = m_Keyframes.findOrInsert(key);
    // If the reservation fails the row stays without features, and the key can be added again
    // later.
    if (row == nullptr || !row->features.reserve(uint64_t(n)))
        return false;
    KitVector<BlurDFeature>& list = row->features;
    row->recordedHandle = key;
    const uint64_t leaves = m_Tree->leafCount();
    // The list starts empty, so i is also the feature's place in it; query relies on this when it
    // indexes the row with an entry's feature number. With at most 2000 features, i fits the
    // entry's 16 bits.
    for (int32_t i = 0; i < n; ++i)
    {
        const BlurDKeypoint& keypoint = m_Detections[uint64_t(i)];
        BlurDFeature feature;
        std::memcpy(feature.descriptor, keypoint.descriptor, kSearchDescriptorBytes);
        feature.reciprocalNorm = DescriptorInverseNorm128(feature.descriptor);
        // A half turn, 3.14159, gives 511. The divisor lies just above two pi, so a full turn
        // gives 1022.
        feature.angle = Quantise16(double(keypoint.orientation) / 6.2832 * 1023.0);
        // A scale of 1.5 gives 2048; from about 63.5 upwards the result stays at 65535.
        feature.scale = Quantise16((double(keypoint.scale) + 0.5) * 1024.0);
        feature.level = keypoint.polarity;
        feature.x = keypoint.x;
        feature.y = keypoint.y;
        // Lens distortion is still in these coordinates; the matching removes it when it builds a
        // ray.
        feature.nx = (keypoint.x - camera.principalX) * camera.invFocalX;
        feature.ny = (keypoint.y - camera.principalY) * camera.invFocalY;
        feature.keyframe = key;
        feature.index = i;
        feature.leaf = m_Tree->quantize(feature.descriptor);
        list.pushBack(feature);
        // A leaf number outside the tree means no leaf: the feature stays in its row, but no query
        // can reach it.
        if (feature.leaf < leaves)
            m_Tree->addToLeaf(feature.leaf, InvertedListEntry::of(key, static_cast<uint16_t>(i)));
    }
    // Both counts are totals since the last reset; removeKeyframe does not lower them.
    ++m_KeyframesIndexed;
    m_FeaturesIndexed += n;
    return true;
}

bool BlurDFeatureIndex::removeKeyframe(uint32_t key)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KeyframeFeatureEntry* row = m_Keyframes.find(key);
    if (row == nullptr)
        return true;
    const uint64_t leaves = m_Tree->leafCount();
    // The entry is rebuilt from the stored leaf and index, so it equals the one addKeyframe filed.
    // This has to run before the row is cleared, which drops those values.
    for (const BlurDFeature& feature : row->features)
        if (feature.leaf < leaves && m_Tree->leaf(feature.leaf).listCount > 0)
            m_Tree->removeFromLeaf(feature.leaf, InvertedListEntry::of(key, static_cast<uint16_t>(feature.index)));
    row->features.clear();
    return true;
}

bool BlurDFeatureIndex::query(const BlurDFeature& q, KitVector<BlurDFeature>& out, float threshold)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // A tree without leaves is no error: the answer is true and out stays as it was.
    if (m_Tree->leafCount() == 0)
        return true;
    m_Lists.clear();
    m_Lengths.clear();
    TreeSearchParameters parameters = m_QueryParameters.search;
    parameters.mode = m_QueryMode;
    m_Tree->query(q.descriptor, q.reciprocalNorm, m_Lists, m_Lengths, parameters);
    // m_Lists[l] and m_Lengths[l] describe the same list, so the two vectors are always cleared
    // and filled together.
    for (uint64_t l = 0; l < m_Lists.size(); ++l)
        for (uint32_t e = 0; e < m_Lengths[l]; ++e)
        {
            const InvertedListEntry& entry = m_Lists[l][e];
            const KeyframeFeatureEntry* row = m_Keyframes.find(entry.key());
            if (row == nullptr || entry.feature >= row->features.size())
                continue;
            const BlurDFeature& f = row->features[entry.feature];
            // The comparison is strict. Descriptors with a cosine of 0.9 are 0.2 apart, which a
            // threshold of 0.25 accepts and one of 0.15 does not.
            if (threshold > DescriptorDistance128(q.descriptor, q.reciprocalNorm, f.descriptor, f.reciprocalNorm))
                out.pushBack(f);
        }
    return true;
}

void BlurDFeatureIndex::reset()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Tree->clearLists();
    m_Tree.reset(new DescriptorSearchTree());
    // The result is not passed on; after a failed load the index works on with a tree that names
    // no candidates.
    loadTreeLocked();
    m_Keyframes.clear();
    m_FeaturesIndexed = 0;
    m_KeyframesIndexed = 0;
}

int32_t BlurDFeatureIndex::featuresIndexed()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_FeaturesIndexed;
}

int32_t BlurDFeatureIndex::keyframesIndexed()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_KeyframesIndexed;
}

bool BlurDFeatureIndex::keyframeFeatures(uint32_t key, KitVector<BlurDFeature>& out)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const KeyframeFeatureEntry* row = m_Keyframes.find(key);
    if (row == nullptr || row->features.empty())
        return false;
    // A copy, so the caller can go through it after the lock is released.
    return out.assign(row->features);
}

uint64_t BlurDFeatureIndex::leafCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Tree->leafCount();
}

uint32_t BlurDFeatureIndex::leafEntryCount(uint32_t leaf)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return leaf < m_Tree->leafCount() ? uint32_t(m_Tree->leaf(leaf).listCount) : 0;
}

BlurDFeatureIndex::QueryParameters BlurDFeatureIndex::queryParameters()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_QueryParameters;
}

int32_t BlurDFeatureIndex::queryMode()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_QueryMode;
}

bool BlurDFeatureIndex::markProcessed(uint32_t key, bool processed)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // addKeyframe does not touch the flag, so a key marked before its features arrive is passed
    // over by the worker's search for unprocessed rows.
    KeyframeFeatureEntry* row = m_Keyframes.findOrInsert(key);
    if (row == nullptr)
        return false;
    row->processed = processed;
    return true;
}

bool BlurDFeatureIndex::setTrackLink(uint32_t key, int32_t feature, uint32_t slot, uint32_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    KeyframeFeatureEntry* row = m_Keyframes.find(key);
    if (row == nullptr || feature < 0 || uint64_t(feature) >= row->features.size())
        return false;
    row->features[uint64_t(feature)].pointSlot = slot;
    row->features[uint64_t(feature)].pointId = id;
    return true;
}

bool BlurDFeatureIndex::trackLink(uint32_t key, int32_t feature, uint32_t& slot, uint32_t& id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const KeyframeFeatureEntry* row = m_Keyframes.find(key);
    // On failure slot and id keep the caller's values.
    if (row == nullptr || feature < 0 || uint64_t(feature) >= row->features.size())
        return false;
    slot = row->features[uint64_t(feature)].pointSlot;
    id = row->features[uint64_t(feature)].pointId;
    return true;
}
}
