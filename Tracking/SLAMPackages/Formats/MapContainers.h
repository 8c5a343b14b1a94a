#pragma once
// Small containers of the map formats and the reconstruction: a vector of
// index lists, the camera calibrations of a map description keyed by id,
// and a bundle of references let go together.
#include <cstdint>
#include <map>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
class IndexListVector
{
public:
    // Appends a copy of the list (exactly its count of values).
    bool pushBack(const KitVector<int32_t>& list);
    // An element-wise copy of the other vector.
    bool copy(const IndexListVector& other);
    // count copies of the list, which may be one of this vector's own.
    bool assign(uint64_t count, const KitVector<int32_t>& list);

    uint64_t size() const { return m_Lists.size(); }
    uint64_t capacity() const { return m_Lists.capacity(); }
    const KitVector<int32_t>& operator[](uint64_t i) const { return m_Lists[i]; }

private:
    KitVector<KitVector<int32_t>> m_Lists;
};

// Calibrations by id, in ascending id order. Kept in an ordered tree: a
// description's records are 8 KB each, and sorted inserts into a vector
// made a file of falling ids quadratic in copies.
class CalibrationTable
{
public:
    // The calibration of the id, a default one inserted when absent; null
    // when there is no memory for it.
    CameraCalibration* findOrInsert(int32_t id);
    const CameraCalibration* find(int32_t id) const;
    uint64_t size() const { return m_Entries.size(); }
    // The ids in ascending order.
    template<class F>
    void forEach(F f) const
    {
        for (const auto& [id, calibration] : m_Entries)
            f(id, calibration);
    }

private:
    std::map<int32_t, CameraCalibration> m_Entries;
};

// References held together and let go in one step: the second, then the
// first, then the list.
class ReferenceBundle
{
public:
    ~ReferenceBundle() { release(); }
    void release();

    KitVector<SmartPtr<KitRefCounted>> references;
    SmartPtr<KitRefCounted> first;
    SmartPtr<KitRefCounted> second;
};

// A readiness query that always answers yes.
bool answerTrue();
}
