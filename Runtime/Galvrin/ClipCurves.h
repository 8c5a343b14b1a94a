#pragma once
#include <cstdint>

// A clip's curves at a time: streamed cubic pieces through the animator's
// key cache (forward playback is incremental, an earlier time restarts the
// walk), dense samples interpolated between frames, constants as stored.
// Allocates nothing; reads nothing outside the clip's arrays.
namespace galvrin
{
struct Clip;
struct ClipMemory;

// Every curve in curve order into values: the streamed, the dense, then the
// memory's constant count of constants.
void EvaluateClip(const Clip& clip, float time, ClipMemory& memory, float* values);
// One curve by index (streamed, then dense, then constant); 0 for an index
// past the clip's curves.
float EvaluateClipCurve(const Clip& clip, float time, ClipMemory& memory, uint32_t index);
}
