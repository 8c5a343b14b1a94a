/*
 * Turns stored wind curves and a requested direction and strength into the fifteen vectors a
 * tree's wind shader reads. SetDirectionAndStrength only records a target and the start and end of
 * a blend; Advance later moves the current values along that blend, samples the curves at the
 * blended strength, steps the ten phases and refills the table. Blends start at the time left by
 * the last Advance or SetTime, so all of them share one clock. The Transfer methods carry the
 * stored part under fixed names, and a read ends in RepairParameters, which replaces non-finite
 * floats before Advance can sample them.
 */
#include "Runtime/Wind/SpeedTreeWind.h"

#include <array>
#include <cmath>
#include <cstring>

#include "Runtime/Serialize/TransferFunctions.h"

// Indexed by SpeedTreeWindOption, so this order and the enum's must stay the same: entry 3 names
// m_abOptions[kBranchDirectional1]. The strings serve as stored field names, so renaming one
// changes the stored format.
const char* const kSpeedTreeWindOptionNames[kWindOptionCount] = {
    "GLOBAL_WIND",
    "GLOBAL_PRESERVE_SHAPE",
    "BRANCH_SIMPLE_1",
    "BRANCH_DIRECTIONAL_1",
    "BRANCH_DIRECTIONAL_FROND_1",
    "BRANCH_TURBULENCE_1",
    "BRANCH_WHIP_1",
    "BRANCH_OSC_COMPLEX_1",
    "BRANCH_SIMPLE_2",
    "BRANCH_DIRECTIONAL_2",
    "BRANCH_DIRECTIONAL_FROND_2",
    "BRANCH_TURBULENCE_2",
    "BRANCH_WHIP_2",
    "BRANCH_OSC_COMPLEX_2",
    "LEAF_RIPPLE_VERTEX_NORMAL_1",
    "LEAF_RIPPLE_COMPUTED_1",
    "LEAF_TUMBLE_1",
    "LEAF_TWITCH_1",
    "LEAF_OCCLUSION_1",
    "LEAF_RIPPLE_VERTEX_NORMAL_2",
    "LEAF_RIPPLE_COMPUTED_2",
    "LEAF_TUMBLE_2",
    "LEAF_TWITCH_2",
    "LEAF_OCCLUSION_2",
    "FROND_RIPPLE_ONE_SIDED",
    "FROND_RIPPLE_TWO_SIDED",
    "FROND_RIPPLE_ADJUST_LIGHTING",
    "ROLLING",
};

namespace
{
// Stored field names made once at compile time: a family name with the
// suffixes "_0" to "_9", and the oscillation table's "Oscillation<c>_<k>".
struct WindFieldName
{
    // The longest family has 28 characters; with its suffix and the terminator it takes 31 of the
    // 40.
    char text[40];
};
typedef std::array<WindFieldName, kWindCurvePoints> WindCurveNames;

template<size_t N>
constexpr WindCurveNames MakeCurveNames(const char (&family)[N])
{
    // N counts the terminator, so a name needs N - 1 characters, two for the suffix and one
    // terminator, N + 2 bytes in all. "m_afWhip" has N = 9 and needs 11.
    static_assert(N + 2 <= sizeof(WindFieldName::text), "curve names fit");
    WindCurveNames names{};
    for (int k = 0; k < kWindCurvePoints; ++k)
    {
        size_t at = 0;
        // Stops before the family's own terminator, so that the suffix continues the text.
        for (; at + 1 < N; ++at)
            names[k].text[at] = family[at];
        names[k].text[at++] = '_';
        // One digit is enough only while kWindCurvePoints is at most 10.
        names[k].text[at++] = static_cast<char>('0' + k);
        names[k].text[at] = '\0';
    }
    return names;
}

constexpr std::array<WindFieldName, kWindOscillations * kWindCurvePoints> MakeOscillationNames()
{
    std::array<WindFieldName, kWindOscillations * kWindCurvePoints> names{};
    constexpr char kFamily[] = "Oscillation";
    for (int c = 0; c < kWindOscillations; ++c)
        for (int k = 0; k < kWindCurvePoints; ++k)
        {
            // Component c, point k lies at c * 10 + k, the index SParams::Transfer uses again: c =
            // 3 and k = 7 give entry 37, "Oscillation3_7".
            WindFieldName& name = names[static_cast<size_t>(c * kWindCurvePoints + k)];
            size_t at = 0;
            for (; kFamily[at] != '\0'; ++at)
                name.text[at] = kFamily[at];
            name.text[at++] = static_cast<char>('0' + c);
            name.text[at++] = '_';
            name.text[at++] = static_cast<char>('0' + k);
            name.text[at] = '\0';
        }
    return names;
}

// These tables have static storage, so the name pointers handed to a transfer stay valid for the
// whole run.
constexpr auto kOscillationNames = MakeOscillationNames();
constexpr WindCurveNames kGlobalDistanceNames = MakeCurveNames("m_afGlobalDistance");
constexpr WindCurveNames kGlobalDirectionAdherenceNames = MakeCurveNames("m_afGlobalDirectionAdherence");
constexpr WindCurveNames kDistanceNames = MakeCurveNames("m_afDistance");
constexpr WindCurveNames kDirectionAdherenceNames = MakeCurveNames("m_afDirectionAdherence");
constexpr WindCurveNames kWhipNames = MakeCurveNames("m_afWhip");
constexpr WindCurveNames kRippleDistanceNames = MakeCurveNames("m_afRippleDistance");
constexpr WindCurveNames kTumbleFlipNames = MakeCurveNames("m_afTumbleFlip");
constexpr WindCurveNames kTumbleTwistNames = MakeCurveNames("m_afTumbleTwist");
constexpr WindCurveNames kTumbleDirectionAdherenceNames = MakeCurveNames("m_afTumbleDirectionAdherence");
constexpr WindCurveNames kTwitchThrowNames = MakeCurveNames("m_afTwitchThrow");
constexpr WindCurveNames kFrondRippleDistanceNames = MakeCurveNames("m_afFrondRippleDistance");

template<class TransferFunction>
void TransferCurve(TransferFunction& transfer, float (&curve)[kWindCurvePoints], const WindCurveNames& names)
{
    // A curve is stored as ten separately named floats, not as one array.
    for (int k = 0; k < kWindCurvePoints; ++k)
        transfer.Transfer(curve[k], names[static_cast<size_t>(k)].text);
}

inline float FiniteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

inline Vector3f FiniteOrZero(const Vector3f& v)
{
    return Vector3f(FiniteOrZero(v.x), FiniteOrZero(v.y), FiniteOrZero(v.z));
}

// Normalised, or (0, 0, 0) for a vector of length 0.
inline Vector3f NormalizeOrZero(const Vector3f& v)
{
    // A NaN length fails the comparison as well and gives the zero vector. An infinite one passes
    // it, which is why Advance filters the result once more.
    const float length = Magnitude(v);
    return length > 0.0f ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
}

// Where one advance samples every curve: points h and i, weight f of i.
struct CurvePosition
{
    int h;
    int i;
    float f;
};

// Scales a strength of 0 to 1 onto the nine gaps between ten points: 0.5 gives s = 4.5, so points
// 4 and 5 with weight 0.5. The conversion to int needs a finite strength of modest size, which
// Advance ensures by clamping first.
CurvePosition FindCurvePosition(float strength)
{
    const float s = strength * 9.0f;
    int h = static_cast<int>(s);
    // Strength 1 gives h = 9, where h + 1 would index past the curve, so the last point stands
    // alone.
    if (h > 8)
        return {9, 9, 0.0f};
    if (h < 0)
        return {0, 0, 0.0f};
    return {h, h + 1, s - static_cast<float>(h)};
}

inline float SampleCurve(const float (&curve)[kWindCurvePoints], const CurvePosition& at)
{
    return (1.0f - at.f) * curve[at.h] + at.f * curve[at.i];
}

// Divides the sharpness by the oscillation rate: rate 2 and sharpness 20 give 0.5 * 20 * 10 = 100.
// Rates near zero or below it give 0 instead of a huge or negative quotient.
float TwitchSharpness(float oscillation, float sharpness)
{
    if (oscillation < 1.1920929e-7f)
        return 0.0f;
    return (1.0f / oscillation) * sharpness * 10.0f;
}
}

// The calls follow the order in which the struct declares its fields, which is the stream order; a
// new field needs the same place in both.
template<class TransferFunction>
void SBranchWindLevel::Transfer(TransferFunction& transfer)
{
    TransferCurve(transfer, m_afDistance, kDistanceNames);
    TransferCurve(transfer, m_afDirectionAdherence, kDirectionAdherenceNames);
    TransferCurve(transfer, m_afWhip, kWhipNames);
    transfer.Transfer(m_fTurbulence, "m_fTurbulence");
    transfer.Transfer(m_fTwitch, "m_fTwitch");
    transfer.Transfer(m_fTwitchFreqScale, "m_fTwitchFreqScale");
}

template<class TransferFunction>
void SWindGroup::Transfer(TransferFunction& transfer)
{
    TransferCurve(transfer, m_afRippleDistance, kRippleDistanceNames);
    TransferCurve(transfer, m_afTumbleFlip, kTumbleFlipNames);
    TransferCurve(transfer, m_afTumbleTwist, kTumbleTwistNames);
    TransferCurve(transfer, m_afTumbleDirectionAdherence, kTumbleDirectionAdherenceNames);
    TransferCurve(transfer, m_afTwitchThrow, kTwitchThrowNames);
    transfer.Transfer(m_fTwitchSharpness, "m_fTwitchSharpness");
    transfer.Transfer(m_fRollMaxScale, "m_fRollMaxScale");
    transfer.Transfer(m_fRollMinScale, "m_fRollMinScale");
    transfer.Transfer(m_fRollSpeed, "m_fRollSpeed");
    transfer.Transfer(m_fRollSeparation, "m_fRollSeparation");
    transfer.Transfer(m_fLeewardScalar, "m_fLeewardScalar");
}

template<class TransferFunction>
void SParams::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_fStrengthResponse, "m_fStrengthResponse");
    transfer.Transfer(m_fDirectionResponse, "m_fDirectionResponse");
    transfer.Transfer(m_fAnchorOffset, "m_fAnchorOffset");
    transfer.Transfer(m_fAnchorDistanceScale, "m_fAnchorDistanceScale");
    // The component is the outer index here, in m_afOscillation and in kOscillationNames, so the
    // flat index picks the name of the very cell being transferred.
    for (int c = 0; c < kWindOscillations; ++c)
        for (int k = 0; k < kWindCurvePoints; ++k)
            transfer.Transfer(m_afOscillation[c][k], kOscillationNames[static_cast<size_t>(c * kWindCurvePoints + k)].text);
    transfer.Transfer(m_fGlobalHeight, "m_fGlobalHeight");
    transfer.Transfer(m_fGlobalHeightExponent, "m_fGlobalHeightExponent");
    TransferCurve(transfer, m_afGlobalDistance, kGlobalDistanceNames);
    TransferCurve(transfer, m_afGlobalDirectionAdherence, kGlobalDirectionAdherenceNames);
    // Stored names count levels and groups from 1 while the arrays count from 0: m_sBranch[0] is
    // "BranchLevel1".
    transfer.Transfer(m_sBranch[0], "BranchLevel1");
    transfer.Transfer(m_sBranch[1], "BranchLevel2");
    transfer.Transfer(m_sLeaf[0], "LeafGroup1");
    transfer.Transfer(m_sLeaf[1], "LeafGroup2");
    TransferCurve(transfer, m_afFrondRippleDistance, kFrondRippleDistanceNames);
    transfer.Transfer(m_fFrondRippleTile, "m_fFrondRippleTile");
    transfer.Transfer(m_fFrondRippleLightingScalar, "m_fFrondRippleLightingScalar");
    transfer.Transfer(m_fRollingNoiseSize, "m_fRollingNoiseSize");
    transfer.Transfer(m_fRollingNoiseTwist, "m_fRollingNoiseTwist");
    transfer.Transfer(m_fRollingNoiseTurbulence, "m_fRollingNoiseTurbulence");
    transfer.Transfer(m_fRollingNoisePeriod, "m_fRollingNoisePeriod");
    transfer.Transfer(m_fRollingNoiseSpeed, "m_fRollingNoiseSpeed");
    transfer.Transfer(m_fRollingBranchFieldMin, "m_fRollingBranchFieldMin");
    transfer.Transfer(m_fRollingBranchLightingAdjust, "m_fRollingBranchLightingAdjust");
    transfer.Transfer(m_fRollingBranchVerticalOffset, "m_fRollingBranchVerticalOffset");
    transfer.Transfer(m_fRollingLeafRippleMin, "m_fRollingLeafRippleMin");
    transfer.Transfer(m_fRollingLeafTumbleMin, "m_fRollingLeafTumbleMin");
    transfer.Transfer(m_fGustFrequency, "m_fGustFrequency");
    transfer.Transfer(m_fGustStrengthMin, "m_fGustStrengthMin");
    transfer.Transfer(m_fGustStrengthMax, "m_fGustStrengthMax");
    transfer.Transfer(m_fGustDurationMin, "m_fGustDurationMin");
    transfer.Transfer(m_fGustDurationMax, "m_fGustDurationMax");
    transfer.Transfer(m_fGustRiseScalar, "m_fGustRiseScalar");
    transfer.Transfer(m_fGustFallScalar, "m_fGustFallScalar");
}

// Carries only the stored part. Blends, phases and the table are run-time state and keep their
// values even across a read.
template<class TransferFunction>
void SpeedTreeWind::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_sParams, "m_sParams");
    transfer.Transfer(m_fBranchWindAnchor[0], "BranchWindAnchor0");
    transfer.Transfer(m_fBranchWindAnchor[1], "BranchWindAnchor1");
    transfer.Transfer(m_fBranchWindAnchor[2], "BranchWindAnchor2");
    transfer.Transfer(m_fMaxBranchLevel1Length, "m_fMaxBranchLevel1Length");
    for (int i = 0; i < kWindOptionCount; ++i)
        transfer.Transfer(m_abOptions[i], kSpeedTreeWindOptionNames[i]);
    // Decided at compile time: a writing transfer contains no repair and leaves the values as they
    // are.
    if constexpr (TransferFunction::IsReading())
        RepairParameters();
}

INSTANTIATE_TEMPLATE_TRANSFER(SpeedTreeWind)

void SpeedTreeWind::RepairParameters()
{
    // SParams is 333 floats back to back (asserted in the header).
    float* values = &m_sParams.m_fStrengthResponse;
    // The walk treats each four bytes as a float, so a new member of SParams must be a float too.
    // An int would satisfy the header's size check once its count was raised, and would then be
    // tested here as a float.
    for (size_t i = 0; i < sizeof(SParams) / sizeof(float); ++i)
        values[i] = FiniteOrZero(values[i]);
    for (float& v : m_fBranchWindAnchor)
        v = FiniteOrZero(v);
    m_fMaxBranchLevel1Length = FiniteOrZero(m_fMaxBranchLevel1Length);
    // A bool read from a damaged byte holds 0 or 1 only.
    for (bool& option : m_abOptions)
    {
        unsigned char byte;
        // Copies the raw byte because loading a bool that holds anything but 0 or 1 is undefined.
        // A byte of 7 becomes true.
        std::memcpy(&byte, &option, 1);
        option = byte != 0;
    }
}

// NaN or infinity becomes time 0, so m_LastTime stays finite and a later time difference cannot be
// NaN.
double SpeedTreeWind::FiniteTime(double time)
{
    return std::isfinite(time) ? time : 0.0;
}

// Leaves this wind's blends, phases and table alone, so it keeps moving without a jump. The new
// parameters show in the table from the next enabled Advance.
void SpeedTreeWind::CopyParameters(const SpeedTreeWind& other)
{
    m_sParams = other.m_sParams;
    std::memcpy(m_fBranchWindAnchor, other.m_fBranchWindAnchor, sizeof(m_fBranchWindAnchor));
    m_fMaxBranchLevel1Length = other.m_fMaxBranchLevel1Length;
    std::memcpy(m_abOptions, other.m_abOptions, sizeof(m_abOptions));
}

// Compares exactly, without a tolerance. That works for the strength because a finished blend has
// a weight of exactly 1 and yields the target itself. Only an enabled Advance moves the current
// values, so the answer does not change through the passing of time alone.
bool SpeedTreeWind::IsChanging() const
{
    return m_CurrentDirection.x != m_TargetDirection.x || m_CurrentDirection.y != m_TargetDirection.y ||
           m_CurrentDirection.z != m_TargetDirection.z || m_CurrentStrength != m_TargetStrength;
}

void SpeedTreeWind::SetDirectionAndStrength(const Vector4f& setting)
{
    const Vector3f d(FiniteOrZero(setting.x), FiniteOrZero(setting.y), FiniteOrZero(setting.z));
    const float s = FiniteOrZero(setting.w);
    // Blends start at the time last reached, not at the next advance. On a new wind that is -1, so
    // a blend of 5 seconds is already over at a first advance to time 10.
    const double t0 = m_LastTime;
    // Compared with the target, not with the current direction, so repeating a request in
    // mid-blend does not restart it.
    if (d.x != m_TargetDirection.x || d.y != m_TargetDirection.y || d.z != m_TargetDirection.z)
    {
        const float response = std::max(m_sParams.m_fDirectionResponse, 0.0f);
        m_TargetDirection = d;
        const float c = Dot(m_CurrentDirection, d);
        const float g = 1.0f - (c + 1.0f) * 0.5f;
        m_DirectionBlendStart = t0;
        // For unit directions g runs from 0 (same) to 1 (opposite), so a turn takes between half
        // and all of the response. With the default 2.5 seconds a quarter turn has c = 0 and g =
        // 0.5 and takes 1.25 + 0.625 = 1.875 seconds.
        m_DirectionBlendEnd = t0 + static_cast<double>(response * g + response * 0.5f * (1.0f - g));
        // Starts from wherever the wind has turned to by now, so a request that interrupts a blend
        // causes no jump.
        m_DirectionAtBlendStart = m_CurrentDirection;
        // For (1, 0, 0) and (0, 0, 1) this is about (0.71, 0, 0.71). Exactly opposite directions
        // average to zero and store (0, 0, 0).
        m_HalfwayDirection = NormalizeOrZero((m_CurrentDirection + d) * 0.5f);
    }
    if (s != m_TargetStrength)
    {
        const float response = std::max(m_sParams.m_fStrengthResponse, 0.0f);
        m_StrengthBlendStart = t0;
        const float e = std::fabs(s - m_CurrentStrength);
        // The same rule, weighted by the size of the change: with a response of 5 seconds a change
        // of 0.2 takes 1 + 2 = 3 seconds and a change of 1 takes all 5.
        m_StrengthBlendEnd = t0 + static_cast<double>(response * e + response * 0.5f * (1.0f - e));
        m_StrengthAtBlendStart = m_CurrentStrength;
        m_TargetStrength = s;
    }
}

// Fills the table with neutral values: direction +x at strength 0, and 1 for the factors that
// Advance takes from the inverse height, the height exponent, the leeward scalars and the frond
// lighting scalar. The phases in m_Phases are kept, so an enabled advance resumes from them.
void SpeedTreeWind::WriteStillTable()
{
    // Read before the loop, which overwrites it; the anchor length is the one value that survives
    // from the previous table.
    const float anchorLength = m_Table.vectors[5].w;
    for (Vector4f& v : m_Table.vectors)
        v = Vector4f();
    m_Table.vectors[0] = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
    m_Table.vectors[1] = Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    m_Table.vectors[5].w = anchorLength;
    m_Table.vectors[8].z = 1.0f;
    m_Table.vectors[11].z = 1.0f;
    m_Table.vectors[14].w = 1.0f;
}

// Pushes the stored anchor along the wind and returns it as a unit direction plus a length. Anchor
// (0, 3, 0), direction (1, 0, 0), no offset and a reach of 4 give (4, 3, 0), so out is (0.8, 0.6,
// 0, 5).
void SpeedTreeWind::ComputeBranchAnchor(const Vector3f& direction, float out[4]) const
{
    const Vector3f v(direction.x, direction.y + m_sParams.m_fAnchorOffset, direction.z);
    const Vector3f n = NormalizeOrZero(v);
    const float reach = m_fMaxBranchLevel1Length * m_sParams.m_fAnchorDistanceScale;
    const Vector3f anchor(m_fBranchWindAnchor[0] + n.x * reach, m_fBranchWindAnchor[1] + n.y * reach,
                          m_fBranchWindAnchor[2] + n.z * reach);
    const float length = Magnitude(anchor);
    // A zero length would divide by zero and an overflowed one has no usable direction; both give
    // four zeros.
    if (length > 0.0f && std::isfinite(length))
    {
        out[0] = anchor.x / length;
        out[1] = anchor.y / length;
        out[2] = anchor.z / length;
        out[3] = length;
    }
    else
        out[0] = out[1] = out[2] = out[3] = 0.0f;
}

// The order matters: direction and strength are blended first because the curve position, phase
// steps and anchor derive from them, and the table is filled last from all of these.
void SpeedTreeWind::Advance(bool enabled, double time)
{
    const double t = FiniteTime(time);
    // -1 marks a wind that has no time yet. Its first step is 0 long, so the phases do not leap by
    // the whole time elapsed so far.
    const double dt = m_LastTime == -1.0 ? 0.0 : t - m_LastTime;
    // Stored even when disabled, so that enabling the wind again does not make up for the pause in
    // one large step.
    m_LastTime = t;
    if (!enabled)
    {
        WriteStillTable();
        return;
    }

    // Direction: a smooth step through the half-way direction, so that an
    // opposite turn never passes through a zero-length mean.
    float h;
    // Equal times, as on a new wind or with a response of 0, would divide 0 by 0 below; they count
    // as a finished blend.
    if (m_DirectionBlendStart == m_DirectionBlendEnd)
        h = 1.0f;
    else
    {
        const double q = (t - m_DirectionBlendStart) / (m_DirectionBlendEnd - m_DirectionBlendStart);
        // Also holds the blend at its start when the time lies before it.
        h = q >= 1.0 ? 1.0f : (q > 0.0 ? static_cast<float>(q) : 0.0f);
    }
    // The mean of a linear ramp and a smooth step: h = 0.25 gives 0.125 + 0.078 = 0.203. The
    // values 0, 0.5 and 1 map to themselves, so the half-way direction is reached at half time.
    const float l = 0.5f * h + 0.5f * h * h * (3.0f - 2.0f * h);
    Vector3f direction;
    if (l < 0.5f)
    {
        const float u = 2.0f * l;
        direction = m_DirectionAtBlendStart * (1.0f - u) + m_HalfwayDirection * u;
    }
    else
    {
        const float u = 2.0f * (l - 0.5f);
        direction = m_HalfwayDirection * (1.0f - u) + m_TargetDirection * u;
    }
    m_CurrentDirection = FiniteOrZero(NormalizeOrZero(direction));

    // Strength. A blend of no length takes its target at once, as the
    // direction blend does.
    float d;
    if (m_StrengthBlendStart == m_StrengthBlendEnd)
        d = 1.0f;
    else
    {
        const double q = (t - m_StrengthBlendStart) / (m_StrengthBlendEnd - m_StrengthBlendStart);
        d = q >= 1.0 ? 1.0f : (q > 0.0 ? static_cast<float>(q) : 0.0f);
    }
    // A plain smooth step, without the linear half used for the direction: d = 0.25 gives 0.0625 *
    // 2.5 = 0.156.
    const float e = d * d * (3.0f - 2.0f * d);
    m_CurrentStrength = FiniteOrZero(m_TargetStrength * e + m_StrengthAtBlendStart * (1.0f - e));

    // Only the curves and the table see the clamped value. m_CurrentStrength keeps the raw one, so
    // a target of 1.5 can still be reached and IsChanging can settle.
    const float strength = m_CurrentStrength < 0.0f ? 0.0f : (m_CurrentStrength > 1.0f ? 1.0f : m_CurrentStrength);
    const CurvePosition at = FindCurvePosition(strength);
    const SParams& p = m_sParams;

    float oscillation[kWindOscillations];
    for (int c = 0; c < kWindOscillations; ++c)
    {
        // The sampled value is a rate that is summed over time: a rate of 5 over 0.02 seconds adds
        // 0.1. A change of strength therefore alters the speed of the motion and not its position,
        // as multiplying the rate by the absolute time would.
        oscillation[c] = SampleCurve(p.m_afOscillation[c], at);
        const float step = static_cast<float>(dt * static_cast<double>(oscillation[c]));
        m_PhaseSteps[c] = FiniteOrZero(step);
        m_Phases[c] = FiniteOrZero(m_Phases[c] + m_PhaseSteps[c]);
    }

    float anchor[4];
    ComputeBranchAnchor(m_CurrentDirection, anchor);

    const SBranchWindLevel& l1 = p.m_sBranch[0];
    const SBranchWindLevel& l2 = p.m_sBranch[1];
    const SWindGroup& g1 = p.m_sLeaf[0];
    const SWindGroup& g2 = p.m_sLeaf[1];
    Vector4f* v = m_Table.vectors;
    v[0] = Vector4f(m_CurrentDirection, strength);
    // The height goes in as a reciprocal, 50 becoming 0.02; a height of 0 is replaced by 1 to
    // avoid an infinity.
    v[1] = Vector4f(m_Phases[0], SampleCurve(p.m_afGlobalDistance, at),
                    p.m_fGlobalHeight == 0.0f ? 1.0f : 1.0f / p.m_fGlobalHeight, p.m_fGlobalHeightExponent);
    // Phase indices are fixed by use: 0 global, 1 and 2 the branch levels, 3 to 5 the first leaf
    // group, 6 to 8 the second, 9 the fronds. The rows of m_afOscillation follow the same
    // numbering.
    v[2] = Vector4f(m_Phases[1], SampleCurve(l1.m_afDistance, at), m_Phases[2], SampleCurve(l2.m_afDistance, at));
    v[3] = Vector4f(l1.m_fTwitch, l1.m_fTwitchFreqScale, l2.m_fTwitch, l2.m_fTwitchFreqScale);
    v[4] = Vector4f(SampleCurve(l1.m_afWhip, at), SampleCurve(l2.m_afWhip, at), 0.0f, 0.0f);
    v[5] = Vector4f(anchor[0], anchor[1], anchor[2], anchor[3]);
    float adherence1 = SampleCurve(l1.m_afDirectionAdherence, at);
    // With the directional option the adherence becomes a share of the branch length: 0.5 with a
    // length of 4 gives 2.
    if (m_abOptions[kBranchDirectional1])
        adherence1 *= m_fMaxBranchLevel1Length;
    float adherence2 = SampleCurve(l2.m_afDirectionAdherence, at);
    if (m_abOptions[kBranchDirectional2])
        adherence2 *= m_fMaxBranchLevel1Length;
    v[6] = Vector4f(SampleCurve(p.m_afGlobalDirectionAdherence, at), adherence1, adherence2, 0.0f);
    v[7] = Vector4f(l1.m_fTurbulence, l2.m_fTurbulence, 0.0f, 0.0f);
    v[8] = Vector4f(m_Phases[3], SampleCurve(g1.m_afRippleDistance, at), g1.m_fLeewardScalar, 0.0f);
    v[9] = Vector4f(m_Phases[4], SampleCurve(g1.m_afTumbleFlip, at), SampleCurve(g1.m_afTumbleTwist, at),
                    SampleCurve(g1.m_afTumbleDirectionAdherence, at));
    // Takes the rate of component 5, the same one that drives the phase in this vector; the second
    // group pairs rate 8 with phase 8.
    v[10] = Vector4f(SampleCurve(g1.m_afTwitchThrow, at), TwitchSharpness(oscillation[5], g1.m_fTwitchSharpness),
                     m_Phases[5], 0.0f);
    v[11] = Vector4f(m_Phases[6], SampleCurve(g2.m_afRippleDistance, at), g2.m_fLeewardScalar, 0.0f);
    v[12] = Vector4f(m_Phases[7], SampleCurve(g2.m_afTumbleFlip, at), SampleCurve(g2.m_afTumbleTwist, at),
                     SampleCurve(g2.m_afTumbleDirectionAdherence, at));
    v[13] = Vector4f(SampleCurve(g2.m_afTwitchThrow, at), TwitchSharpness(oscillation[8], g2.m_fTwitchSharpness),
                     m_Phases[8], 0.0f);
    v[14] = Vector4f(m_Phases[9], SampleCurve(p.m_afFrondRippleDistance, at), p.m_fFrondRippleTile,
                     p.m_fFrondRippleLightingScalar);

    // Finite stored values can still overflow in a product (a huge length
    // times a huge curve value): the shader never sees the infinity.
    for (int i = 0; i < kWindShaderVectors; ++i)
        v[i] = Vector4f(FiniteOrZero(v[i].x), FiniteOrZero(v[i].y), FiniteOrZero(v[i].z), FiniteOrZero(v[i].w));
}

// Lets a caller keep phases of its own that move at this wind's pace. The steps stay until the
// next enabled Advance, so a second call in between adds them again.
void SpeedTreeWind::AddPhaseDeltas(float* phases) const
{
    for (int c = 0; c < kWindOscillations; ++c)
        phases[c] = FiniteOrZero(phases[c] + m_PhaseSteps[c]);
}
