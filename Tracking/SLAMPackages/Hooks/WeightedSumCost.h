#pragma once
// Several pose costs refined as one: the error is the weighted sum of the
// terms' errors (each kept), the normal equations the weighted sum of
// theirs. The terms are not owned; the sum lives for one refinement.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"

namespace VRIX
{
class WeightedSumCost : public PoseCost
{
public:
    void add(PoseCost& term, float weight)
    {
        m_Terms.pushBack(&term);
        m_Weights.pushBack(weight);
        m_TermErrors.pushBack(0.0f);
    }

    float error(const float pose[12], bool robust) override
    {
        double sum = 0.0;
        for (uint64_t i = 0; i < m_Terms.size(); ++i)
        {
            m_TermErrors[i] = m_Terms[i]->error(pose, robust);
            sum += static_cast<double>(m_Weights[i]) * m_TermErrors[i];
        }
        return static_cast<float>(sum);
    }

    void accumulate(const float pose[12], float normalMatrix[36], float gradient[6]) override
    {
        for (uint64_t i = 0; i < m_Terms.size(); ++i)
        {
            float H[36] = {}, g[6] = {};
            m_Terms[i]->accumulate(pose, H, g);
            const float w = m_Weights[i];
            for (int32_t k = 0; k < 36; ++k)
                normalMatrix[k] += w * H[k];
            for (int32_t k = 0; k < 6; ++k)
                gradient[k] += w * g[k];
        }
    }

    uint64_t size() const { return m_Terms.size(); }
    // Term i's error at the last evaluation.
    float termError(uint64_t i) const { return i < m_TermErrors.size() ? m_TermErrors[i] : 0.0f; }

private:
    KitVector<PoseCost*> m_Terms;
    KitVector<float> m_Weights;
    KitVector<float> m_TermErrors;
};
}
