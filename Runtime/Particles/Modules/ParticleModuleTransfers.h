/*
 * Each Transfer hands a type's fields, one by one and under fixed names, to a transfer object, so
 * the same function serves both storing and reading. Each module calls TransferBase before its own
 * fields; ParticleSystemSettings has no such step. The names, the order of the calls and the
 * places of Align together make up the stored form, so changing one of them affects data already
 * saved. Values pass through unclamped: limits are applied separately by the modules'
 * CheckConsistency methods. Only ShapeModule carries a version and converts older data.
 */
#pragma once
// The stored forms of the modules (included where the system transfers them).
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/Modules/ParticleModules.h"
#include "Runtime/Particles/ParticleCurvesTransfer.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"

template<class TransferFunction>
void ParticleSystemSettings::Transfer(TransferFunction& transfer)
{
    // Start and EmitFromRecord divide by this length to turn a time in seconds into the position
    // at which the start curves are evaluated.
    transfer.Transfer(lengthInSec, "lengthInSec");
    transfer.Transfer(startDelay, "startDelay");
    transfer.Transfer(speed, "speed");
    // Zero is a meaningful value: ResetSeed then takes an automatic seed instead, so the stored 0
    // must stay 0.
    transfer.Transfer(randomSeed, "randomSeed");
    transfer.Transfer(looping, "looping");
    transfer.Transfer(prewarm, "prewarm");
    transfer.Transfer(playOnAwake, "playOnAwake");
    // Decides the space the particles live in: when set, GetGravity turns gravity by worldToLocal
    // and EmitFromRecord leaves localToWorld out.
    transfer.Transfer(moveWithTransform, "moveWithTransform");
    transfer.Align();
}

template<class TransferFunction>
void InitialModule::Transfer(TransferFunction& transfer)
{
    // Always stored as on; a read that finds no flag leaves it on.
    enabled = true;
    // Has to come after the assignment above; the other way round, a flag that was read would be
    // overwritten.
    TransferBase(transfer);
    transfer.Transfer(startLifetime, "startLifetime");
    transfer.Transfer(startSpeed, "startSpeed");
    transfer.Transfer(startColor, "startColor");
    transfer.Transfer(startSize, "startSize");
    transfer.Transfer(startRotation, "startRotation");
    transfer.Transfer(gravityModifier, "gravityModifier");
    transfer.Transfer(inheritVelocity, "inheritVelocity");
    transfer.Transfer(maxNumParticles, "maxNumParticles");
}

template<class TransferFunction>
void EmissionModule::Transfer(TransferFunction& transfer)
{
    // Each array element is stored as a field of its own, so each needs a fixed name. If
    // kMaxBursts grew without new names here, the extra entries would be null pointers.
    static const char* const kCounts[kMaxBursts] = {"cnt0", "cnt1", "cnt2", "cnt3"};
    static const char* const kTimes[kMaxBursts] = {"time0", "time1", "time2", "time3"};
    TransferBase(transfer);
    // The value 1 makes ComputeEmissionCount count by distance travelled and leave out bursts;
    // other values count by time.
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(rate, "rate");
    // All slots are transferred, whatever m_BurstCount says, which keeps the layout the same size.
    // The counts come first as a block, then the times.
    for (int i = 0; i < kMaxBursts; ++i)
        transfer.Transfer(burstCounts[i], kCounts[i]);
    for (int i = 0; i < kMaxBursts; ++i)
        transfer.Transfer(burstTimes[i], kTimes[i]);
    transfer.Transfer(m_BurstCount, "m_BurstCount");
    transfer.Align();
}

template<class TransferFunction>
void ShapeModule::Transfer(TransferFunction& transfer)
{
    // Declares the current version before any field is transferred; the IsOldVersion check at the
    // end depends on versions being told apart.
    transfer.SetVersion(2);
    TransferBase(transfer);
    transfer.Transfer(type, "type");
    transfer.Transfer(radius, "radius");
    transfer.Transfer(angle, "angle");
    transfer.Transfer(length, "length");
    transfer.Transfer(boxX, "boxX");
    transfer.Transfer(boxY, "boxY");
    transfer.Transfer(boxZ, "boxZ");
    transfer.Transfer(arc, "arc");
    transfer.Transfer(placementMode, "placementMode");
    transfer.Transfer(m_Mesh, "m_Mesh");
    // Must be read before the upgrade step below, which can replace it: version 1 data with type
    // kConeBase ends up true whatever was stored here.
    transfer.Transfer(randomDirection, "randomDirection");
    transfer.Align();
    // Version 1's cone base always emitted in random directions.
    if (transfer.IsOldVersion(1) && type == kConeBase)
        randomDirection = true;
}

template<class TransferFunction>
void SizeModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(curve, "curve");
}

template<class TransferFunction>
void RotationModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(curve, "curve");
}

template<class TransferFunction>
void SizeBySpeedModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(curve, "curve");
    // The curve's speed range is taken as stored, even if reversed or empty; CheckConsistency
    // separates the two ends.
    transfer.Transfer(range, "range");
}

template<class TransferFunction>
void RotationBySpeedModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(curve, "curve");
    transfer.Transfer(range, "range");
}

template<class TransferFunction>
void ColorModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(gradient, "gradient");
}

template<class TransferFunction>
void ColorBySpeedModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(gradient, "gradient");
    transfer.Transfer(range, "range");
}

template<class TransferFunction>
void UVModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(frameOverTime, "frameOverTime");
    transfer.Transfer(tilesX, "tilesX");
    transfer.Transfer(tilesY, "tilesY");
    transfer.Transfer(animationType, "animationType");
    // Its upper limit depends on tilesY, so it is checked in CheckConsistency, once both are
    // known.
    transfer.Transfer(rowIndex, "rowIndex");
    transfer.Transfer(cycles, "cycles");
    transfer.Transfer(randomRow, "randomRow");
    transfer.Align();
}

template<class TransferFunction>
void VelocityModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(inWorldSpace, "inWorldSpace");
    transfer.Align();
}

template<class TransferFunction>
void ForceModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(inWorldSpace, "inWorldSpace");
    transfer.Transfer(randomizePerFrame, "randomizePerFrame");
    transfer.Align();
}

template<class TransferFunction>
void ExternalForcesModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(multiplier, "multiplier");
}

template<class TransferFunction>
void ClampVelocityModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(magnitude, "magnitude");
    transfer.Transfer(separateAxis, "separateAxis");
    transfer.Transfer(inWorldSpace, "inWorldSpace");
    // Closes the two flags before dampen, which follows them in the stored order; moving dampen
    // above the flags would change the layout.
    transfer.Align();
    transfer.Transfer(dampen, "dampen");
}

template<class TransferFunction>
void CollisionModule::Transfer(TransferFunction& transfer)
{
    // One name for each plane slot, since the planes are stored as separate fields and not as an
    // array. Empty slots are transferred too.
    static const char* const kPlaneNames[kMaxPlanes] = {"plane0", "plane1", "plane2", "plane3", "plane4", "plane5"};
    TransferBase(transfer);
    transfer.Transfer(type, "type");
    for (int i = 0; i < kMaxPlanes; ++i)
        transfer.Transfer(planes[i], kPlaneNames[i]);
    transfer.Transfer(dampen, "dampen");
    transfer.Transfer(bounce, "bounce");
    transfer.Transfer(energyLossOnCollision, "energyLossOnCollision");
    transfer.Transfer(minKillSpeed, "minKillSpeed");
    transfer.Transfer(particleRadius, "particleRadius");
    transfer.Align();
    transfer.Transfer(collidesWith, "collidesWith");
    transfer.Transfer(quality, "quality");
    transfer.Align();
    transfer.Transfer(voxelSize, "voxelSize");
    transfer.Transfer(collisionMessages, "collisionMessages");
}

template<class TransferFunction>
void SubModule::Transfer(TransferFunction& transfer)
{
    // The index ties a slot to its event: 0 and 1 are birth, 2 and 3 collision, 4 and 5 death.
    // Reordering the names would move saved sub emitters to other slots.
    static const char* const kNames[kSlots] = {"subEmitterBirth",     "subEmitterBirth1", "subEmitterCollision",
                                               "subEmitterCollision1", "subEmitterDeath",  "subEmitterDeath1"};
    TransferBase(transfer);
    for (int i = 0; i < kSlots; ++i)
        transfer.Transfer(subEmitters[i], kNames[i]);
}
