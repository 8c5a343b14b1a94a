// Reading a compressed animation clip of 60 rotation curves x 300 keys with
// the stream reader, their decompression included, against the same reader
// reading the same clip's keys as stored (the clip stored uncompressed: no
// decompression, the same curves made).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "Runtime/Animation/AnimationClasses.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Serialize/MemoryCacher.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/KeepValue.h"
#include "bench/support/ObjectModelEngine.h"

namespace
{
// Builds one clip in code, stores it in a compressed and a plain form, and times the same read
// over each. Stored prepares both forms on first use, and the plain one is made from the
// compressed bytes, so both hold the keys that survive compression. RunReads is shared by the two
// benchmarks, so they differ only in the clip and bytes passed in.
constexpr int kCurves = 60;
constexpr int kKeys = 300;

template<class T>
void Write(T& value, dynamic_array<uint8_t>& out)
{
    MemoryCacheWriter cacher(out);
    StreamWriteTransfer writer;
    writer.SetupWrite(cacher);
    value.VirtualRedirectTransfer(writer);
    writer.CompleteWriting();
}

void Read(AnimationClip& clip, dynamic_array<uint8_t>& bytes)
{
    MemoryCacheReader cacher(bytes);
    StreamReadTransfer reader;
    reader.SetupRead(cacher, 0, bytes.size());
    clip.VirtualRedirectTransfer(reader);
    reader.EndRead();
}

// The order of the constructor matters: the compressed bytes are written first, the second clip is
// read from them, and only then is that clip written out plain.
struct Stored
{
    AnimationClip* clip = nullptr;
    AnimationClip* plain = nullptr;
    dynamic_array<uint8_t> clipBytes;
    dynamic_array<uint8_t> plainBytes;
    Stored()
    {
        RegisterAnimationClasses();
        orvex::bench::StartObjectModelEngine();
        clip = static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->SetName("turns");
        clip->m_Compressed = true;
        for (int c = 0; c < kCurves; ++c)
        {
            QuaternionCurve curve;
            curve.path = "Root/Bone" + std::to_string(c);
            for (int k = 0; k < kKeys; ++k)
            {
                // Neighbouring keys are 0.01 apart and each curve starts 0.1 after the one before,
                // so no two curves are equal: key 299 of curve 59 has a = 2.99 + 5.9 = 8.89. Sine
                // and cosine of one angle keep the quaternion at unit length.
                const float a = 0.01f * float(k) + 0.1f * float(c);
                KeyframeTpl<Quaternionf> key(float(k) / 30.0f, Quaternionf(0.0f, std::sin(a), 0.0f, std::cos(a)));
                key.inSlope = key.outSlope = Quaternionf(0.0f, std::cos(a), 0.0f, -std::sin(a));
                curve.curve.AddKey(key);
            }
            clip->m_RotationCurves.push_back(curve);
        }
        Write(*clip, clipBytes);
        plain = static_cast<AnimationClip*>(Object::Produce(AnimationClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        // The keys the compressed form gives back, stored as keys.
        Read(*plain, clipBytes);
        // Cleared after the read and before the write, since this flag selects the form in which
        // the keys are stored.
        plain->m_Compressed = false;
        Write(*plain, plainBytes);
    }
};

Stored& GetStored()
{
    static Stored* stored = new Stored();
    return *stored;
}

// Every iteration reads into the same clip, so a read has to replace the curves already there.
// Were they appended, two reads would leave 120 and the check after the loop would fail.
void RunReads(benchmark::State& state, AnimationClip& clip, dynamic_array<uint8_t>& bytes)
{
    for (auto _ : state)
    {
        Read(clip, bytes);
        orvex::bench::KeepValue(clip.m_RotationCurves[kCurves - 1].curve.GetKey(kKeys - 1).time);
    }
    if (clip.m_RotationCurves.size() != size_t(kCurves))
        state.SkipWithError("the clip did not read back its curves");
}

void BM_ReadCompressedClip(benchmark::State& state)
{
    // GetStored() is evaluated before RunReads is entered, so building the fixture stays out of
    // the timed loop.
    RunReads(state, *GetStored().clip, GetStored().clipBytes);
}
BENCHMARK(BM_ReadCompressedClip)->Apply(orvex::bench::Measure<300, 3>);

void BM_ReadStoredKeys(benchmark::State& state)
{
    RunReads(state, *GetStored().plain, GetStored().plainBytes);
}
BENCHMARK(BM_ReadStoredKeys)->Apply(orvex::bench::Measure<300, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ReadCompressedClip", "BM_ReadStoredKeys", 3.0);
