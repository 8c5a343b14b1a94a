#pragma once
// A source of 3-D features placed by a test or benchmark: the features it
// holds, all usable with a small uncertainty unless changed.
#include <cstdint>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/KitType.h"

namespace orvex::test
{
class PlacedFeatures final : public VRIX::KitRefCounted
{
public:
    class Face final : public VRIX::I3DFeatureSet
    {
    public:
        Face(PlacedFeatures* owner, const VRIX::InterfaceTable& table) : VRIX::I3DFeatureSet(owner, table), m_Owner(*owner) {}
        bool collectPoints(VRIX::KitVector<VRIX::FeaturePoint3D>& out) override
        {
            out.clear();
            for (const VRIX::FeaturePoint3D& f : m_Owner.features)
                out.pushBack(f);
            return !m_Owner.features.empty();
        }

    private:
        PlacedFeatures& m_Owner;
    };
    PlacedFeatures() : face(this, table) {}
    // n features at world depth z, spread across the view.
    void place(int32_t n, float z, float uncertainty = 0.01f)
    {
        features.clear();
        for (int32_t i = 0; i < n; ++i)
        {
            VRIX::FeaturePoint3D f{};
            f.position[0] = 0.02f * float(i % 5) - 0.04f;
            f.position[1] = 0.02f * float(i / 5) - 0.04f;
            f.position[2] = z;
            f.deviation = uncertainty;
            f.valid = 1;
            f.image[0] = f.position[0] / z;
            f.image[1] = f.position[1] / z;
            features.push_back(f);
        }
    }
    VRIX::InterfaceTable table;
    Face face;
    std::vector<VRIX::FeaturePoint3D> features;
};
}
