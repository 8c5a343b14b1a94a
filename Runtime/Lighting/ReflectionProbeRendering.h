#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"

class Camera;
class GameObject;
class ReflectionProbe;
class RenderTexture;
class Texture;

// The device work of a realtime reflection-probe refresh: the hidden probe
// camera, the scratch cube pairs, the probe's own texture, the face renders,
// the glossy mip chain (blurred level by level, then re-sampled along a
// roughness curve) and the final copy. The manager (ReflectionProbes) calls
// it through its task kinds. Main thread, inside the render step.

// One pooled pair of scratch textures of one layout (its key): A takes the
// face renders and at the end the finished chain, B is A's ping-pong
// partner for the mip steps.
struct ProbeScratchPair
{
    uint64_t key[2] = {0, 0};
    bool free = true;
    PPtr<RenderTexture> a;
    PPtr<RenderTexture> b;
};

// SpookyHash of what decides the layout of a probe's textures: device value
// (0 here), type, resolution, HDR, colour space, and whether the probe is
// LDR in linear space.
void ComputeProbeScratchKey(const ReflectionProbe& probe, uint64_t key[2]);

// The probe's texture layout, made at once (hide flags 61, named after its
// game object): face size m_Resolution limited to the device's largest cube
// map, HDR or default format, no depth, cube for cube probes and 2D for
// cards, sRGB for LDR probes in linear space, mip maps above shader level
// 20 without automatic generation. Null without a device that makes it.
RenderTexture* CreateProbeTexture(const ReflectionProbe& probe);

// The disabled "Reflection Probes Camera" (hide flags 61) made on first use
// into cache; it never joins the camera registry.
Camera* GetProbeCamera(PPtr<GameObject>& cache);

// Renders the masked faces of a cube probe (or a card probe's orthographic
// view) into target with the probe's planes, clear, background, mask and
// shadow distance (the quality level's is put back, whatever happens).
void RenderProbeFaces(Camera& camera, RenderTexture& target, const ReflectionProbe& probe, int faceMask,
                      bool useOcclusionCulling);

// The mip steps over a pair: blur levels firstLevel..lastLevel of A from the
// level above, alternating between A and B; with finish (once the 1 by 1
// level is blurred) the chain gathered in B and every level of A re-sampled
// from it; without it the odd levels copied back into A. Nothing without mip
// maps, on a 2D texture, or without the blur and copy shaders.
void ConvolveProbeMips(RenderTexture& a, RenderTexture& b, int faceMask, int firstLevel, int lastLevel, bool finish);

// The chain level A's level `level` of lastLevel (face size faceSize) is
// re-sampled from by the finish: 7 for the 1 by 1 level, else
// (k - 1) + (v - 2^k) / 2^k for v = (level / lastLevel)^1.5 * 2 * faceSize
// and k the largest of 8, 7, .. 0 with 2^k <= v; kept inside the chain.
float ProbeResampleLevel(int level, int lastLevel, int faceSize);

// Every level of destination, all six faces, set to texA's and texB's mixed
// by value (clamped to [0, 1]: 1 gives texA). Nothing without the blend
// shader or on a 2D destination.
void BlendCubemaps(Texture* texA, Texture* texB, RenderTexture& destination, float value);

// The device half of a finished refresh: the probe's texture made when it
// has none (into realtime) and the pair's A copied into it, every level.
void FinishProbeRefresh(const ReflectionProbe& probe, ProbeScratchPair& pair, PPtr<RenderTexture>& realtime);

// Above zero while a cube probe's faces render (the procedural sky then
// shows no sun).
int GetReflectionProbeRenderDepth();
