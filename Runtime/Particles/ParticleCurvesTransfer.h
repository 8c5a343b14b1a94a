/*
 * Streams the fields of the curve and gradient values under their stored names, in a fixed order
 * that reading and writing share, and after a read rebuilds the state a curve derives from them.
 */
#pragma once
// The transfers of the particle curves and gradients (included by the
// sources that transfer modules).
#include "Runtime/Particles/ParticleCurves.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"

template<class TransferFunction>
void MinMaxCurve::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(scalar, "scalar");
    transfer.Transfer(maxCurve, "maxCurve");
    transfer.Transfer(minCurve, "minCurve");
    transfer.Transfer(minMaxState, "minMaxState");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        maxCurve.InvalidateCache();
        minCurve.InvalidateCache();
        // Built last, since the fast forms take in scalar and both curves, all read by now.
        isOptimized = BuildOptimized();
    }
}

template<class TransferFunction>
void MinMaxGradient::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(maxGradient, "maxGradient");
    transfer.Transfer(minGradient, "minGradient");
    transfer.Transfer(minColor, "minColor");
    transfer.Transfer(maxColor, "maxColor");
    transfer.Transfer(minMaxState, "minMaxState");
    transfer.Align();
}
