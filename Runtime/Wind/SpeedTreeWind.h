#pragma once
#include <cstdint>

#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Serialize/SerializeTraits.h"

// Ten values of one wind curve, sampled at strengths 0, 1/9 ... 1.
enum { kWindCurvePoints = 10, kWindOscillations = 10, kWindShaderVectors = 15, kWindOptionCount = 28 };

// One branch level's response to the wind.
struct SBranchWindLevel
{
    float m_afDistance[kWindCurvePoints] = {};
    float m_afDirectionAdherence[kWindCurvePoints] = {};
    float m_afWhip[kWindCurvePoints] = {};
    float m_fTurbulence = 0.3f;
    float m_fTwitch = 0.75f;
    float m_fTwitchFreqScale = 0.3f;
    DECLARE_SERIALIZE(SBranchWindLevel)
    static constexpr bool kMightContainPPtr = false;
};

// One leaf group's response to the wind.
struct SWindGroup
{
    float m_afRippleDistance[kWindCurvePoints] = {};
    float m_afTumbleFlip[kWindCurvePoints] = {};
    float m_afTumbleTwist[kWindCurvePoints] = {};
    float m_afTumbleDirectionAdherence[kWindCurvePoints] = {};
    float m_afTwitchThrow[kWindCurvePoints] = {};
    float m_fTwitchSharpness = 20.0f;
    float m_fRollMaxScale = 1.0f;
    float m_fRollMinScale = 1.0f;
    float m_fRollSpeed = 0.3f;
    float m_fRollSeparation = 0.005f;
    float m_fLeewardScalar = 1.0f;
    DECLARE_SERIALIZE(SWindGroup)
    static constexpr bool kMightContainPPtr = false;
};

// The stored wind settings of one tree: 333 floats in stream order.
struct SParams
{
    float m_fStrengthResponse = 5.0f;
    float m_fDirectionResponse = 2.5f;
    float m_fAnchorOffset = 0.0f;
    float m_fAnchorDistanceScale = 1.0f;
    // [component][point]
    float m_afOscillation[kWindOscillations][kWindCurvePoints] = {};
    float m_fGlobalHeight = 50.0f;
    float m_fGlobalHeightExponent = 2.0f;
    float m_afGlobalDistance[kWindCurvePoints] = {};
    float m_afGlobalDirectionAdherence[kWindCurvePoints] = {};
    SBranchWindLevel m_sBranch[2];
    SWindGroup m_sLeaf[2];
    float m_afFrondRippleDistance[kWindCurvePoints] = {};
    float m_fFrondRippleTile = 10.0f;
    float m_fFrondRippleLightingScalar = 1.0f;
    float m_fRollingNoiseSize = 0.005f;
    float m_fRollingNoiseTwist = 9.0f;
    float m_fRollingNoiseTurbulence = 32.0f;
    float m_fRollingNoisePeriod = 0.4f;
    float m_fRollingNoiseSpeed = 0.05f;
    float m_fRollingBranchFieldMin = 0.5f;
    float m_fRollingBranchLightingAdjust = 0.5f;
    float m_fRollingBranchVerticalOffset = -0.5f;
    float m_fRollingLeafRippleMin = 0.5f;
    float m_fRollingLeafTumbleMin = 0.5f;
    float m_fGustFrequency = 0.0f;
    float m_fGustStrengthMin = 0.5f;
    float m_fGustStrengthMax = 1.0f;
    float m_fGustDurationMin = 1.0f;
    float m_fGustDurationMax = 4.0f;
    float m_fGustRiseScalar = 1.0f;
    float m_fGustFallScalar = 1.0f;
    DECLARE_SERIALIZE(SParams)
    static constexpr bool kMightContainPPtr = false;
};
static_assert(sizeof(SParams) == 333 * sizeof(float), "the parameters are 333 floats, nothing between them");

// The option flags, in stored order. Only the two directional branch flags
// change what is computed; the others travel with the data for the shaders.
enum SpeedTreeWindOption
{
    kGlobalWind = 0,
    kGlobalPreserveShape,
    kBranchSimple1,
    kBranchDirectional1,
    kBranchDirectionalFrond1,
    kBranchTurbulence1,
    kBranchWhip1,
    kBranchOscComplex1,
    kBranchSimple2,
    kBranchDirectional2,
    kBranchDirectionalFrond2,
    kBranchTurbulence2,
    kBranchWhip2,
    kBranchOscComplex2,
    kLeafRippleVertexNormal1,
    kLeafRippleComputed1,
    kLeafTumble1,
    kLeafTwitch1,
    kLeafOcclusion1,
    kLeafRippleVertexNormal2,
    kLeafRippleComputed2,
    kLeafTumble2,
    kLeafTwitch2,
    kLeafOcclusion2,
    kFrondRippleOneSided,
    kFrondRippleTwoSided,
    kFrondRippleAdjustLighting,
    kRolling,
};

// The fifteen vectors a tree's wind shader reads, in property order.
struct WindShaderTable
{
    Vector4f vectors[kWindShaderVectors];
};

// The wind of one tree model: stored parameters, then the run-time state that
// blends toward a target direction and strength and refills the shader table
// on each advance. Owns no memory, so a plain copy carries a wind over whole.
//
// Stored values are hostile: what a read brings in is made finite (a
// non-finite float reads as 0), response times below 0 count as 0, and every
// value written to the table or handed out as a phase step is finite.
class SpeedTreeWind
{
public:
    SpeedTreeWind() = default;

    // Starts a direction blend when dirAndStrength's xyz differs from the
    // target direction and a strength blend when w differs from the target
    // strength; non-finite components count as 0.
    void SetDirectionAndStrength(const Vector4f& dirAndStrength);
    // Moves the wind to time (seconds) and refills the table; a disabled
    // advance writes the still table and moves nothing else.
    void Advance(bool enabled, double time);
    // The time a wind not advanced this frame has reached.
    void SetTime(double time) { m_LastTime = FiniteTime(time); }
    bool IsChanging() const;
    const WindShaderTable& GetShaderTable() const { return m_Table; }
    // Adds the last advance's phase steps to phases (ten floats); a sum that
    // is not finite restarts at 0.
    void AddPhaseDeltas(float* phases) const;
    // The stored part of other (parameters, anchor, length, options).
    void CopyParameters(const SpeedTreeWind& other);
    // Replaces every non-finite stored float by 0 (after a read).
    void RepairParameters();

    // The stored part.
    SParams m_sParams;
    float m_fBranchWindAnchor[3] = {0.0f, 0.0f, 0.0f};
    float m_fMaxBranchLevel1Length = 0.0f;
    bool m_abOptions[kWindOptionCount] = {};

    // Run-time state, readable for the tree code and tests.
    float GetCurrentStrength() const { return m_CurrentStrength; }
    const Vector3f& GetCurrentDirection() const { return m_CurrentDirection; }
    float GetTargetStrength() const { return m_TargetStrength; }
    const Vector3f& GetTargetDirection() const { return m_TargetDirection; }
    double GetLastTime() const { return m_LastTime; }
    const float* GetPhases() const { return m_Phases; }
    const float* GetPhaseSteps() const { return m_PhaseSteps; }
    double GetStrengthBlendEnd() const { return m_StrengthBlendEnd; }
    double GetDirectionBlendEnd() const { return m_DirectionBlendEnd; }

    DECLARE_SERIALIZE(SpeedTreeWind)
    static constexpr bool kMightContainPPtr = false;

private:
    friend class SpeedTreeLocalWind;
    static double FiniteTime(double time);
    void ComputeBranchAnchor(const Vector3f& direction, float out[4]) const;
    void WriteStillTable();

    float m_CurrentStrength = 0.0f;
    Vector3f m_CurrentDirection = Vector3f(1.0f, 0.0f, 0.0f);
    double m_LastTime = -1.0;
    float m_TargetStrength = 0.0f;
    double m_StrengthBlendStart = 0.0;
    double m_StrengthBlendEnd = 0.0;
    float m_StrengthAtBlendStart = 0.0f;
    Vector3f m_TargetDirection = Vector3f(1.0f, 0.0f, 0.0f);
    Vector3f m_HalfwayDirection = Vector3f(1.0f, 0.0f, 0.0f);
    double m_DirectionBlendStart = 0.0;
    double m_DirectionBlendEnd = 0.0;
    Vector3f m_DirectionAtBlendStart = Vector3f(1.0f, 0.0f, 0.0f);
    float m_PhaseSteps[kWindOscillations] = {};
    float m_Phases[kWindOscillations] = {};
    WindShaderTable m_Table = {};
    // Where the local-wind manager last found this wind among its registered
    // winds; checked before use, so a stale or copied value only costs a search.
    uint32_t m_RegistrationHint = 0;
};

// The stored names of the option flags, in order.
extern const char* const kSpeedTreeWindOptionNames[kWindOptionCount];
