#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/FMOD/fmod.h"
#include "Platform/FMOD/fmod_headless.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtAllocations.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Audio/mixer/AudioMixerEffects.h"
#include "Runtime/Audio/mixer/AudioMixerRuntime.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/MixerConstantBuilder.h"
#include "tests/support/TestImage.h"

namespace
{
using namespace FMOD;

constexpr int kVoices = 32;
constexpr unsigned int kBlock = 1024;
constexpr float kPitch = 1.07f;

std::vector<float> StereoSine(size_t frames, double frequency)
{
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i)
    {
        samples[2 * i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / 44100.0));
        samples[2 * i + 1] = samples[2 * i];
    }
    return samples;
}

// The engine's shape of the graph: two groups below the master, a
// pass-through unit under the master's head counting the clock. Filtered:
// each voice plays through a group of its own (a source's wet group) with a
// low-pass unit, and every voice feeds the global reverb of a zone around
// the listener.
struct MixRig
{
    System* system = nullptr;
    std::vector<uint8_t> bank;
    uint64_t counted = 0;

    explicit MixRig(int voices, bool threeD, bool filtered = false)
    {
        Headless::DeviceConfig device;
        device.manual = true;
        Headless::SetDeviceConfig(device);
        System_Create(&system);
        system->setDSPBufferSize(kBlock, 4);
        system->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCM16, 0, 8, 1);
        system->setSoftwareChannels(64);
        system->init(256, 0, nullptr);
        ChannelGroup *master = nullptr, *outer = nullptr, *inner = nullptr;
        system->getMasterChannelGroup(&master);
        system->createChannelGroup("FX_IgnoreVol", &outer);
        system->createChannelGroup("FX_UseVol", &inner);
        master->addGroup(outer);
        outer->addGroup(inner);
        FMOD_DSP_DESCRIPTION pass{};
        std::snprintf(pass.name, sizeof pass.name, "MasterDSP");
        pass.userdata = &counted;
        pass.read = [](FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int channels, int) -> FMOD_RESULT {
            void* user = nullptr;
            state->instance->getUserData(&user);
            *static_cast<uint64_t*>(user) += length;
            std::copy(in, in + length * static_cast<unsigned int>(channels), out);
            return FMOD_OK;
        };
        DSP* dsp = nullptr;
        system->createDSP(&pass, &dsp);
        master->addDSP(dsp, nullptr);
        if (filtered)
        {
            // A reverb zone of the generic environment around the listener.
            Reverb* zone = nullptr;
            system->createReverb(&zone);
            const FMOD_REVERB_PROPERTIES generic = {0,      0,      1.0f,  -1000, -100,  0,     1.49f,
                                                    0.83f,  1.0f,   -2602, 0.007f, 200,  0.011f, 0.25f,
                                                    0.0f,   5000.0f, 250.0f, 100.0f, 100.0f, 0x3f};
            zone->setProperties(&generic);
            const FMOD_VECTOR at{0.0f, 0.0f, 0.0f};
            zone->set3DAttributes(&at, 10.0f, 15.0f);
            system->update();
        }
        std::vector<data::BankEntry> entries;
        for (int v = 0; v < voices; ++v)
        {
            data::BankEntry e;
            e.format = 5;
            e.channels = 2;
            e.rate = 44100;
            e.samples = StereoSine(88200, 220.0 + 10.0 * v);
            entries.push_back(e);
        }
        bank = data::EncodeBank(entries);
        FMOD_CREATESOUNDEXINFO info{};
        info.cbsize = sizeof info;
        info.length = static_cast<unsigned int>(bank.size());
        Sound* sound = nullptr;
        system->createSound(reinterpret_cast<const char*>(bank.data()),
                            FMOD_OPENMEMORY | FMOD_LOOP_NORMAL | (threeD ? FMOD_3D : FMOD_2D), &info, &sound);
        for (int v = 0; v < voices; ++v)
        {
            Sound* sub = nullptr;
            sound->getSubSound(v, &sub);
            Channel* channel = nullptr;
            system->playSound(FMOD_CHANNEL_FREE, sub, false, &channel);
            ChannelGroup* group = inner;
            if (filtered)
            {
                system->createChannelGroup("ASrcWetGroup", &group);
                inner->addGroup(group);
                DSP* lowPass = nullptr;
                system->createDSPByType(FMOD_DSP_TYPE_LOWPASS, &lowPass);
                lowPass->setParameter(0, 2000.0f + 100.0f * v);
                group->addDSP(lowPass, nullptr);
            }
            channel->setChannelGroup(group);
            channel->setFrequency(44100.0f * kPitch);
            if (threeD)
            {
                const FMOD_VECTOR position{static_cast<float>(v % 8), 0.0f, static_cast<float>(v / 8) + 1.0f};
                const FMOD_VECTOR velocity{0.5f, 0.0f, 0.0f};
                channel->set3DAttributes(&position, &velocity);
                channel->set3DMinMaxDistance(1.0f, 50.0f);
            }
        }
    }
    ~MixRig()
    {
        system->release();
        Headless::SetDeviceConfig(Headless::DeviceConfig());
    }
};

// One block mixed per iteration.
void MixBlockPerIteration(benchmark::State& state, MixRig& rig)
{
    std::vector<float> out;
    out.reserve(kBlock * 2);
    for (auto _ : state)
    {
        out.clear();
        Headless::MixBlocks(rig.system, 1, &out);
        benchmark::DoNotOptimize(out.data());
    }
    if (rig.counted == 0)
        state.SkipWithError("the master unit mixed nothing");
}

void BM_KitMix32Voices(benchmark::State& state)
{
    MixRig rig(kVoices, false);
    MixBlockPerIteration(state, rig);
}
BENCHMARK(BM_KitMix32Voices);

// The same voices, each through its own low-pass, in a reverb zone;
// counted in frames, so that the target reads as 20 x real time at 48 kHz.
void BM_KitMix32FilteredVoicesInReverbZone(benchmark::State& state)
{
    MixRig rig(kVoices, false, true);
    MixBlockPerIteration(state, rig);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_KitMix32FilteredVoicesInReverbZone);

// The same work done plainly: linear resampling of 32 stereo buffers at the
// same pitch, summed into one block.
void BM_PlainResampleSum(benchmark::State& state)
{
    std::vector<std::vector<float>> voices;
    for (int v = 0; v < kVoices; ++v)
        voices.push_back(StereoSine(88200, 220.0 + 10.0 * v));
    std::vector<double> positions(kVoices, 0.0);
    std::vector<float> out(kBlock * 2);
    const double step = 44100.0 * kPitch / 48000.0;
    for (auto _ : state)
    {
        std::fill(out.begin(), out.end(), 0.0f);
        for (int v = 0; v < kVoices; ++v)
        {
            const std::vector<float>& in = voices[static_cast<size_t>(v)];
            const size_t frames = in.size() / 2;
            double p = positions[static_cast<size_t>(v)];
            for (unsigned int i = 0; i < kBlock; ++i)
            {
                const size_t a = static_cast<size_t>(p);
                const size_t b = a + 1 < frames ? a + 1 : 0;
                const float f = static_cast<float>(p - static_cast<double>(a));
                out[2 * i] += in[2 * a] + (in[2 * b] - in[2 * a]) * f;
                out[2 * i + 1] += in[2 * a + 1] + (in[2 * b + 1] - in[2 * a + 1]) * f;
                p += step;
                if (p >= static_cast<double>(frames))
                    p -= static_cast<double>(frames);
            }
            positions[static_cast<size_t>(v)] = p;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainResampleSum);

// The main thread's kit update with 64 playing 3D channels; counted in
// channels so that the target reads as channels per second (64 in 50 us).
void BM_KitUpdate64Channels3D(benchmark::State& state)
{
    MixRig rig(64, true);
    for (auto _ : state)
        rig.system->update();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_KitUpdate64Channels3D);

// A custom rolloff of eight keys, asked as the kit asks it (distances
// walking outward each call), against evaluating the same curve directly.
constexpr int kRolloffKeys = 8;
constexpr float kRolloffMaxDistance = 40.0f;

AnimationCurve MakeRolloffCurve()
{
    AnimationCurve curve{kMemAudio};
    for (int k = 0; k < kRolloffKeys; ++k)
    {
        const float t = static_cast<float>(k) / (kRolloffKeys - 1);
        curve.AddKey(Keyframe(t, 1.0f / (1.0f + 4.0f * t)));
    }
    return curve;
}

// The player with its managed runtime, once per program, and its audio
// manager on the kit's manual output (the mix advances only when asked).
AudioManager& Audio()
{
    static AudioManager* audio = [] {
        static orvex::bench::ScriptedPlayer player("AudioBench.dll");
        Headless::DeviceConfig device;
        device.manual = true;
        Headless::SetDeviceConfig(device);
        auto* made = static_cast<AudioManager*>(Object::Produce(AudioManager::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kAudioManager, made);
        made->OnAfterLoad(0);
        return made;
    }();
    return *audio;
}

AudioSource& RolloffSource()
{
    static AudioSource* source = [] {
        Audio();
        auto* made =
            static_cast<AudioSource*>(Object::Produce(AudioSource::kClassID, 0, kMemBaseObject, kCreateDefault));
        made->m_RolloffMode = 2;
        made->SetMaxDistance(kRolloffMaxDistance);
        made->m_RolloffCustomCurve = MakeRolloffCurve();
        return made;
    }();
    return *source;
}

void BM_SourceCustomRolloff(benchmark::State& state)
{
    const AudioSource& source = RolloffSource();
    float distance = 0.0f, sum = 0.0f;
    for (auto _ : state)
    {
        sum += source.GetRolloffVolume(distance);
        distance = distance < kRolloffMaxDistance ? distance + 0.01f : 0.0f;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SourceCustomRolloff);

void BM_BareCurveEvaluate(benchmark::State& state)
{
    RolloffSource();  // the same start-up, so both run on one engine
    const AnimationCurve curve = MakeRolloffCurve();
    float distance = 0.0f, sum = 0.0f;
    for (auto _ : state)
    {
        sum += curve.Evaluate(distance / kRolloffMaxDistance);
        distance = distance < kRolloffMaxDistance ? distance + 0.01f : 0.0f;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BareCurveEvaluate);

// ---- a frame of 100 playing 3D sources

constexpr int kFrameSources = 100;

struct SourceScene
{
    std::vector<GameObject*> speakers;
    GameObject* listener = nullptr;
    AudioClip* clip = nullptr;

    SourceScene()
    {
        Audio();
        const std::string bank = "/tmp/orvex-audio-bench-" + std::to_string(getpid()) + ".bank";
        data::BankEntry tone;
        tone.format = 5;
        tone.rate = 48000;
        tone.samples = StereoSine(24000, 330.0);
        tone.samples.resize(24000);
        const std::vector<uint8_t> bytes = data::EncodeBank({tone});
        if (FILE* f = std::fopen(bank.c_str(), "wb"))
        {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        clip = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        clip->m_Resource = StreamedResource{bank, 0, 0};
        clip->ReloadSound();
        std::remove(bank.c_str());
        listener = CreateGameObjectWithComponents("Listener", "Transform", "AudioListener", nullptr);
        for (int i = 0; i < kFrameSources; ++i)
        {
            GameObject& speaker = *CreateGameObjectWithComponents("Speaker", "Transform", "AudioSource", nullptr);
            speaker.GetTransformComponent()->SetPosition(
                Vector3f(static_cast<float>(i % 10) * 2.0f, 0.0f, static_cast<float>(i / 10) * 2.0f + 1.0f));
            AudioSource& source = *speaker.QueryComponent<AudioSource>();
            source.SetAudioClip(clip);
            source.SetLoop(true);
            source.Play();
            speakers.push_back(&speaker);
        }
    }
};

// The audio manager's frame: the listener's and every source's 3D update,
// then the kit's update; the listener and the sources move a little each
// frame. Counted in sources: 100 in 200 us is 500,000 a second.
void BM_Frame100Sources3D(benchmark::State& state)
{
    static SourceScene scene;
    AudioManager& audio = Audio();
    int playing = 0;
    for (GameObject* speaker : scene.speakers)
        playing += speaker->QueryComponent<AudioSource>()->IsPlaying() ? 1 : 0;
    if (playing != kFrameSources)
        state.SkipWithError("not every source plays");
    float step = 0.0f;
    for (auto _ : state)
    {
        step += 0.01f;
        scene.listener->GetTransformComponent()->SetPosition(Vector3f(std::sin(step), 0.0f, 0.0f));
        for (size_t i = 0; i < scene.speakers.size(); i += 7)
            scene.speakers[i]->GetTransformComponent()->SetPosition(
                Vector3f(static_cast<float>(i % 10) * 2.0f + step, 0.0f, static_cast<float>(i / 10) * 2.0f + 1.0f));
        audio.Update();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSources);
}
BENCHMARK(BM_Frame100Sources3D);

// ---- a script-fed clip's read

// The script's reader: writes every sample it is lent.
void FillSamples(mrt::ArrayOf<float>* data)
{
    float* samples = reinterpret_cast<float*>(mrt::ArrayData(data));
    for (uint32_t i = 0; i < mrt::ArrayLength(data); ++i)
        samples[i] = 0.001f * static_cast<float>(i);
}
struct SamplesScript : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
const mrt::MethodDef kSamplesScriptMethods[] = {mrt::StaticMethod<&FillSamples>("FillSamples")};
const mrt::ClassDef SamplesScript::kClassDef = {.nameSpace = "Bench",
                                                .name = "SamplesScript",
                                                .parent = &mrt::kObjectClass,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(mrt::Object),
                                                .methods = kSamplesScriptMethods,
                                                .methodCount = MRT_COUNT(kSamplesScriptMethods)};

// The kit's read of 4096 floats goes to the script through the pool's own
// array: no managed object is made (a skipped run has no figure and fails
// its target).
void BM_ScriptFedRead4096(benchmark::State& state)
{
    Audio();
    static AudioClip* clip = [] {
        auto* made = static_cast<AudioClip*>(Object::Produce(AudioClip::kClassID, 0, kMemBaseObject, kCreateDefault));
        auto* managed = static_cast<OrvexEngine::AudioClip*>(GetScriptingWrapper(made));
        if (managed != nullptr)
            managed->m_PCMReaderCallback = static_cast<OrvexEngine::AudioClip::PCMReaderCallback*>(mrt::DelegateNew(
                &OrvexEngine::AudioClip::PCMReaderCallback::kClassDef,
                mrt::ClassFindMethod(&SamplesScript::kClassDef, "FillSamples", 1, 2), nullptr));
        made->InitWithScriptCallbacks(1, 48000, 48000, true);
        return made;
    }();
    SoundHandleInstance* instance = clip->GetSoundHandle().GetInstance();
    if (instance == nullptr)
    {
        state.SkipWithError("the script-fed clip has no sound");
        return;
    }
    std::vector<float> out(4096);
    const uint64_t before = mrt::GetThreadAllocationCount();
    for (auto _ : state)
    {
        AudioClip::ScriptPCMReadCallback(instance->GetSound(), out.data(), 4096 * 4);
        benchmark::DoNotOptimize(out.data());
    }
    if (mrt::GetThreadAllocationCount() != before)
        state.SkipWithError("the read made managed objects");
    else if (out[4095] != 0.001f * 4095)
        state.SkipWithError("the script's samples did not arrive");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096 * 4);
}
BENCHMARK(BM_ScriptFedRead4096);

// ---- a script filter's block

ScriptingObjectPtr Nothing(const ScriptingArguments&, ScriptingObjectPtr, void*)
{
    asm volatile("");
    return nullptr;
}

// A block of 1024 stereo frames through a script whose "OnAudioFilterRead"
// does nothing: the pool's own array is lent, no managed object is made (a
// skipped run has no figure and fails its target). Counted in blocks.
void BM_ScriptFilterBlock1024(benchmark::State& state)
{
    Audio();
    static MonoBehaviour* script = [] {
        ScriptingClassPtr klass = orvex::test::AddTestClass("AudioBench.dll", "Bench", "EmptyFilter",
                                                            GetEngineScriptingClass("MonoBehaviour", 1));
        orvex::test::AddTestMethodOfShape(klass, "OnAudioFilterRead",
                                          {{mrt::ArrayClassOf(&mrt::kSingleClass), 0}, {&mrt::kInt32Class, 0}},
                                          {&mrt::kVoidClass, 0}, &Nothing);
        GameObject& speaker = *CreateGameObjectWithComponents("Filtered", "Transform", nullptr);
        return static_cast<MonoBehaviour*>(AddComponent(speaker, MonoBehaviour::kClassID, klass));
    }();
    FMOD::DSP* dsp = script != nullptr ? script->GetAudioFilterDSP() : nullptr;
    if (dsp == nullptr)
    {
        state.SkipWithError("the script has no filter unit");
        return;
    }
    FMOD_DSP_STATE unit{dsp, nullptr, 0};
    std::vector<float> in(2048, 0.25f), out(2048, 0.0f);
    const uint64_t before = mrt::GetThreadAllocationCount();
    for (auto _ : state)
    {
        AudioCustomFilter::ReadCallback(&unit, in.data(), out.data(), 1024, 2, 2);
        benchmark::DoNotOptimize(out.data());
    }
    if (mrt::GetThreadAllocationCount() != before)
        state.SkipWithError("the block made managed objects");
    else if (out[2047] != 0.25f)
        state.SkipWithError("the block did not pass the script");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ScriptFilterBlock1024);

// ---- the mixer's built-in effects, as the kit's mixer thread runs them

// A fader ramping (its target moves every block) over 1024 stereo frames.
void BM_MixerFaderRamp1024(benchmark::State& state)
{
    audio::mixer::FaderState fader;
    fader.flags = audio::mixer::kFaderGainEnabled;
    AudioEffectState host{};
    host.effectData = &fader;
    std::vector<float> in(2048, 0.5f), out(2048, 0.0f);
    const AudioEffectDefinition& d = audio::mixer::GetVUFaderDefinition();
    float target = 0.25f;
    for (auto _ : state)
    {
        target = target < 0.75f ? target + 0.01f : 0.25f;
        fader.targetGain.store(target, std::memory_order_relaxed);
        d.process(&host, in.data(), out.data(), 1024, 2, 2);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MixerFaderRamp1024);

// Its baseline: the same samples times one gain.
void BM_PlainGain1024(benchmark::State& state)
{
    std::vector<float> in(2048, 0.5f), out(2048, 0.0f);
    float gain = 0.25f;
    for (auto _ : state)
    {
        gain = gain < 0.75f ? gain + 0.01f : 0.25f;
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = in[i] * gain;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainGain1024);

// "Duck Volume" over 1024 stereo frames with a side chain; counted in
// frames, so that the target reads as 100 x real time at 48 kHz.
void BM_MixerDuckVolume1024(benchmark::State& state)
{
    const AudioEffectDefinition& d = audio::mixer::GetDuckVolumeDefinition();
    AudioEffectState host{};
    host.sampleRate = 48000;
    d.create(&host);
    const float settings[] = {-10, 2, 0.1f, 0.3f, 0, 10, 1};
    for (int i = 0; i < 7; ++i)
        d.setFloatParameter(&host, i, settings[i]);
    std::vector<float> side = StereoSine(1024, 110.0), in = StereoSine(1024, 440.0), out(2048, 0.0f);
    host.sideChainBuffer = side.data();
    for (auto _ : state)
    {
        d.process(&host, in.data(), out.data(), 1024, 2, 2);
        benchmark::DoNotOptimize(out.data());
    }
    d.release(&host);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_MixerDuckVolume1024);

// ---- a mixer's frame update

// 32 groups with two effects each (a low-pass with its cutoff, a plain unit
// with a wet level), 600 values, two snapshots.
struct MixerScene
{
    galvrin::memory::GalvrinAllocator allocator{kMemAudio};
    audio::mixer::AudioMixerConstant* constant = nullptr;
    audio::mixer::AudioMixerRuntime* runtime = nullptr;

    MixerScene()
    {
        Audio();
        orvex::test::MixerConstantBuilder b;
        for (uint32_t g = 0; g < 32; ++g)
        {
            b.AddGroup("Group" + std::to_string(g), g == 0 ? -1 : static_cast<int>(g / 4), g, 599);
            b.AddEffect({3, g, audio::mixer::kNoIndex, {32 + g}});
            b.AddEffect({-1, g, 64 + g});
        }
        std::vector<float> quiet(600, -20.0f), loud(600, 0.0f);
        for (uint32_t v = 32; v < 64; ++v)
        {
            quiet[v] = 800.0f;
            loud[v] = 8000.0f;
        }
        quiet[599] = loud[599] = 1.0f;
        b.AddSnapshot({"Quiet", quiet});
        b.AddSnapshot({"Loud", loud});
        constant = b.Build(allocator);
        runtime = audio::mixer::CreateAudioMixerRuntime(*constant, Audio().GetFMODSystem(), allocator, 0, false);
    }
    ~MixerScene()
    {
        audio::mixer::DestroyAudioMixerRuntime(runtime, *constant, Audio().GetFMODSystem(), allocator);
        audio::mixer::DestroyMixerConstant(constant, allocator);
    }
};

void BM_MixerUpdateAtRest(benchmark::State& state)
{
    MixerScene scene;
    for (auto _ : state)
        audio::mixer::UpdateAudioMixerRuntime(*scene.constant, *scene.runtime, Audio().GetFMODSystem(), 0.016f, 0.0f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MixerUpdateAtRest);

// Every value moves every frame: a transition that never ends.
void BM_MixerUpdateInTransition(benchmark::State& state)
{
    MixerScene scene;
    int target = 1;
    for (auto _ : state)
    {
        if (scene.runtime->transitionProgress >= 1.0f)
        {
            audio::mixer::TransitionToSnapshotIndex(*scene.runtime, target, 1000.0f);
            target = 1 - target;
        }
        audio::mixer::UpdateAudioMixerRuntime(*scene.constant, *scene.runtime, Audio().GetFMODSystem(), 0.016f, 0.0f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_MixerUpdateInTransition);
}

ORVEX_BENCH_TARGET_WITHIN("BM_KitMix32Voices", "BM_PlainResampleSum", 2.0);
// 20 x real time at 48 kHz: 960,000 frames a second on one core.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_KitMix32FilteredVoicesInReverbZone", 9.6e5);
// 64 channels within 50 us: 1.28 million channels per second.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_KitUpdate64Channels3D", 1.28e6);
ORVEX_BENCH_TARGET_WITHIN("BM_SourceCustomRolloff", "BM_BareCurveEvaluate", 1.5);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_Frame100Sources3D", 5e5);
// Any figure at all: the read ran without making a managed object.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ScriptFedRead4096", 1.0);
// Within 50 us a block: 20,000 blocks a second.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_ScriptFilterBlock1024", 2e4);
ORVEX_BENCH_TARGET_WITHIN("BM_MixerFaderRamp1024", "BM_PlainGain1024", 1.5);
// 100 x real time at 48 kHz: 4.8 million frames a second.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_MixerDuckVolume1024", 4.8e6);
// Updates a second: within 5 us at rest, 20 us in a transition.
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_MixerUpdateAtRest", 2e5);
ORVEX_BENCH_TARGET_BYTES_PER_SECOND("BM_MixerUpdateInTransition", 5e4);
