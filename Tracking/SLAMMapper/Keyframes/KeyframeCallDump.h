#pragma once
// The keyframe creator's call dumps, "KeyframeCreatorCall_%03lu.bin": one
// file per first keyframe (kind 0) or keyframe from a candidate (kind 1),
// written before the call does anything else, so that the calls can be fed
// to a fresh mapper again. Little-endian, no header beyond the kind word:
//
//   int32 kind
//   image list: int32 N levels of the frame's pyramid, then per level int32
//     width, height, buffer width, buffer height and the buffer's bytes
//     (buffer width x buffer height, one byte a pixel)
//   kind 0: the pose argument, 12 floats (world to camera, as passed in)
//   kind 1: the candidate's measurements (int32 count, 32-byte records),
//     its remaining positions and handles (count, 8-byte records each), its
//     new points (count, 112-byte records, padding zero) and candidate
//     positions (count, 8-byte records), int32 level word, the pose (12
//     floats), the converged depth statistic (uint64 count, float mean),
//     a second statistic the candidate does not carry (0, 0), a tracked
//     point list the creator is not given (count 0), the map handle
//     (uint32: id, then generation) and the wait flag (one byte).
//
// A write that falls short ends the file there; the call goes on either
// way. The reader takes nothing on trust: every count and size is checked
// against the bytes left before anything is allocated.
#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class KeyframeCandidate;
struct SLAMFrameInput;

// "KeyframeCreatorCall_000.bin" for 0; four and more digits past 999.
std::string KeyframeCallDumpName(uint64_t number);

// Kind 0 without a candidate, kind 1 with one. False when the file could
// not be opened or a write fell short.
bool WriteKeyframeCallDump(const std::string& path, const SLAMFrameInput& frame, const float pose[12],
                           const KeyframeCandidate* candidate, MapHandle map, bool wait);

// One call read back: its frame's levels, the pose, for kind 1 the
// candidate (its camera the default one: the creator uses its own), the
// map and the wait flag.
struct KeyframeCall
{
    int32_t kind = -1;
    std::vector<ImageBuffer> levels;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SmartPtr<KeyframeCandidate> candidate;
    MapHandle map = 0;
    bool wait = false;

    // The frame the call was made with: level 0 as its image (the pyramid
    // is built from it again); false without levels.
    bool frame(SLAMFrameInput& out) const;
};

// A pyramid has at most this many levels; a level's side at most this.
constexpr int32_t kKeyframeCallMaxLevels = 8;
constexpr int32_t kKeyframeCallMaxSide = 1 << 14;

// False for a kind other than 0 and 1, a count or size beyond the bytes
// left or the caps, or bytes left over.
bool ReadKeyframeCallDump(const uint8_t* data, uint64_t size, KeyframeCall& call);
}
