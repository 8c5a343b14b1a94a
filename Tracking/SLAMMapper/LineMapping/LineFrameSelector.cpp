/*
 * Keeps a small, spread-out set of tracked frames by comparing motion scores and giving up a
 * stored frame when a new one spreads the set better. An offered frame passes setImage, then a
 * score against the reference pose, then insertFrame, which fills a free place or picks a stored
 * frame for replaceFrame to overwrite. Each such change moves the reference to the new frame and
 * writes its scores into the matrix, in its row and its column alike. No frame is taken until
 * setLastKeyframe has given a keyframe, whose pose supplies the matrix's extra last column.
 */
#include "Tracking/SLAMMapper/LineMapping/LineFrameSelector.h"

#include <cmath>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/LineMapping/MotionScore.h"

namespace VRIX
{
bool VerificationView::setImage(SharedImage* image)
{
    // All tests come before the first write, which is what leaves the view unchanged on failure. A
    // stride below the width is refused because consecutive rows would overlap.
    if (image == nullptr || image->format() != kPixelFormatGrayscale || image->pixels() == nullptr ||
        image->width() <= 0 || image->height() <= 0 || image->stride() < image->width())
        return false;
    owner = SmartPtr<KitRefCounted>(image);
    pixels = image->pixels();
    width = image->width();
    height = image->height();
    stride = image->stride();
    return true;
}

bool VerificationView::setKeyframe(Keyframe& keyframe)
{
    if (!keyframe.pyramid || keyframe.pyramid->levelCount() < 1)
        return false;
    const ImageBuffer& level = keyframe.pyramid->level(0);
    if (level.pixels() == nullptr || level.width() <= 0 || level.height() <= 0)
        return false;
    // The reference is taken on the pyramid, not on the keyframe, so the pixels stay alive even if
    // the keyframe goes first. The pose below is a copy for the same reason.
    owner = SmartPtr<KitRefCounted>(keyframe.pyramid.get());
    pixels = level.pixels();
    width = level.width();
    height = level.height();
    stride = level.bufferWidth();
    keyframe.pose.matrix(pose);
    return true;
}

ImageBuffer VerificationView::image() const
{
    return ImageBuffer(const_cast<uint8_t*>(pixels), KitSize{width, height}, stride);
}

LineFrameSelector::LineFrameSelector()
{
    m_Frames.reserve(kCapacity);
    // The score matrix has no initialiser of its own; reset gives it its first values.
    reset();
}

void LineFrameSelector::setLastKeyframe(Keyframe* keyframe)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_LastKeyframe = SmartPtr<Keyframe>(keyframe);
    // For null the old pose stays behind, but offerFrame returns on the missing keyframe before
    // reading it.
    if (keyframe != nullptr)
        keyframe->pose.matrix(m_LastKeyframePose);
}

bool LineFrameSelector::hasLastKeyframe() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return static_cast<bool>(m_LastKeyframe);
}

void LineFrameSelector::setSceneDepth(float depth)
{
    if (std::isfinite(depth) && depth > 0)
        m_Depth.store(depth, std::memory_order_relaxed);
}

KitVector<VerificationView> LineFrameSelector::frames() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Frames;
}

void LineFrameSelector::reset()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Frames.clear();
    m_Reference = -1;
    for (auto& row : m_Scores)
        for (float& entry : row)
            entry = kNoScore;
}

uint64_t LineFrameSelector::frameCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Frames.size();
}

int32_t LineFrameSelector::referenceIndex() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Reference;
}

float LineFrameSelector::score(int32_t i, int32_t j) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (i < 0 || i >= kCapacity || j < 0 || j > kCapacity)
        return kNoScore;
    return m_Scores[i][j];
}

void LineFrameSelector::offerFrame(SharedImage* grey, const float pose[12], int32_t status)
{
    if (pose == nullptr)
        return;
    VerificationView view;
    if (!view.setImage(grey))
        return;
    for (int i = 0; i < 12; ++i)
        view.pose[i] = pose[i];
    view.status = status;
    // The view is complete before the lock is taken, so only the comparison and the insertion
    // happen under it.
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_LastKeyframe)
        return;
    const float* reference = m_Reference < 0 ? m_LastKeyframePose : m_Frames[static_cast<uint64_t>(m_Reference)].pose;
    if (MotionScore(reference, pose, sceneDepth()) > threshold())
        insertFrame(view);
}

void LineFrameSelector::replaceFrame(int32_t index, const VerificationView& view, const float* scores)
{
    // The newest frame becomes the reference, so the next offered frame must have moved away from
    // this one.
    m_Reference = index;
    m_Frames[static_cast<uint64_t>(index)] = view;
    const auto n = static_cast<int32_t>(m_Frames.size());
    // scores[index] was measured against the frame just overwritten, so it is skipped. The
    // diagonal keeps kNoScore.
    for (int32_t k = 0; k < n; ++k)
        if (k != index)
        {
            m_Scores[index][k] = scores[k];
            m_Scores[k][index] = scores[k];
        }
    m_Scores[index][kCapacity] = MotionScore(m_LastKeyframePose, view.pose, sceneDepth());
}

void LineFrameSelector::insertFrame(const VerificationView& view)
{
    const float depth = sceneDepth();
    const auto n = static_cast<int32_t>(m_Frames.size());
    if (n < kCapacity)
    {
        m_Reference = n;
        m_Frames.pushBack(view);
        for (int32_t j = 0; j < n; ++j)
        {
            const float s = MotionScore(m_Frames[static_cast<uint64_t>(j)].pose, view.pose, depth);
            m_Scores[n][j] = s;
            m_Scores[j][n] = s;
        }
        m_Scores[n][kCapacity] = MotionScore(m_LastKeyframePose, view.pose, depth);
        return;
    }
    // The set is full. The new frame is scored against all stored ones before anything is changed,
    // since it may still be turned away.
    float scores[kCapacity];
    int32_t nearest = 0;
    for (int32_t k = 0; k < kCapacity; ++k)
    {
        scores[k] = MotionScore(m_Frames[static_cast<uint64_t>(k)].pose, view.pose, depth);
        if (scores[k] < scores[nearest])
            nearest = k;
    }
    const float closest = scores[nearest];
    if (closest < threshold())
    {
        // It nearly repeats a stored frame: it takes that frame's place only
        // with a better status.
        if (m_Frames[static_cast<uint64_t>(nearest)].status >= view.status)
            return;
        replaceFrame(nearest, view, scores);
        return;
    }
    // The closest stored pair (the keyframe's column included; the last
    // frame's entry against the keyframe takes no part), the first found of
    // equal ones.
    int32_t b = 0, c = 1;
    float least = kNoScore;
    bool found = false;
    for (int32_t i = 0; i <= kCapacity - 2; ++i)
        for (int32_t j = i + 1; j <= kCapacity; ++j)
            if (!found || m_Scores[i][j] < least)
            {
                least = m_Scores[i][j];
                b = i;
                c = j;
                found = true;
            }
    // No farther from every stored frame than that pair: it would not spread
    // the set.
    if (closest <= least)
        return;
    int32_t replaced = b;
    if (c != kCapacity)
    {
        // One of the closest pair must go, and it is the one more crowded by the others. If b's
        // next nearest stored frame scores 0.4 and c has another neighbour at 0.3, c is replaced;
        // without such a neighbour b is. When c is the keyframe's column, b is the only stored
        // frame of the pair and this choice is skipped.
        float nearestToB = kNoScore;
        for (int32_t k = 0; k < kCapacity; ++k)
            if (k != b && k != c && m_Scores[b][k] < nearestToB)
                nearestToB = m_Scores[b][k];
        for (int32_t k = 0; k <= kCapacity; ++k)
            if (k != b && k != c && m_Scores[c][k] < nearestToB)
            {
                replaced = c;
                break;
            }
    }
    replaceFrame(replaced, view, scores);
}
}
