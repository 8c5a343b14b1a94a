#pragma once
// Module curves the particle tests set over a particle's life: straight
// lines between two values and two-key colour fades.
#include "Runtime/Particles/ParticleSystem.h"

namespace orvex::test
{
// A curve going straight from start at age 0 to end at age 1, optimized as
// the loader leaves it.
inline void SetStraightLine(MinMaxCurve& curve, float start, float end)
{
    curve.minMaxState = kMMCCurve;
    Keyframe keys[2] = {Keyframe(0.0f, start), Keyframe(1.0f, end)};
    keys[0].inSlope = keys[0].outSlope = keys[1].inSlope = keys[1].outSlope = end - start;
    curve.maxCurve.Assign(keys, keys + 2);
    curve.isOptimized = curve.BuildOptimized();
}

// Colour over lifetime fading from one colour to the other, and size over
// lifetime from 1 to endSize.
inline void FadeAndShrink(ParticleSystem& system, ColorRGBA32 from, ColorRGBA32 to, float endSize)
{
    ColorModule& colour = system.GetColorModule();
    colour.enabled = true;
    colour.gradient.minMaxState = kMMGGradient;
    colour.gradient.maxGradient.m_Keys[0] = from;
    colour.gradient.maxGradient.m_Keys[1] = to;
    SizeModule& size = system.GetSizeModule();
    size.enabled = true;
    SetStraightLine(size.curve, 1.0f, endSize);
}
}  // namespace orvex::test
