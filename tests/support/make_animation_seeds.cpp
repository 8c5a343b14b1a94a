// Writes the seeds of the animation blob fuzz harnesses from the fixtures:
// make-animation-seeds <corpus folder> (fuzz/corpus). Each seed is the
// harness's mode byte (the reader and the stored version), then the bytes.
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "tests/support/AnimationFixtures.h"

namespace
{
using orvex::test::StoredBlob;

bool WriteSeed(const std::string& folder, const std::string& name, uint8_t mode, const StoredBlob& stored, bool swap)
{
    dynamic_array<uint8_t> bytes = stored.bytes;
    if (swap && !orvex::test::SwapBytesAlongTypeTree(stored.tree, bytes.data(), bytes.size()))
        return false;
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// The reader modes every harness shares: native, swapped, converting.
template<class Holder>
bool WriteReaderSeeds(const std::string& folder, const std::string& name, Holder& holder)
{
    const StoredBlob stored = orvex::test::StoreBlobHolder(holder);
    return WriteSeed(folder, name + "_stream", 0, stored, false) && WriteSeed(folder, name + "_swapped", 1, stored, true) &&
           WriteSeed(folder, name + "_converting", 2, stored, false);
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make-animation-seeds <corpus folder>\n");
        return 2;
    }
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    RunInitCallbacks();
    const std::string corpus = argv[1];
    const std::string clips = corpus + "/muscle_constant";
    const std::string avatars = corpus + "/avatar_constant";
    mkdir(clips.c_str(), 0755);
    mkdir(avatars.c_str(), 0755);
    bool ok = true;

    orvex::test::MuscleClipHolder clip;
    orvex::test::BuildMuscleClip(clip, {2, 3, 3, 4, 2, true});
    ok = ok && WriteReaderSeeds(clips, "all_kinds", clip);
    const StoredBlob kinds = orvex::test::StoreBlobHolder(clip);
    // The first version's converting read, and the same-layout road.
    ok = ok && WriteSeed(clips, "all_kinds_version1", 5, kinds, false) &&
         WriteSeed(clips, "all_kinds_same_layout", 8, kinds, false);
    orvex::test::MuscleClipHolder dense;
    orvex::test::BuildMuscleClip(dense, {0, 0, 6, 10, 0, true});
    ok = ok && WriteReaderSeeds(clips, "dense", dense);
    orvex::test::MuscleClipHolder empty;
    ok = ok && WriteReaderSeeds(clips, "default", empty);

    orvex::test::AvatarHolder humanoid;
    orvex::test::BuildHumanoidAvatar(humanoid);
    ok = ok && WriteReaderSeeds(avatars, "humanoid", humanoid);
    const StoredBlob human = orvex::test::StoreBlobHolder(humanoid);
    ok = ok && WriteSeed(avatars, "humanoid_version1", 5, human, false) &&
         WriteSeed(avatars, "humanoid_version2", 8, human, false) &&
         WriteSeed(avatars, "humanoid_same_layout", 11, human, false);
    orvex::test::AvatarHolder chain;
    orvex::test::BuildChainAvatar(chain, 8);
    ok = ok && WriteReaderSeeds(avatars, "chain", chain);
    const StoredBlob chained = orvex::test::StoreBlobHolder(chain);
    ok = ok && WriteSeed(avatars, "chain_version1", 5, chained, false);
    if (!ok)
        std::fprintf(stderr, "make-animation-seeds: a seed could not be written\n");
    return ok ? 0 : 1;
}
