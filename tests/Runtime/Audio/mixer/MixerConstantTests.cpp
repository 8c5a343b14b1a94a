/*
 * Builds a sample mixer constant, sends it through the stored-value transfer and each reader,
 * looks things up in it and damages it one field at a time. The round trip writes the constant to
 * bytes, reads those back into a second constant and compares the two member by member. The damage
 * test feeds altered constants to the check, which has to refuse them and give a reason. A
 * counting allocator runs through the tests: the one that built or read a constant must also be
 * the one passed to its destruction, and its count then shows whether blocks are still out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Audio/mixer/AudioMixerConstant.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MixerConstantBuilder.h"
#include "tests/support/TransferRoundTrip.h"

namespace mixer_tests
{
using namespace audio::mixer;
using orvex::test::MixerConstantBuilder;

// Counts the blocks it hands out and has back.
class CountingAllocator final : public galvrin::memory::Allocator
{
public:
    // Only a non-null result counts, so a refused request does not upset the balance.
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        void* p = m_Inner.Allocate(size, alignment);
        live += p != nullptr ? 1 : 0;
        return p;
    }
    // Null is passed on but not counted, the mirror of Allocate; otherwise freeing an absent array
    // would push the count below the true number.
    void Deallocate(void* p) override
    {
        if (p != nullptr)
            --live;
        m_Inner.Deallocate(p);
    }
    // Blocks handed out and not yet back. A value above 0 after a destruction is a leak, and one
    // below 0 means more was returned than taken.
    int live = 0;

private:
    galvrin::memory::GalvrinAllocator m_Inner{kMemAudio};
};

// The constant as a stored value of its own ("Base"), through the mixer's
// transfer with this allocator.
struct Stored
{
    // Stored has no destructor: whoever fills this pointer must call DestroyMixerConstant with the
    // same allocator as below.
    AudioMixerConstant* constant = nullptr;
    galvrin::memory::Allocator* allocator = nullptr;
    // What the last transfer returned. It starts as true, so it says nothing until Transfer has
    // run; the tests therefore look at the reader's own result as well.
    bool kept = true;
    static const char* GetTypeString() { return "StoredMixer"; }
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 0;
    // Writing and reading both pass through here. Reading replaces the constant pointer, so a
    // Stored to be read into starts with null.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        galvrin::memory::Allocator* before = transfer.GetGalvrinAllocator();
        // The transfer's allocator is swapped for the duration of the call only, so that the
        // blocks made while reading are counted where they will later be given back. The previous
        // one is put back for whatever the transfer handles next.
        transfer.SetGalvrinAllocator(allocator);
        kept = TransferMixerConstant(constant, transfer);
        transfer.SetGalvrinAllocator(before);
    }
};

// Two groups, a send and a duck, three snapshots (two of one name), an
// exposed parameter and a plug-in.
MixerConstantBuilder Sample()
{
    // The numbers in here are relied on by the tests below: 2 groups, 3 effects, 3 snapshots and 6
    // values per snapshot, so the valid value indices are 0 to 5. Changing one of them means going
    // through the block count, the lookups and the damage table again.
    MixerConstantBuilder b;
    b.AddGroup("Master", -1, 0, 1);
    b.AddGroup("Music", 0, 2, 1, true, false, true);
    // A send in group 1 with its wet level at value 3, aimed at effect 1, the duck added next.
    b.AddEffect({kEffectSend, 1, 3, {}, 1});
    // The duck sits in the master group and takes its parameters from values 4 and 5. It is the
    // reason one side-chain buffer is needed.
    b.AddEffect({kEffectDuckVolume, 0, kNoIndex, {4, 5}, kNoIndex, 0, true});
    // Plug-in types count from 1000, so 1001 is the second plug-in name, "Gain Plug".
    b.AddEffect({1001, 1, 3, {5}});
    b.sideChainBuffers = 1;
    // Each pair is a value index and its curve: value 2 moves along curve 1 and value 3 along
    // curve 4. The other snapshots have no transitions, which covers the empty arrays.
    b.AddSnapshot({"Snapshot", {0.0f, 1.0f, -6.0f, -80.0f, 0.5f, 2.0f}, {{2, 1}, {3, 4}}});
    b.AddSnapshot({"Loud", {0.0f, 1.0f, 0.0f, 0.0f, 0.25f, 3.0f}});
    // Same name as the one before and so the same hash; only the first value differs. The lookup
    // test needs this pair.
    b.AddSnapshot({"Loud", {1.0f, 1.0f, 0.0f, 0.0f, 0.25f, 3.0f}});
    b.Expose("MusicVolume", 2);
    b.AddPluginName("Echo Plug");
    b.AddPluginName("Gain Plug");
    return b;
}

// Compares a, the constant written, with b, the one read. Counts are asserted before the loops
// that use them, so a short array is reported and not read past its end. A failed assertion leaves
// only this function; the calling test goes on.
void ExpectSameConstant(const AudioMixerConstant& a, const AudioMixerConstant& b, const char* reader)
{
    ASSERT_EQ(a.groupCount, b.groupCount) << reader;
    for (uint32_t i = 0; i < a.groupCount; ++i)
    {
        EXPECT_EQ(a.groups[i].parentConstantIndex, b.groups[i].parentConstantIndex) << reader;
        EXPECT_EQ(a.groups[i].volumeIndex, b.groups[i].volumeIndex) << reader;
        EXPECT_EQ(a.groups[i].mute, b.groups[i].mute) << reader;
        EXPECT_EQ(a.groups[i].bypassEffects, b.groups[i].bypassEffects) << reader;
        EXPECT_EQ(a.groupGUIDs[i], b.groupGUIDs[i]) << reader;
    }
    ASSERT_EQ(a.effectCount, b.effectCount) << reader;
    for (uint32_t i = 0; i < a.effectCount; ++i)
    {
        EXPECT_EQ(a.effects[i].type, b.effects[i].type) << reader;
        EXPECT_EQ(a.effects[i].sendTargetEffectIndex, b.effects[i].sendTargetEffectIndex) << reader;
        EXPECT_EQ(a.effects[i].prevEffectIndex, b.effects[i].prevEffectIndex) << reader;
        EXPECT_EQ(a.effects[i].bypass, b.effects[i].bypass) << reader;
        ASSERT_EQ(a.effects[i].parameterCount, b.effects[i].parameterCount) << reader;
        for (uint32_t k = 0; k < a.effects[i].parameterCount; ++k)
            EXPECT_EQ(a.effects[i].parameterIndices[k], b.effects[i].parameterIndices[k]) << reader;
        EXPECT_EQ(a.effectGUIDs[i], b.effectGUIDs[i]) << reader;
    }
    EXPECT_EQ(a.numSideChainBuffers, b.numSideChainBuffers) << reader;
    ASSERT_EQ(a.snapshotCount, b.snapshotCount) << reader;
    for (uint32_t i = 0; i < a.snapshotCount; ++i)
    {
        const SnapshotConstant &x = a.snapshots[i], &y = b.snapshots[i];
        EXPECT_EQ(x.nameHash, y.nameHash) << reader;
        ASSERT_EQ(x.valueCount, y.valueCount) << reader;
        // Exact equality, with no tolerance: storing a value must not change it.
        for (uint32_t k = 0; k < x.valueCount; ++k)
            EXPECT_EQ(x.values[k], y.values[k]) << reader;
        ASSERT_EQ(x.transitionCount, y.transitionCount) << reader;
        for (uint32_t k = 0; k < x.transitionCount; ++k)
        {
            EXPECT_EQ(x.transitionTypes[k], y.transitionTypes[k]) << reader;
            EXPECT_EQ(x.transitionIndices[k], y.transitionIndices[k]) << reader;
        }
        // Only the read side is looked at here, since the field does not travel with the bytes.
        EXPECT_EQ(0u, y.transitionType) << "not stored: linear after every load";
        EXPECT_EQ(a.snapshotGUIDs[i], b.snapshotGUIDs[i]) << reader;
    }
    // The name buffers hold several names, each with its own terminator, so a string comparison
    // would stop after the first. The sizes are asserted equal first because memcmp reads n bytes
    // from both.
    auto same = [reader](uint32_t n, const char* x, uint32_t m, const char* y) {
        ASSERT_EQ(n, m) << reader;
        EXPECT_EQ(0, std::memcmp(x, y, n)) << reader;
    };
    same(a.groupNameBufferSize, a.groupNameBuffer.Get(), b.groupNameBufferSize, b.groupNameBuffer.Get());
    same(a.snapshotNameBufferSize, a.snapshotNameBuffer.Get(), b.snapshotNameBufferSize, b.snapshotNameBuffer.Get());
    same(a.pluginEffectNameBufferSize, a.pluginEffectNameBuffer.Get(), b.pluginEffectNameBufferSize,
         b.pluginEffectNameBuffer.Get());
    ASSERT_EQ(a.exposedCount, b.exposedCount) << reader;
    // The sample exposes exactly one parameter, so entry 0 is the whole list.
    EXPECT_EQ(a.exposedParameterNames[0], b.exposedParameterNames[0]) << reader;
    EXPECT_EQ(a.exposedParameterIndices[0], b.exposedParameterIndices[0]) << reader;
}

TEST(MixerConstant, RoundTripsThroughEveryReaderAndGivesBackEveryBlock)
{
    CountingAllocator allocator;
    Stored written{Sample().Build(allocator), &allocator};
    ASSERT_NE(nullptr, written.constant);
    const char* why = nullptr;
    ASSERT_TRUE(CheckMixerConstant(*written.constant, nullptr, &why)) << why;
    // Record, eleven arrays, two effects' parameters (the send has none),
    // three snapshots' values and the first's transition types and indices:
    // 1 + 11 + 2 + 3 + 2 = 19 blocks.
    EXPECT_EQ(1 + 11 + 2 + 3 + 2, allocator.live);
    // The tree is made once from the written value and serves each reader, as well as the
    // shortened read at the end.
    const TypeTree tree = orvex::test::ValueTypeTree(written);
    for (orvex::test::Reader reader : orvex::test::kAllReaders)
    {
        // A fresh allocator for each reader, so a block left over is blamed on the reader that
        // made it.
        CountingAllocator readInto;
        Stored read{nullptr, &readInto};
        ASSERT_TRUE(orvex::test::ReadValueBytes(read, orvex::test::WriteValueBytes(written), tree, reader))
            << orvex::test::ReaderName(reader);
        ASSERT_TRUE(read.kept);
        ASSERT_NE(nullptr, read.constant);
        ExpectSameConstant(*written.constant, *read.constant, orvex::test::ReaderName(reader));
        EXPECT_TRUE(CheckMixerConstant(*read.constant, nullptr));
        DestroyMixerConstant(read.constant, readInto);
        EXPECT_EQ(0, readInto.live) << "every kind of storage goes back";
    }
    DestroyMixerConstant(written.constant, allocator);
    EXPECT_EQ(0, allocator.live);

    // A read that runs out of bytes says so; what it made still goes back.
    CountingAllocator cut;
    Stored partial{nullptr, &cut};
    // Built from the same allocator as the partial read but destroyed before it, so what is live
    // during that read belongs to the partial constant alone.
    Stored full{Sample().Build(cut), &cut};
    dynamic_array<uint8_t> bytes = orvex::test::WriteValueBytes(full);
    DestroyMixerConstant(full.constant, cut);
    orvex::test::LogCapture log;
    // Either sign of failure will do: the reader's result or the transfer's. The read is the left
    // operand and so runs before kept is looked at.
    EXPECT_FALSE(orvex::test::ReadValueBytes(partial, bytes, tree, orvex::test::Reader::Stream, bytes.size() / 2) &&
                 partial.kept);
    // Destroyed although the read failed: blocks made before the bytes ran out have to be
    // reachable from the constant for the count to get back to 0.
    DestroyMixerConstant(partial.constant, cut);
    EXPECT_EQ(0, cut.live);
}

TEST(MixerConstant, LookupsTakeTheFirstOfAHashAndMatchNamesExactly)
{
    CountingAllocator allocator;
    AudioMixerConstant* c = Sample().Build(allocator);
    EXPECT_EQ(0, FindSnapshotIndex(*c, "Snapshot"));
    EXPECT_EQ(1, FindSnapshotIndex(*c, "Loud")) << "the lower of two equal hashes";
    EXPECT_EQ(-1, FindSnapshotIndex(*c, "loud")) << "case matters";
    EXPECT_EQ(-1, FindSnapshotIndex(*c, ""));
    EXPECT_EQ(0, FindExposedParameterIndex(*c, "MusicVolume"));
    EXPECT_EQ(-1, FindExposedParameterIndex(*c, "musicvolume"));
    EXPECT_EQ(1, FindGroupIndexByGUID(*c, MixerConstantBuilder::GroupGUID(1)));
    EXPECT_EQ(-1, FindGroupIndexByGUID(*c, GUID()));
    // The index into the plug-in names is the type less 1000: 1000 gives name 0 and 1001 name 1.
    // With two names, 1002 is the first without one.
    EXPECT_STREQ("Echo Plug", GetPluginEffectName(*c, 1000));
    EXPECT_STREQ("Gain Plug", GetPluginEffectName(*c, 1001));
    EXPECT_EQ(nullptr, GetPluginEffectName(*c, 1002));
    EXPECT_EQ(nullptr, GetPluginEffectName(*c, -1));
    // The number of values in a snapshot, not the number of snapshots.
    EXPECT_EQ(6u, GetValueCount(*c));
    // zlib's CRC-32: "abc" is 0x352441C2.
    EXPECT_EQ(0x352441C2u, MixerNameHash("abc"));
    EXPECT_EQ(0u, MixerNameHash(""));
    DestroyMixerConstant(c, allocator);

    // The empty constant: null arrays, every lookup -1, no runtime from it.
    AudioMixerConstant* empty = CreateEmptyMixerConstant(allocator);
    ASSERT_NE(nullptr, empty);
    EXPECT_TRUE(empty->groups.IsNull() && empty->snapshots.IsNull() && empty->effects.IsNull());
    EXPECT_EQ(-1, FindSnapshotIndex(*empty, "Snapshot"));
    EXPECT_EQ(-1, FindExposedParameterIndex(*empty, "MusicVolume"));
    EXPECT_EQ(-1, FindGroupIndexByGUID(*empty, MixerConstantBuilder::GroupGUID(0)));
    EXPECT_EQ(nullptr, GetPluginEffectName(*empty, 1000));
    // Lookups have to cope with a constant that has no arrays, yet the same constant does not pass
    // the check.
    EXPECT_FALSE(CheckMixerConstant(*empty, nullptr));
    DestroyMixerConstant(empty, allocator);
    EXPECT_EQ(0, allocator.live);
}

// Each case starts from a constant that passes, so a refusal can only come from the one thing
// damaged.
TEST(MixerConstant, TheCheckRefusesWhatTheRuntimeWouldReadAmiss)
{
    struct Case
    {
        const char* what;
        // Changes the constant in place. It must not free or add blocks, because the constant is
        // still destroyed afterwards.
        std::function<void(AudioMixerConstant&)> damage;
    };
    // Most bad indices are the first one past the end: value 6 of 6, effect 3 of 3, group 2 of 2.
    // The shortened name buffers end cleanly after one name: "Master" with its terminator is 7
    // bytes and "Snapshot" is 9, so the terminator is there but names are missing. Type 1005 would
    // need a sixth plug-in name where there are two.
    const Case cases[] = {
        {"a GUID array shorter than its records", [](AudioMixerConstant& c) { c.groupGUIDCount = 1; }},
        {"an effect GUID array longer", [](AudioMixerConstant& c) { c.effectGUIDCount = 4; }},
        {"a group volume past the values", [](AudioMixerConstant& c) { c.groups[1].volumeIndex = 6; }},
        {"a snapshot of fewer values", [](AudioMixerConstant& c) { c.snapshots[2].valueCount = 5; }},
        {"a transition past the values", [](AudioMixerConstant& c) { c.snapshots[0].transitionIndices[1] = 99; }},
        {"the master with a parent", [](AudioMixerConstant& c) { c.groups[0].parentConstantIndex = 1; }},
        {"a group its own parent (a cycle)", [](AudioMixerConstant& c) { c.groups[1].parentConstantIndex = 1; }},
        {"a parent past the groups", [](AudioMixerConstant& c) { c.groups[1].parentConstantIndex = 7; }},
        {"a name buffer without an end", [](AudioMixerConstant& c) { c.groupNameBuffer[c.groupNameBufferSize - 1] = 'x'; }},
        {"fewer group names than groups", [](AudioMixerConstant& c) { c.groupNameBufferSize = 7; }},
        {"a snapshot without a name", [](AudioMixerConstant& c) { c.snapshotNameBufferSize = 9; }},
        {"a plug-in type without a name", [](AudioMixerConstant& c) { c.effects[2].type = 1005; }},
        {"an effect of a missing group", [](AudioMixerConstant& c) { c.effects[0].groupConstantIndex = 2; }},
        {"a send to a missing effect", [](AudioMixerConstant& c) { c.effects[0].sendTargetEffectIndex = 3; }},
        {"a parameter past the values", [](AudioMixerConstant& c) { c.effects[1].parameterIndices[1] = 6; }},
        {"a wet level past the values", [](AudioMixerConstant& c) { c.effects[2].wetMixLevelIndex = 6; }},
        {"an effect of type 0", [](AudioMixerConstant& c) { c.effects[0].type = 0; }},
        {"too few side-chain buffers", [](AudioMixerConstant& c) { c.numSideChainBuffers = 0; }},
        {"an exposed value past the values", [](AudioMixerConstant& c) { c.exposedParameterIndices[0] = 6; }},
        {"no snapshot", [](AudioMixerConstant& c) { c.snapshotCount = 0; c.snapshotGUIDCount = 0; c.snapshots.Reset(); }},
    };
    CountingAllocator allocator;
    for (const Case& c : cases)
    {
        AudioMixerConstant* constant = Sample().Build(allocator);
        ASSERT_TRUE(CheckMixerConstant(*constant, nullptr)) << "before: " << c.what;
        // Kept because the last case clears this pointer, and the snapshots' own blocks can be
        // reached only through it.
        SnapshotConstant* snapshots = constant->snapshots.Get();
        c.damage(*constant);
        // Starts as null, so a non-null value afterwards proves that the check gave a reason for
        // its refusal.
        const char* why = nullptr;
        EXPECT_FALSE(CheckMixerConstant(*constant, nullptr, &why)) << c.what;
        EXPECT_NE(nullptr, why) << c.what;
        // Undo what would keep the destruction from finding its blocks.
        constant->snapshots.Set(snapshots);
        constant->snapshotCount = 3;
        constant->effects[1].parameterIndices[1] = 5;
        DestroyMixerConstant(constant, allocator);
    }
    // One allocator serves all the cases, so a leak shows up here without saying which case caused
    // it.
    EXPECT_EQ(0, allocator.live);
    // A plug-in that takes a side-chain input needs a buffer of its own too.
    AudioMixerConstant* constant = Sample().Build(allocator);
    // The callback is asked by plug-in name how many side-chain inputs it takes. Effect 2 is the
    // "Gain Plug", so with the duck the sample needs 1 + 1 = 2 buffers and has 1: refused. Raising
    // the number to 2 below makes the same constant pass.
    EXPECT_FALSE(CheckMixerConstant(*constant, [](const char* name) { return std::strcmp(name, "Gain Plug") == 0 ? 1 : 0; }));
    constant->numSideChainBuffers = 2;
    EXPECT_TRUE(CheckMixerConstant(*constant, [](const char* name) { return std::strcmp(name, "Gain Plug") == 0 ? 1 : 0; }));
    DestroyMixerConstant(constant, allocator);
}
}
