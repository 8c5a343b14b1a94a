// Writes the seeds of the mixer fuzzer into a folder (run once; the seeds are
// kept in fuzz/corpus/audio_mixer_read): a mixer whose constant has groups,
// a send into a duck, an embedded fader, a kit filter with a wet level, a
// plug-in, snapshots with transitions and an exposed value, for each reader;
// a group and a snapshot.
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Audio/AudioModule.h"
#include "Runtime/Audio/mixer/AudioMixer.h"
#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Logging/LogAssert.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/MixerBytes.h"
#include "tests/support/MixerConstantBuilder.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// Puts the selector byte in front of the bytes, so a seed is one byte longer than the object it
// holds. The file is closed before written is looked at, so a short write still releases it, and a
// failure that shows only when the buffer is flushed at close also gives false.
bool Write(const std::string& path, uint8_t selector, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> seed = {selector};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
    return std::fclose(file) == 0 && written;
}

std::vector<uint8_t> BytesFor(Object& object, const dynamic_array<uint8_t>& native, orvex::test::Reader reader)
{
    // Works on a copy because main passes the same native bytes for all three readers; swapping
    // them in place would spoil the converting seed, which is made after the swapped one. Only the
    // Swapped reader changes the bytes.
    dynamic_array<uint8_t> bytes = native;
    if (reader == orvex::test::Reader::Swapped)
        orvex::test::SwapBytesAlongTypeTree(orvex::test::ObjectTypeTree(object), bytes.data(), bytes.size());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterAudioClasses();
    orvex::bench::StartObjectModelEngine();
    using orvex::test::MixerConstantBuilder;
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Voice", 0, 2, 1);
    b.AddGroup("Music", 0, 3, 1, false, true);
    // The last 1 is the index of the duck, the second effect added, so the order of these calls
    // matters.
    b.AddEffect({audio::mixer::kEffectSend, 1, 4, {}, 1});
    b.AddEffect({audio::mixer::kEffectDuckVolume, 2, audio::mixer::kNoIndex, {5, 6, 7, 8, 9, 10, 11}});
    b.AddEffect({audio::mixer::kEffectEmbeddedFader, 1});
    b.AddEffect({3, 2, 12, {13, 14}, audio::mixer::kNoIndex, 1});
    b.AddEffect({1000, 0});
    b.AddPluginName("Some Plug");
    b.sideChainBuffers = 1;
    // Fifteen values, one for each index from 0 to 14 that the groups and effects above refer to.
    // Index 3, given to Music, is -6 here and -40 in quiet. A group or effect with a new index
    // needs a value here too.
    const std::vector<float> normal = {0, 1, -3, -6, 0, -30, 4, 0, 0.3f, 0, 0, 1, -2, 800, 1};
    std::vector<float> quiet = normal;
    quiet[3] = -40;
    quiet[12] = -80;
    b.AddSnapshot({"Normal", normal});
    // Values 3 and 12 differ between the snapshots; 13 has a transition though it is 800 in both.
    b.AddSnapshot({"Quiet", quiet, {{3, 1}, {12, 4}, {13, 5}}});
    b.Expose("MusicVolume", 3);

    AudioMixer* mixer = Make<AudioMixer>();
    mixer->SetName("Seed Mixer");
    AudioMixerGroup* group = Make<AudioMixerGroup>();
    group->SetName("Voice");
    group->m_AudioMixer = mixer;
    group->m_GroupID = MixerConstantBuilder::GroupGUID(1);
    mixer->m_MasterGroup = group;
    AudioMixerSnapshot* snapshot = Make<AudioMixerSnapshot>();
    snapshot->SetName("Quiet");
    snapshot->m_AudioMixer = mixer;
    mixer->m_Snapshots.push_back(PPtr<AudioMixerSnapshot>(snapshot));
    mixer->m_StartSnapshot = snapshot;
    galvrin::memory::GalvrinAllocator allocator(kMemAudio);
    audio::mixer::AudioMixerConstant* constant = b.Build(allocator);
    const dynamic_array<uint8_t> native = orvex::test::MixerBytesWithConstant(*mixer, *constant);
    // The constant goes back to the allocator that built it. The native bytes are already written,
    // so the seeds below don't need it.
    audio::mixer::DestroyMixerConstant(constant, allocator);

    const std::string folder = argv[1];
    const char* kReaders[] = {"stream", "swapped", "converting"};
    bool ok = true;
    // The reader's index sits above the selector's two low bits, giving 0, 4 and 8 for the mixer;
    // the group and snapshot below put 1 and 2 in those bits. Write stands before "&& ok", so one
    // failure doesn't keep the later seeds from being written.
    for (int r = 0; r < 3; ++r)
        ok = Write(folder + "/mixer_" + kReaders[r], static_cast<uint8_t>(r << 2),
                   BytesFor(*mixer, native, orvex::test::kAllReaders[r])) &&
             ok;
    ok = Write(folder + "/group_stream", 1, BytesFor(*group, orvex::test::WriteObjectBytes(*group),
                                                      orvex::test::Reader::Stream)) &&
         ok;
    // The selector is 2 | 0x10, which is 18.
    ok = Write(folder + "/snapshot_runtime_copy", 2 | 0x10,
               BytesFor(*snapshot, orvex::test::WriteObjectBytes(*snapshot), orvex::test::Reader::Stream)) &&
         ok;
    DestroySingleObject(snapshot);
    DestroySingleObject(group);
    DestroySingleObject(mixer);
    orvex::bench::StopObjectModelEngine();
    // Gives 1 if a seed failed to be written; a wrong argument count has already returned 2.
    return ok ? 0 : 1;
}
