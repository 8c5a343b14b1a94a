/*
 * Turns fixed strings into 32-bit identifiers and back, and hashes node paths one name at a time.
 * The constant name arrays feed two tables that are built on first use and only read afterwards:
 * one holds identifiers by fixed position, the other composes the human curve names slot by slot
 * and sorts their identifiers for binary search. Both take identifiers from GetNameID, so a
 * look-up matches only ids made by the same hash. The path hash stands apart: its caller carries a
 * running register from one call to the next.
 */
#include "Runtime/Galvrin/NameIDs.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Animation/AnimationNameHash.h"
#include "Runtime/Galvrin/Human.h"

namespace galvrin
{
namespace
{
// Position is the contract: the header's constants index this array, so a name inserted in the
// middle shifts those after it. "GravityWeight" must stay at 43 and "PositionX" at 92.
const char* const kFixedNames[kFixedNameCount] = {
    "T", "Q", "S", "A", "B", "C", "D", "E", "X", "Y", "Z", "W", "Result", "Min", "Max", "Value", "MinMin",
    "MinMax", "MaxMin", "MaxMax", "In", "Out", "RangeA", "RangeB", "RangeC", "RangeD", "RangeE", "WeightA",
    "WeightB", "WeightC", "WeightD", "WeightE", "OutA", "OutB", "OutC", "OutD", "OutE", "Num", "Den", "Rem",
    "DampTime", "DeltaTime", "PreviousValue", "GravityWeight", "SrcRefX", "DstRefX", "SrcPivotX", "DstPivotX",
    "RefWeight", "PivotWeight", "XI", "XO", "Condition", "StateTime", "StateSpeed", "StateExitTime",
    "DoTransition", "NextStateStartTime", "TransitionDuration", "TransitionOffset", "TransitionStartTime",
    "StateMachineWeight", "TransitionTime", "BlendWeight", "StateWeight", "StabilizeFeet", "RootX",
    "LeftFoot.WeightT", "LeftFoot.WeightR", "RightFoot.WeightT", "RightFoot.WeightR", "ComputeSource", "LookAt",
    "LeftFootX", "RightFootX", "LeftFootSpeedT", "LeftFootSpeedQ", "RightFootSpeedT", "RightFootSpeedQ",
    "LeftFootStableT", "LeftFootStableQ", "RightFootStableT", "RightFootStableQ", "RootSpeedT", "RootSpeedQ",
    "RootStableT", "RootStableQ", "LeftFootProjX", "RightFootProjX", "PlantFeet", "LeftFootSafeX",
    "RightFootSafeX", "PositionX", "PositionY", "PositionZ", "QuaternionX", "QuaternionY", "QuaternionZ",
    "QuaternionW", "ScaleX", "ScaleY", "ScaleZ", "DynamicCurve"};

const char* const kFingerNames[kFingerCount] = {"Thumb", "Index", "Middle", "Ring", "Little"};
const char* const kPhalanxNames[kPhalanxCount] = {"Proximal", "Intermediate", "Distal"};
const char* const kFingerMotionNames[kFingerMotionCount] = {"1 Stretched", "Spread", "2 Stretched", "3 Stretched"};
const char* const kBoneNames[kHumanBoneCount] = {
    "Hips", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg", "LeftFoot", "RightFoot", "Spine",
    "Chest", "Neck", "Head", "LeftShoulder", "RightShoulder", "LeftUpperArm", "RightUpperArm", "LeftLowerArm",
    "RightLowerArm", "LeftHand", "RightHand", "LeftToes", "RightToes", "LeftEye", "RightEye", "Jaw"};
// The order fixes the curve slots: muscle i gets slot 42 + i, so "Spine Front-Back" is slot 42 and
// "Right Hand In-Out" slot 93.
const char* const kMuscleNames[kHumanMuscleCount] = {
    "Spine Front-Back", "Spine Left-Right", "Spine Twist Left-Right", "Chest Front-Back", "Chest Left-Right",
    "Chest Twist Left-Right", "Neck Nod Down-Up", "Neck Tilt Left-Right", "Neck Turn Left-Right",
    "Head Nod Down-Up", "Head Tilt Left-Right", "Head Turn Left-Right", "Left Eye Down-Up", "Left Eye In-Out",
    "Right Eye Down-Up", "Right Eye In-Out", "Jaw Close", "Jaw Left-Right", "Left Upper Leg Front-Back",
    "Left Upper Leg In-Out", "Left Upper Leg Twist In-Out", "Left Lower Leg Stretch", "Left Lower Leg Twist In-Out",
    "Left Foot Up-Down", "Left Foot Twist In-Out", "Left Toes Up-Down", "Right Upper Leg Front-Back",
    "Right Upper Leg In-Out", "Right Upper Leg Twist In-Out", "Right Lower Leg Stretch",
    "Right Lower Leg Twist In-Out", "Right Foot Up-Down", "Right Foot Twist In-Out", "Right Toes Up-Down",
    "Left Shoulder Down-Up", "Left Shoulder Front-Back", "Left Arm Down-Up", "Left Arm Front-Back",
    "Left Arm Twist In-Out", "Left Forearm Stretch", "Left Forearm Twist In-Out", "Left Hand Down-Up",
    "Left Hand In-Out", "Right Shoulder Down-Up", "Right Shoulder Front-Back", "Right Arm Down-Up",
    "Right Arm Front-Back", "Right Arm Twist In-Out", "Right Forearm Stretch", "Right Forearm Twist In-Out",
    "Right Hand Down-Up", "Right Hand In-Out"};

// N is deduced from the array, so the bound follows the table passed in; an index outside it gives
// null.
template<size_t N>
const char* NameAt(const char* const (&names)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}

struct FixedNameTable
{
    uint32_t ids[kFixedNameCount];
    FixedNameTable()
    {
        for (int i = 0; i < kFixedNameCount; ++i)
            ids[i] = GetNameID(kFixedNames[i]);
    }
};

const FixedNameTable& FixedNames()
{
    // A function-local static is constructed once, and other threads reaching it meanwhile wait
    // until it is complete.
    static const FixedNameTable table;
    return table;
}

// Slots of 128 characters; a composition longer than 127 is cut.
constexpr size_t kCurveNameSize = 128;

struct HumanCurveTable
{
    // Indexed by slot and left in slot order; only the pairs below are sorted.
    char names[kHumanCurveCount][kCurveNameSize];
    struct Pair
    {
        int32_t index;
        uint32_t id;
    };
    // Sorted by id, which the binary search in FindHumanCurve relies on; index carries the slot
    // through the sort.
    Pair pairs[kHumanCurveCount];

    HumanCurveTable()
    {
        // Slots are handed out in the order of the compose calls, so the loops below must follow
        // the header's slot layout: 7 + 7 + 28 + 52 + 20 + 20 = 134.
        int slot = 0;
        auto compose = [&](const char* a, const char* b, const char* c, const char* d, const char* e) {
            char* out = names[slot++];
            out[0] = '\0';
            // Null parts are skipped. The strncat limit is the room left after the text so far,
            // less one byte for the terminator.
            for (const char* part : {a, b, c, d, e})
                if (part != nullptr)
                    std::strncat(out, part, kCurveNameSize - 1 - std::strlen(out));
        };
        const char* const axes[7] = {"T.x", "T.y", "T.z", "Q.x", "Q.y", "Q.z", "Q.w"};
        for (const char* axis : axes)
            compose("Motion", axis, nullptr, nullptr, nullptr);
        for (const char* axis : axes)
            compose("Root", axis, nullptr, nullptr, nullptr);
        // The goals follow this list, not the order of the bone table: slot 14 + 7 * 1 + 3 = 24 is
        // "RightFootQ.x".
        for (int bone : {kLeftFoot, kRightFoot, kLeftHand, kRightHand})
            for (const char* axis : axes)
                compose(kBoneNames[bone], axis, nullptr, nullptr, nullptr);
        for (const char* muscle : kMuscleNames)
            compose(muscle, nullptr, nullptr, nullptr, nullptr);
        // Within a hand the motion runs fastest: "LeftHand.Middle.Spread" is slot 94 + 2 * 4 + 1 =
        // 103.
        for (const char* side : {"LeftHand.", "RightHand."})
            for (const char* finger : kFingerNames)
                for (const char* motion : kFingerMotionNames)
                    compose(side, finger, ".", motion, nullptr);
        for (int i = 0; i < kHumanCurveCount; ++i)
            pairs[i] = Pair{i, GetNameID(names[i])};
        // Stability keeps equal ids in slot order, so a search finds the lowest slot among them.
        std::stable_sort(pairs, pairs + kHumanCurveCount, [](const Pair& a, const Pair& b) { return a.id < b.id; });
    }
};

const HumanCurveTable& HumanCurves()
{
    static const HumanCurveTable table;
    return table;
}
}

namespace
{
// The reflected CRC-32 of IEEE 802.3 (zlib's), eight bytes a step: table k
// advances a byte k positions before the end of the step. Node names are
// short, and zlib's setup per call costs more than hashing them.
struct PathHashTables
{
    uint32_t t[8][256];
    PathHashTables()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            // Runs one byte through the register bit by bit. For i = 128, seven shifts bring the
            // set bit down to 1 and the eighth step yields the polynomial itself.
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // Table k is table k - 1 pushed through one more zero byte, so the tables must be filled
        // in ascending k.
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = t[0][t[k - 1][i] & 0xFFu] ^ (t[k - 1][i] >> 8);
    }
};

const PathHashTables& PathHashTable()
{
    // Built once; safe when several threads ask first.
    static const PathHashTables tables;
    return tables;
}

uint32_t Load32(const uint8_t* p)
{
    // Copying the bytes allows an address of any alignment.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}

// Start with 0xFFFFFFFF and pass each result into the next call: "Hips" and then "Spine" gives the
// register of "Hips/Spine". A null or empty name after a non-empty path adds just the slash.
uint32_t AppendPathHash(uint32_t state, const char* name)
{
    const PathHashTables& tables = PathHashTable();
    const auto& t = tables.t;
    uint32_t s = state;
    if (s != 0xFFFFFFFFu)
        s = t[0][(s ^ '/') & 0xFFu] ^ (s >> 8);
    if (name == nullptr)
        return s;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(name);
    size_t length = std::strlen(name);
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the eight-byte step reads little-endian words");
    while (length >= 8)
    {
        // The register is folded into the first four bytes only. The first byte has seven after it
        // in the step and so uses table 7, while the last uses table 0.
        const uint32_t lo = s ^ Load32(p);
        const uint32_t hi = Load32(p + 4);
        s = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    // Takes the remaining zero to seven bytes singly; a 13-byte name makes one wide step and five
    // of these.
    while (length-- > 0)
        s = t[0][(s ^ *p++) & 0xFFu] ^ (s >> 8);
    // Returned without the final complement, so that another name can be appended.
    return s;
}

uint32_t GetNameID(const char* name)
{
    return name != nullptr ? ComputeAnimationNameHash(name, std::strlen(name)) : 0;
}

// The range is tested first, so a position outside the table returns 0 without building it.
uint32_t GetFixedNameID(int position)
{
    return position >= 0 && position < kFixedNameCount ? FixedNames().ids[position] : 0;
}

const char* GetFixedName(int position)
{
    return NameAt(kFixedNames, position);
}

const char* GetFingerName(int finger)
{
    return NameAt(kFingerNames, finger);
}

const char* GetPhalanxName(int phalanx)
{
    return NameAt(kPhalanxNames, phalanx);
}

const char* GetFingerMotionName(int motion)
{
    return NameAt(kFingerMotionNames, motion);
}

const char* GetBoneName(int bone)
{
    return NameAt(kBoneNames, bone);
}

const char* GetMuscleName(int muscle)
{
    return NameAt(kMuscleNames, muscle);
}

// Runs the table's constructor for its effect, moving that cost to the caller's chosen moment;
// later calls do nothing more.
void BuildHumanCurveNames()
{
    HumanCurves();
}

int32_t FindHumanCurve(uint32_t id)
{
    const HumanCurveTable& table = HumanCurves();
    const auto* end = table.pairs + kHumanCurveCount;
    const auto* found = std::lower_bound(table.pairs, end, id,
                                         [](const HumanCurveTable::Pair& pair, uint32_t value) { return pair.id < value; });
    // lower_bound stops at the first id not below the one sought, which may be a larger id or the
    // end, so equality is checked before the slot is returned.
    return found != end && found->id == id ? found->index : -1;
}

// The pointer leads into the static table, so the caller must not free it.
const char* GetHumanCurveName(int slot)
{
    return slot >= 0 && slot < kHumanCurveCount ? HumanCurves().names[slot] : "";
}
}
