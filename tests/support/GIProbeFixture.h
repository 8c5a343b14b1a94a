#pragma once
// Light probes for the GI tests: eight probes at the corners of the unit
// cube forming one probe set of the hash, no baked coefficients, referenced
// by the lightmap settings.
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/LightmapSettings.h"

namespace orvex::test
{
inline LightProbes& MakeGIProbeCube(LightmapSettings& settings, const Hash128& probeSet)
{
    LightProbes& probes =
        *static_cast<LightProbes*>(Object::Produce(LightProbes::kClassID, 0, kMemBaseObject, kCreateDefault));
    LightProbeData data;
    for (int i = 0; i < 8; ++i)
        data.m_Positions.push_back(Vector3f(float(i & 1), float((i >> 1) & 1), float(i >> 2)));
    ProbeSetIndex set;
    set.m_Hash = probeSet;
    set.m_Size = 8;
    data.m_ProbeSets.push_back(set);
    probes.SetData(data, dynamic_array<SphericalHarmonicsL2>());
    settings.SetLightProbesReference(PPtr<LightProbes>(&probes));
    return probes;
}
}
