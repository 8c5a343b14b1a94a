/*
 * Fills the controller's image records and keeps its cost table. Each setter of a record clears
 * the other kind of source, then rebuilds the 8-bit view from the one it was given. The matrix
 * lays its costs row after row in one vector, with the frame records beside it. A reset remakes or
 * refills the costs but leaves the records, the current index and the two parameters as they were.
 */
#include "Tracking/SLAMTracking/ControllerRecords.h"

#include <algorithm>

namespace VRIX
{
void FrameImageRecord::view(const SharedImage* shared)
{
    // Released before the checks, so an image they refuse leaves an empty view and not that of the
    // former image.
    image.release();
    // Rows are width bytes apart in a packed image; a padded one keeps its
    // own stride, which must hold a row.
    if (shared == nullptr || shared->pixels() == nullptr || shared->width() <= 0 || shared->height() <= 0 ||
        shared->stride() < shared->width())
        return;
    image.wrap(shared->pixels(), KitSize{shared->width(), shared->height()}, shared->stride());
}

void FrameImageRecord::setImages(const KitVector<SmartPtr<SharedImage>>& list)
{
    source = nullptr;
    // The references are taken before the view is made, because the view owns no pixels and
    // depends on them staying alive.
    images.assign(list);
    view(images.empty() ? nullptr : images[0].get());
}

void FrameImageRecord::setFrame(ControllerFrame* frame)
{
    images.clear();
    source = frame;
    view(frame != nullptr ? frame->image.get() : nullptr);
    if (frame != nullptr)
        std::copy(frame->pose, frame->pose + 12, pose);
    kind = kFromCameraFrame;
    // A null frame leaves the former numbers in pose, so hasPose is what tells whether they count.
    hasPose = frame != nullptr;
}

ControllerCostMatrix::ControllerCostMatrix(int32_t n, float first, float second) : m_First(first), m_Second(second)
{
    reset(n);
}

bool ControllerCostMatrix::reset(int32_t n)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (n < 0)
        return false;
    // Computed in 64 bits: n = 65535 gives 65536 x 65536 = 4294967296 cells, which 32 bits would
    // wrap to 0.
    const uint64_t side = static_cast<uint64_t>(n) + 1;
    const uint64_t count = side * side;
    if (count != m_Count)
    {
        KitVector<float> fresh;
        if (!fresh.resize(count))
        {
            m_Matrix.clear();
            m_N = m_Columns = m_Rows = 0;
            m_Count = 0;
            return false;
        }
        m_Matrix.swap(fresh);
        m_Count = count;
    }
    std::fill(m_Matrix.begin(), m_Matrix.end(), kUnknown);
    m_N = n;
    m_Columns = m_Rows = static_cast<int32_t>(side);
    return true;
}

int32_t ControllerCostMatrix::size() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_N;
}

void ControllerCostMatrix::setCost(int32_t row, int32_t column, float cost)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Row 1, column 2 of a matrix with n = 3 (4 columns) is element 1 * 4 + 2 = 6.
    if (row >= 0 && column >= 0 && row < m_Rows && column < m_Columns)
        m_Matrix[static_cast<uint64_t>(row) * static_cast<uint64_t>(m_Columns) + static_cast<uint64_t>(column)] = cost;
}

float ControllerCostMatrix::cost(int32_t row, int32_t column) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (row < 0 || column < 0 || row >= m_Rows || column >= m_Columns)
        return kUnknown;
    return m_Matrix[static_cast<uint64_t>(row) * static_cast<uint64_t>(m_Columns) + static_cast<uint64_t>(column)];
}

void ControllerCostMatrix::setCurrent(int32_t index)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Current = index;
}

int32_t ControllerCostMatrix::current() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Current;
}

void ControllerCostMatrix::parameters(float& first, float& second) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    first = m_First;
    second = m_Second;
}

bool ControllerCostMatrix::addFrame(const FrameImageRecord& record)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Frames.pushBack(record);
}

uint64_t ControllerCostMatrix::frameCount() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Frames.size();
}

FrameImageRecord ControllerCostMatrix::frame(uint64_t i) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Copied while the lock is held, so the caller's record stays valid when addFrame later grows
    // the vector.
    return i < m_Frames.size() ? m_Frames[i] : FrameImageRecord();
}
}
