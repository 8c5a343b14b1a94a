#pragma once
// What the controller keeps per camera image and across frames: the image
// records (an 8-bit view of the image and the pose it was seen from), the
// cost matrix other threads may read, and the small keyed records of its
// sorted tables.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
// A camera frame as the controller receives it: the image and the pose
// (world to camera) it was tracked at.
class ControllerFrame : public KitRefCounted
{
public:
    SmartPtr<SharedImage> image;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
};

// One image of a frame. The image views the first source image's pixels
// (8 bits per pixel, rows a stride apart) without owning them; a copy of
// the record owns a copy of the pixels, so a record vector may grow while
// the frame is gone.
struct FrameImageRecord
{
    static constexpr int32_t kFromCameraFrame = 3;

    FrameImageRecord() = default;
    explicit FrameImageRecord(const KitVector<SmartPtr<SharedImage>>& images) { setImages(images); }
    explicit FrameImageRecord(ControllerFrame* frame) { setFrame(frame); }

    // The images retained, no frame; the view on the first image (empty
    // without one).
    void setImages(const KitVector<SmartPtr<SharedImage>>& list);
    // The frame retained, no image list; the view on its image, its pose,
    // kind 3 (no pose for a null frame).
    void setFrame(ControllerFrame* frame);

    int32_t kind = 0;
    KitVector<SmartPtr<SharedImage>> images;
    SmartPtr<ControllerFrame> source;
    ImageBuffer image;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool hasPose = false;

private:
    void view(const SharedImage* shared);
};

// An entry of the controller's sorted tables (inserted in place, growing by
// 16 entries).
struct ControllerKeyedValue
{
    uint16_t key = 0;
    uint64_t value = 0;
};

// The controller's cost matrix: (n + 1) x (n + 1) costs, the largest float
// where none is known, with the frame records they were computed from.
// Every operation takes the matrix's own mutex (a leaf), so other threads
// may read while the controller's worker writes.
class ControllerCostMatrix
{
public:
    static constexpr float kUnknown = 3.4028235e38f;

    ControllerCostMatrix(int32_t n, float first, float second);
    ControllerCostMatrix(const ControllerCostMatrix&) = delete;
    ControllerCostMatrix& operator=(const ControllerCostMatrix&) = delete;

    // A new size: the storage is remade only when the element count
    // changes; every cell unknown again. False for a negative n or when
    // the storage cannot be had (the matrix is then empty, n 0).
    bool reset(int32_t n);
    int32_t size() const;
    // Cells outside the matrix are not written and read as unknown.
    void setCost(int32_t row, int32_t column, float cost);
    float cost(int32_t row, int32_t column) const;
    void setCurrent(int32_t index);
    int32_t current() const;
    void parameters(float& first, float& second) const;
    bool addFrame(const FrameImageRecord& record);
    uint64_t frameCount() const;
    // A copy of record i (an empty record when there is none).
    FrameImageRecord frame(uint64_t i) const;

private:
    int32_t m_N = 0;
    float m_First, m_Second;
    KitVector<FrameImageRecord> m_Frames;
    int32_t m_Columns = 0, m_Rows = 0;
    uint64_t m_Count = 0;
    KitVector<float> m_Matrix;
    int32_t m_Current = -1;
    mutable KitMutex m_Lock;
};

// The controller's background task type: its one operation does nothing.
class ControllerTask
{
public:
    virtual ~ControllerTask() = default;
    virtual void run() {}
};
}
