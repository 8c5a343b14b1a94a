#pragma once
#include <cstdint>

// Names the runtime identifies by their CRC-32: the standard checksum of zlib
// and PNG (reflected 0x04C11DB7, initial state all ones, result complemented),
// which is not the engine's own CRC32 of Runtime/Utilities.
namespace galvrin
{
// The running register of the checksum of a "/"-joined path: feeds "/"
// unless state is 0xFFFFFFFF (the empty path), then the name's bytes. A
// path's hash is the complement of its state.
uint32_t AppendPathHash(uint32_t state, const char* name);
// The identifier of a name: its CRC-32 (0 for the empty name), the key the
// animator gives names (ComputeAnimationNameHash).
uint32_t GetNameID(const char* name);

enum
{
    kFixedNameCount = 103,
    kGravityWeightName = 43,
    kPositionXName = 92,  // then Y, Z, the quaternion's X to W and the scale's X to Z (101)
};
// The identifier of the fixed name at a position (0 outside the table); the
// first call makes the table, safely when several threads make it at once.
uint32_t GetFixedNameID(int position);
const char* GetFixedName(int position);

// The human body's names by their index within each group; null outside it.
const char* GetFingerName(int finger);          // "Thumb" ... "Little"
const char* GetPhalanxName(int phalanx);        // "Proximal", "Intermediate", "Distal"
const char* GetFingerMotionName(int motion);    // "1 Stretched", "Spread", "2 Stretched", "3 Stretched"
const char* GetBoneName(int bone);              // "Hips" ... "Jaw"
const char* GetMuscleName(int muscle);          // "Spine Front-Back" ... "Right Hand In-Out"

// The curve slots of a human clip (the index array of a clip's muscle
// constant has one entry per slot).
enum
{
    kMotionCurveStart = 0,      // "MotionT.x" ... "MotionQ.w"
    kRootCurveStart = 7,        // "RootT.x" ... "RootQ.w"
    kGoalCurveStart = 14,       // seven per goal: left foot, right foot, left hand, right hand
    kMuscleCurveStart = 42,     // the 52 muscles
    kLeftHandCurveStart = 94,   // "LeftHand.<finger>.<motion>"
    kRightHandCurveStart = 114, // "RightHand.<finger>.<motion>"
    kHumanCurveCount = 134,
};
// Makes the names and identifiers of the curve slots (the animation classes'
// registration calls it; the first look-up would make them too).
void BuildHumanCurveNames();
// The slot whose name has the identifier, or -1.
int32_t FindHumanCurve(uint32_t id);
// The name of a slot ("" outside the slots).
const char* GetHumanCurveName(int slot);
}
