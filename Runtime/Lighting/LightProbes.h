#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

// The scene's baked light probes (class 258), in their least form: probe
// positions, their L2 spherical-harmonics coefficients (27 floats each: 9
// per colour channel) and the tetrahedra over the positions. The baked data,
// its stored form and the hull cells that extend the tetrahedra to infinity
// come with the light-probe interpolation; until then the asset is filled in
// code. Main thread.
class LightProbes : public NamedObject
{
    REGISTER_DERIVED_CLASS(LightProbes, NamedObject, 258)
    // Stored: the name only, until the baked data's form comes.
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kCoefficientCount = 27 };
    struct Coefficients
    {
        float sh[kCoefficientCount];
    };
    struct Tetrahedron
    {
        int32_t indices[4];
    };

    LightProbes(MemLabelId label, ObjectCreationMode mode);

    // Coefficients are given per position; tetrahedra naming positions past
    // the list are dropped.
    void SetProbes(const dynamic_array<Vector3f>& positions, const dynamic_array<Coefficients>& coefficients,
                   const dynamic_array<Tetrahedron>& tetrahedra);
    size_t GetPositionCount() const { return m_Positions.size(); }
    size_t GetTetrahedraCount() const { return m_Tetrahedra.size(); }

    // Clears out; with tetrahedra and positions, blends the coefficients of
    // the tetrahedron holding the position (the hint's first, else the one it
    // lies least outside of, with the weights clamped to it) times scale and
    // leaves its index in the hint; otherwise the hint becomes -1.
    void GetInterpolatedLightProbe(const Vector3f& position, int& tetrahedronHint, float out[kCoefficientCount],
                                   float scale) const;
    // The probe's coefficients times scale (zeros for an index outside the
    // probes); true.
    bool GetProbeCoefficients(int probe, float out[kCoefficientCount], float scale) const;

private:
    // The weights of the tetrahedron's four corners at p; false when its
    // corners are flat.
    bool Weights(const Tetrahedron& tetrahedron, const Vector3f& p, float weights[4]) const;

    dynamic_array<Vector3f> m_Positions;
    dynamic_array<Coefficients> m_Coefficients;
    dynamic_array<Tetrahedron> m_Tetrahedra;
};
