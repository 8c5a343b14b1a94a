#include "Runtime/Lighting/LightProbes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(LightProbes, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LightProbes)

template<class TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

LightProbes::LightProbes(MemLabelId label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Positions(label), m_Coefficients(label), m_Tetrahedra(label)
{
}

void LightProbes::SetProbes(const dynamic_array<Vector3f>& positions, const dynamic_array<Coefficients>& coefficients,
                            const dynamic_array<Tetrahedron>& tetrahedra)
{
    m_Positions = positions;
    m_Coefficients = coefficients;
    m_Coefficients.resize_initialized(m_Positions.size());
    m_Tetrahedra.clear();
    for (const Tetrahedron& tetrahedron : tetrahedra)
        if (std::all_of(std::begin(tetrahedron.indices), std::end(tetrahedron.indices),
                        [&](int32_t index) { return index >= 0 && static_cast<size_t>(index) < m_Positions.size(); }))
            m_Tetrahedra.push_back(tetrahedron);
}

bool LightProbes::Weights(const Tetrahedron& tetrahedron, const Vector3f& p, float weights[4]) const
{
    const Vector3f& d = m_Positions[tetrahedron.indices[3]];
    const Vector3f a = m_Positions[tetrahedron.indices[0]] - d;
    const Vector3f b = m_Positions[tetrahedron.indices[1]] - d;
    const Vector3f c = m_Positions[tetrahedron.indices[2]] - d;
    const Vector3f q = p - d;
    const float det = Dot(a, Cross(b, c));
    if (!(std::fabs(det) > 1e-12f))
        return false;
    weights[0] = Dot(q, Cross(b, c)) / det;
    weights[1] = Dot(a, Cross(q, c)) / det;
    weights[2] = Dot(a, Cross(b, q)) / det;
    weights[3] = 1.0f - weights[0] - weights[1] - weights[2];
    return std::isfinite(weights[0]) && std::isfinite(weights[1]) && std::isfinite(weights[2]);
}

void LightProbes::GetInterpolatedLightProbe(const Vector3f& position, int& tetrahedronHint,
                                            float out[kCoefficientCount], float scale) const
{
    std::fill_n(out, static_cast<int>(kCoefficientCount), 0.0f);
    if (m_Tetrahedra.empty() || m_Positions.empty())
    {
        tetrahedronHint = -1;
        return;
    }
    // The hint first, then every tetrahedron: the first that holds the
    // position, else the one it lies least outside of.
    const int count = static_cast<int>(m_Tetrahedra.size());
    int best = -1;
    float bestLeast = -INFINITY;
    float bestWeights[4] = {};
    const int start = tetrahedronHint >= 0 && tetrahedronHint < count ? tetrahedronHint : 0;
    for (int step = 0; step < count; ++step)
    {
        const int at = (start + step) % count;
        float weights[4];
        if (!Weights(m_Tetrahedra[at], position, weights))
            continue;
        const float least = *std::min_element(weights, weights + 4);
        if (least > bestLeast)
        {
            best = at;
            bestLeast = least;
            std::copy(weights, weights + 4, bestWeights);
        }
        if (least >= 0.0f)
            break;
    }
    tetrahedronHint = best;
    if (best < 0)
        return;
    float sum = 0.0f;
    for (float& w : bestWeights)
        sum += (w = std::max(w, 0.0f));
    for (int corner = 0; corner < 4; ++corner)
    {
        const float w = sum > 0.0f ? bestWeights[corner] / sum * scale : 0.0f;
        const Coefficients& probe = m_Coefficients[m_Tetrahedra[best].indices[corner]];
        for (int i = 0; i < kCoefficientCount; ++i)
            out[i] += probe.sh[i] * w;
    }
}

bool LightProbes::GetProbeCoefficients(int probe, float out[kCoefficientCount], float scale) const
{
    if (probe < 0 || static_cast<size_t>(probe) >= m_Coefficients.size())
    {
        std::fill_n(out, static_cast<int>(kCoefficientCount), 0.0f);
        return true;
    }
    for (int i = 0; i < kCoefficientCount; ++i)
        out[i] = m_Coefficients[probe].sh[i] * scale;
    return true;
}
