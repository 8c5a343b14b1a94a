// Procedural materials: references, inputs, animation, clones, transfers and
// reloads.
#include "Runtime/Image/PixelImage.h"
#include "tests/Runtime/Substance/SubstanceFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace
{
using MaterialTest = SubstanceTest;

// Builds an input without a package. Every input gets identifier 50, so the tests tell them apart
// by name; a test that links has to set a real identifier itself, as the "$time" input does
// further down.
SubstanceInput Input(const char* name, int internalType, int type = 1)
{
    SubstanceInput input;
    input.name = name;
    input.internalType = internalType;
    input.type = type;
    input.internalIdentifier = 50;
    return input;
}

// Goes through the references a material cannot do without: its textures and, unless it keeps
// baked data, its package.
TEST_F(MaterialTest, MissingReferencesBreakTheMaterial)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* none = MakeMaterial(archive, {.outputs = {}});
    EXPECT_TRUE(none->HasFlag(ProceduralMaterial::kFlagBroken));
    // A broken material is not queued, so the queue stays empty and no link is tried.
    system->QueueForGeneration(none);
    EXPECT_EQ(0u, system->GetLinkQueueSize());

    ProceduralMaterial* noPackage = MakeMaterial(nullptr, {});
    EXPECT_TRUE(noPackage->HasFlag(ProceduralMaterial::kFlagBroken));
    ProceduralMaterial* baked = MakeMaterial(nullptr, {.behavior = ProceduralMaterial::kBakeAndDiscard});
    EXPECT_FALSE(baked->HasFlag(ProceduralMaterial::kFlagBroken)) << "behaviour 3 keeps its stored data";
    EXPECT_TRUE(baked->GetPackageReference().IsNull());

    // The second of three textures missing: cleared, broken, the third unresolved.
    ProceduralMaterial* gap = MakeMaterial(archive, {.outputs = {100, 101, 100}, .load = false});
    // The ID is noted before the second texture is deleted, to compare it with the reference
    // afterwards.
    const InstanceID third = gap->GetTextureReferences()[2].GetInstanceID();
    DestroySingleObject(gap->GetTextureReferences()[1].Dereference());
    // Resolving stops at the first gap. The missing reference is cleared, while the third keeps
    // its ID but gets no pointer, so code that walks GetTextures() must expect null entries.
    gap->AwakeDependencies();
    EXPECT_TRUE(gap->HasFlag(ProceduralMaterial::kFlagBroken));
    EXPECT_TRUE(gap->GetTextureReferences()[1].IsNull());
    EXPECT_EQ(third, gap->GetTextureReferences()[2].GetInstanceID());
    EXPECT_EQ(nullptr, gap->GetTextures()[2]);
}

// A material and its textures point at each other; whichever goes first lets
// go of the other (ASan: the texture's clean-up used the freed material).
TEST_F(MaterialTest, AMaterialAndItsTexturesMayBeDeletedInEitherOrder)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* first = MakeMaterial(archive, {.outputs = {100, 101}});
    // A copy of the list, because the material that holds the original is deleted two steps later.
    const std::vector<ProceduralTexture*> textures = first->GetTextures();
    ASSERT_EQ(2u, textures.size());
    ASSERT_EQ(first, textures[0]->GetMaterial());
    DestroySingleObject(first);
    for (ProceduralTexture* t : textures)
    {
        // The back pointer must be null before the texture itself is deleted, since its clean-up
        // would otherwise follow it to the deleted material.
        EXPECT_EQ(nullptr, t->GetMaterial());
        DestroySingleObject(t);
    }

    // A clone holds its source's textures until it generates: a texture
    // deleted first leaves no pointer to it in either list.
    ProceduralMaterial* source = MakeMaterial(archive, {.outputs = {100, 101}, .load = false});
    // Resolves the references first, so that the clone starts with real pointers to the textures
    // it shares.
    source->AwakeDependencies();
    ProceduralMaterial* clone = source->Clone();
    ASSERT_NE(nullptr, clone);
    // Clone() does not go through the fixture's helpers, so the ID is added to the fixture's list
    // by hand.
    objects.push_back(clone->GetInstanceID());
    ProceduralTexture* shared = source->GetTextures()[0];
    ASSERT_EQ(shared, clone->GetTextures()[0]);
    DestroySingleObject(shared);
    // One texture was in two lists, and its deletion has to clear the entry in both, not just in
    // that of its owner.
    EXPECT_EQ(nullptr, source->GetTextures()[0]);
    EXPECT_EQ(nullptr, clone->GetTextures()[0]);
    // Sharing does not change the owner: the texture the clone uses still names the source as its
    // material.
    EXPECT_EQ(source, clone->GetTextures()[1]->GetMaterial());
    DestroySingleObject(source);
    EXPECT_EQ(nullptr, clone->GetTextures()[1]->GetMaterial()) << "still the clone's, no longer its source's";
}

// ApplyInputValue writes the corrected value back into its argument as well as into the input, so
// both are compared. Which correction applies depends on the clamp flag, the internal type and the
// list of allowed values.
TEST_F(MaterialTest, InputValuesAreClampedRoundedAndChecked)
{
    ProceduralMaterial* m = MakeMaterial(nullptr, {.load = false});
    SubstanceInput clampedInt = Input("ci", 4);
    clampedInt.flags |= SubstanceInput::kClamp;
    clampedInt.minimum = 0;
    clampedInt.maximum = 10;
    SubstanceInput clampedFloat = Input("cf", 0);
    clampedFloat.flags |= SubstanceInput::kClamp;
    clampedFloat.minimum = 0;
    clampedFloat.maximum = 1;
    // No clamp flag, so the value is cut toward zero instead of rounded: -1.6 becomes -1. 3e10
    // does not fit into 32 bits and stops at the largest integer.
    SubstanceInput plainInt = Input("pi", 4);
    SubstanceInput enumeration = Input("e", 4, 7);
    // 5.9 is accepted because its integer part 5 is in the list, and it is stored unchanged. 3 is
    // not in the list and becomes 2, which is both the first and the nearest entry.
    enumeration.enumValues = {{2, "two"}, {5, "five"}};
    m->GetInputs() = {clampedInt, clampedFloat, plainInt, enumeration};
    struct Case
    {
        const char* name;
        // For "ci", -0.7 rounds to -1 and is then raised to the minimum 0, 12.2 is lowered to 10,
        // and 2.5 rounds up to 3.
        float in, out;
    } cases[] = {
        {"ci", 2.5f, 3.0f},  {"ci", -0.7f, 0.0f}, {"ci", 12.2f, 10.0f}, {"cf", 1.5f, 1.0f},
        {"cf", -0.25f, 0.0f}, {"pi", -1.6f, -1.0f}, {"pi", 3e10f, 2147483647.0f}, {"e", 5.9f, 5.9f},
        {"e", 3.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.in);
        SubstanceValue v;
        v.scalar[0] = c.in;
        m->ApplyInputValue(c.name, v);
        EXPECT_FLOAT_EQ(c.out, v.scalar[0]);
        EXPECT_FLOAT_EQ(c.out, m->FindInput(c.name)->value.scalar[0]);
    }
    SubstanceValue v;
    m->ApplyInputValue("missing", v);  // nothing to change
}

// The change mark decides what is pushed to the kit again, and the material's flag decides whether
// cached files still fit. The three inputs differ in how a change is detected.
TEST_F(MaterialTest, ChangeMarksAndTheCacheMark)
{
    ProceduralMaterial* m = MakeMaterial(nullptr, {.behavior = ProceduralMaterial::kCache, .load = false});
    SubstanceInput scalar = Input("s", 0);
    SubstanceInput texture = Input("t", 5, 8);
    // It has the same internal type as "t" but not the texture type 8, so applying a value leaves
    // it unmarked.
    SubstanceInput image = Input("i", 5);
    m->GetInputs() = {scalar, texture, image};
    SubstanceValue v;
    v.scalar[0] = 0.5f;
    m->ApplyInputValue("s", v);
    EXPECT_NE(0u, m->FindInput("s")->flags & SubstanceInput::kChanged);
    EXPECT_TRUE(m->HasFlag(ProceduralMaterial::kFlagInputsChanged)) << "behaviour 4: the cache is stale";
    // The mark is removed by hand; otherwise the second call would find it set and the check would
    // say nothing.
    m->FindInput("s")->flags &= ~SubstanceInput::kChanged;
    m->ApplyInputValue("s", v);
    EXPECT_EQ(0u, m->FindInput("s")->flags & SubstanceInput::kChanged) << "the same value twice";
    // The same value is applied twice with the mark cleared before each call. Textures are not
    // compared with the old value, so both calls must set it.
    for (int i = 0; i < 2; ++i)
    {
        m->FindInput("t")->flags &= ~SubstanceInput::kChanged;
        m->ApplyInputValue("t", v);
        EXPECT_NE(0u, m->FindInput("t")->flags & SubstanceInput::kChanged) << "a texture marks every time";
    }
    m->ApplyInputValue("i", v);
    EXPECT_EQ(0u, m->FindInput("i")->flags & SubstanceInput::kChanged) << "no components, not a texture";
}

// Values that were built into the link cannot be changed on a finished handle, so changing one
// means a new link, while "$time" changes too often for that.
TEST_F(MaterialTest, ALinkConstantRelinksAtOnceAndTimeNever)
{
    SubstanceArchive* archive = MakeBasicArchive(1);
    std::vector<SubstanceInput> inputs = BasicInputs(1);
    inputs.push_back(Input("$time", 0));
    // The graph has no input of its own for "$time", and identifier 50 would break the link as an
    // unknown input.
    inputs.back().internalIdentifier = 3;  // shares "tint"'s place in the graph
    ProceduralMaterial* m = MakeMaterial(archive, {.flags = ProceduralMaterial::kFlagConstSize, .inputs = inputs});
    system->WaitForAll();
    SubstanceHandle* first = m->GetSubstanceHandle();
    ASSERT_NE(nullptr, first);
    // The index 0xFFFFFFFF marks an input that the handle does not have. Nothing can be pushed to
    // it until a relink gives it a real index.
    EXPECT_EQ(0xFFFFFFFFu, m->FindInput("$outputsize")->internalIndex) << "a constant of the link";
    // Counted before "$time" is applied, so the first check shows no new link and the second
    // exactly one.
    const int links = SubstanceKitGetStats().links;
    SubstanceValue v;
    v.scalar[0] = 3.0f;
    m->ApplyInputValue("$time", v);
    EXPECT_EQ(links, SubstanceKitGetStats().links);
    v.scalar[0] = 7.0f;
    // No wait follows: the flag is gone, the link is counted and the new handle is there as soon
    // as the call returns. Handles fetched before such a call must not be used afterwards.
    m->ApplyInputValue("$randomseed", v);
    EXPECT_FALSE(m->HasFlag(ProceduralMaterial::kFlagConstSize));
    EXPECT_EQ(links + 1, SubstanceKitGetStats().links);
    EXPECT_NE(nullptr, m->GetSubstanceHandle());
    EXPECT_NE(0xFFFFFFFFu, m->FindInput("$outputsize")->internalIndex) << "now an input of the handle";
}

// The stored time tells whether an update took place: it moves with an update and stays put when
// the call comes too early.
TEST_F(MaterialTest, AnimationFollowsItsRate)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    std::vector<SubstanceInput> inputs = BasicInputs(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.inputs = inputs});
    m->UpdateAnimation(1.0f);
    m->UpdateAnimation(0.01f);  // earlier: always updates
    ASSERT_FLOAT_EQ(0.01f, m->GetLastAnimationTime());
    struct Step
    {
        float time;
        // From 0.01, the times 0.03 and 0.05 are 0.02 and 0.04 seconds later and too early, while
        // 0.06 is 0.05 later and updates. The interval thus lies between 0.04 and 0.05 seconds.
        // 0.02 is earlier than 0.06 and updates at once.
        float last;
    } steps[] = {{0.03f, 0.01f}, {0.05f, 0.01f}, {0.06f, 0.06f}, {0.02f, 0.02f}};
    for (const Step& s : steps)
    {
        m->UpdateAnimation(s.time);
        EXPECT_FLOAT_EQ(s.last, m->GetLastAnimationTime()) << s.time;
    }
    // A rate of 0 stops the animation, so even a jump to 5 seconds leaves the time at 0.02.
    m->SetAnimationUpdateRate(0);
    m->UpdateAnimation(5.0f);
    EXPECT_FLOAT_EQ(0.02f, m->GetLastAnimationTime());
}

// Follows a clone from sharing its source's textures to owning its own, which happens in
// RequestGeneration. Until then the clone must not write to its textures, since the source still
// shows them.
TEST_F(MaterialTest, AClonesFlagsAndItsOwnTexturesAtItsFirstGeneration)
{
    SubstanceArchive* archive = MakeBasicArchive(1);
    ProceduralMaterial* m =
        MakeMaterial(archive, {.outputs = {100}, .flags = 0x10A4, .inputs = BasicInputs(1), .load = false});
    m->AwakeDependencies();
    ProceduralMaterial* c = m->Clone();
    ASSERT_NE(nullptr, c);
    objects.push_back(c->GetInstanceID());
    // From 0x10A4 to 0x108C: the clone loses bit 0x20, gains bit 0x8 and keeps 0x1000, 0x80 and
    // 0x4.
    EXPECT_EQ(0x108Cu, c->GetFlags());
    EXPECT_EQ(m->GetTextureReferences()[0], c->GetTextureReferences()[0]) << "shared until generated";
    EXPECT_EQ(m, c->GetTextures()[0]->GetMaterial()) << "the source still owns them";
    EXPECT_EQ(0u, system->GetAnimatedCount()) << "a clone is not registered for animation";

    // Replaces the shared reference at once, before anything is computed; the new texture holds a
    // placeholder until the system has run.
    c->RequestGeneration();
    ASSERT_NE(m->GetTextureReferences()[0], c->GetTextureReferences()[0]);
    ProceduralTexture* own = c->GetTextures()[0];
    objects.push_back(own->GetInstanceID());
    EXPECT_EQ(c, own->GetMaterial());
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, own->GetDataState());
    system->WaitForAll();
    EXPECT_EQ(ProceduralTexture::kDataGenerated, own->GetDataState());
    EXPECT_NE(nullptr, c->GetSubstanceHandle());
    // The first clone leaves its link result in the package under the graph's name. The second
    // clone relies on this, so the order of the two parts matters.
    EXPECT_TRUE(archive->HasLinkedData("A")) << "linked alone, shared through the package";
    // A second clone links from the package's data without linking.
    ProceduralMaterial* second = m->Clone();
    objects.push_back(second->GetInstanceID());
    const int links = SubstanceKitGetStats().links;
    // The clone's own textures come into being in this call, so they can be added to the fixture's
    // list no earlier than after it.
    second->RequestGeneration();
    for (ProceduralTexture* t : second->GetTextures())
        objects.push_back(t->GetInstanceID());
    system->WaitForAll();
    // The second clone still reaches the generated state with the link count unchanged.
    EXPECT_EQ(links, SubstanceKitGetStats().links);
    EXPECT_EQ(ProceduralTexture::kDataGenerated, second->GetTextures()[0]->GetDataState());
}

// The general instancing of materials has to produce a procedural clone here, with its class and
// clone flag, rather than a plain material.
TEST_F(MaterialTest, InstancingAProceduralMaterialClonesIt)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(0)});
    ProceduralTexture* renderer = Make<ProceduralTexture>();  // any object as the owner
    Orvex::Material* instance = Orvex::Material::GetInstantiatedMaterial(m, renderer, true);
    ASSERT_NE(nullptr, instance);
    objects.push_back(instance->GetInstanceID());
    // Asserted, since the static_cast below is valid only for an object of this class.
    ASSERT_EQ(ProceduralMaterial::kClassID, instance->GetClassID());
    EXPECT_STREQ("A material (Instance)", instance->GetName());
    EXPECT_TRUE(static_cast<ProceduralMaterial*>(instance)->HasFlag(ProceduralMaterial::kFlagClone));
}

// Writes one material and reads it back with every reader, each time into a new object, so that no
// reader profits from values an earlier one left behind.
TEST_F(MaterialTest, TransfersKeepTheDataAndMarkInputsForPushing)
{
    ProceduralMaterial* m = MakeMaterial(nullptr, {.load = false});
    m->SetName("named");
    m->SetPrototypeName("");
    // Of these three bits, 0x1000 alone comes back; 0x10000 and bit 0 are dropped while reading.
    m->SetFlags(0x10000 | 0x1000 | 0x1);
    m->SetLoadingBehavior(ProceduralMaterial::kCache);
    m->SetSize(10, 11);
    m->GetHash() = Hash128(0x0102030405060708ull, 42);
    SubstanceInput a = Input("a", 0);
    // Reading sets bit 0x8 and clears bit 0x4: 0x6 becomes 0xA, and 0x1 on the second input
    // becomes 0x9. A freshly read material therefore has its inputs marked for a push.
    a.flags = 0x6;
    a.alteredTexturesUID = {7, 3};
    a.enumValues = {{4, "four"}};
    a.componentLabels = {"x", "y"};
    SubstanceInput b = Input("b", 4);
    b.flags = 0x1;
    m->GetInputs() = {a, b};
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*m);
    EXPECT_FALSE(m->HasFlag(ProceduralMaterial::kFlagInputsChanged)) << "written, then cleared";
    const TypeTree tree = ObjectTypeTree(*m);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ProceduralMaterial* read = MakeMaterial(nullptr, {.load = false});
        // Named before the read, because the empty prototype name is replaced by the name the
        // object has.
        read->SetName("named");
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ("named", read->GetPrototypeName()) << "an empty prototype name reads as the object's";
        EXPECT_EQ(0x1000u, read->GetFlags());
        EXPECT_EQ(4, read->GetLoadingBehavior()) << "stored behaviour wins over bit 0";
        EXPECT_EQ(10, read->GetWidth());
        EXPECT_EQ(11, read->GetHeight());
        // The hash was made from two 64-bit halves, and 42 was the second.
        EXPECT_EQ(42u, read->GetHash().hashData.u64[1]);
        ASSERT_EQ(2u, read->GetInputs().size());
        EXPECT_EQ(0xAu, read->GetInputs()[0].flags);
        EXPECT_EQ(0x9u, read->GetInputs()[1].flags);
        EXPECT_EQ((std::set<uint32_t>{3, 7}), read->GetInputs()[0].alteredTexturesUID);
        EXPECT_EQ("four", read->GetInputs()[0].enumValues[0].text);
        EXPECT_EQ("y", read->GetInputs()[0].componentLabels[1]);
    }
}

// The system's own bookkeeping bits (released, last in a batch) never come
// from stored data: a stored "released" bit made the deletion of an animated
// material skip its release, and the system kept the deleted material.
TEST_F(MaterialTest, StoredBookkeepingFlagsAreNotTaken)
{
    // No textures: a texture the read material took would outlive it here,
    // holding its pointer.
    ProceduralMaterial* m = MakeMaterial(MakeBasicArchive(0), {.outputs = {}, .load = false});
    // One flag that must survive and two that must not, so the read has to filter bit by bit
    // instead of dropping the whole value.
    m->SetFlags(ProceduralMaterial::kFlagAnimated | ProceduralMaterial::kFlagReleased |
                ProceduralMaterial::kFlagLastInBatch);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*m);
    const TypeTree tree = ObjectTypeTree(*m);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        ProceduralMaterial* read = MakeMaterial(m->GetPackage(), {.outputs = {}, .load = false});
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(uint32_t(ProceduralMaterial::kFlagAnimated), read->GetFlags());
        // Registers the material for animation, which the deletion below has to undo.
        read->OnAfterLoad(0);
        EXPECT_EQ(1u, system->GetAnimatedCount());
        DestroySingleObject(read);
        // The count has to be back at 0 here, or the next reader's check for exactly 1 would fail
        // as well.
        EXPECT_EQ(0u, system->GetAnimatedCount()) << "released at its deletion";
    }
}

// The package bytes are what the file stores, while linked data is added at run time under a
// graph's name, and the first entry for a name stays.
TEST_F(MaterialTest, APackageKeepsItsBytesAndItsFirstLinkedData)
{
    SubstanceArchive* archive = Make<SubstanceArchive>();
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    archive->SetPackageData(five, 5);
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*archive);
    ASSERT_GE(bytes.size(), 12u);
    // The last 12 bytes are a 4-byte length with the low byte first, the five data bytes and three
    // zeros that fill up to a multiple of four: 4 + 5 + 3. The check above makes sure that there
    // are 12.
    EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}),
              std::vector<uint8_t>(bytes.end() - 12, bytes.end()));
    const TypeTree tree = ObjectTypeTree(*archive);
    for (Reader reader : kAllReaders)
    {
        SubstanceArchive* read = Make<SubstanceArchive>();
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader));
        EXPECT_EQ(5, read->GetPackageSize());
        EXPECT_EQ(0, std::memcmp(five, read->GetPackageData(), 5));
    }
    LogCapture log;
    EXPECT_TRUE(archive->SaveLinkedData("A", five, 5));
    // The second attempt passes other bytes, 2 to 5, and a length of 4. The size of 5 and the
    // first byte of 1 below therefore show that the first data was kept.
    EXPECT_FALSE(archive->SaveLinkedData("A", five + 1, 4));
    EXPECT_EQ(1u, log.CountContaining("Trying to save linked substance data to a package that already has it"));
    EXPECT_EQ(5u, archive->GetLinkedDataSize("A"));
    EXPECT_EQ(1, archive->GetLinkedData("A")[0]);
}

// The first argument of the reload unloads and the second generates again, here in two separate
// calls so that the state in between can be checked.
TEST_F(MaterialTest, ReloadingUnloadsAndGeneratesAgain)
{
    SubstanceArchive* archive = MakeBasicArchive(1);
    ProceduralMaterial* generated = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(1)});
    ProceduralMaterial* baked = MakeMaterial(nullptr, {.outputs = {100}, .behavior = ProceduralMaterial::kBakeAndDiscard,
                                                       .load = false});
    baked->AwakeDependencies();
    ProceduralTexture* bt = baked->GetTextures()[0];
    // 2 x 2 pixels of four bytes match the 16 bytes assigned next. The texture is then unloaded
    // and loaded again to take them up.
    bt->GetBakedParameters() = {2, 2, 1, kTexFormatRGBA32};
    bt->GetBakedData().assign(16, 3);
    bt->UnloadFromGfxDevice(false);
    bt->OnAfterLoad(0);
    ASSERT_EQ(ProceduralTexture::kDataStored, bt->GetDataState());
    system->WaitForAll();
    ProceduralTexture* gt = generated->GetTextures()[0];
    ASSERT_EQ(ProceduralTexture::kDataGenerated, gt->GetDataState());
    // The number of uploads is kept as a base, because the state alone cannot tell a new
    // generation from the old one.
    const size_t uploads = UploadsOf(*gt).size();

    ReloadAllProceduralMaterials(true, false);
    EXPECT_EQ(ProceduralTexture::kDataNone, gt->GetDataState());
    EXPECT_EQ(60, gt->GetGeneratedFormat());
    EXPECT_EQ(ProceduralTexture::kDataNone, bt->GetDataState());
    // Unloaded, nothing to reload of a texture with no stored bytes left.
    ReloadAllProceduralMaterials(false, true);
    // There is no wait before this check, so the reload has finished the generation when it
    // returns.
    EXPECT_EQ(ProceduralTexture::kDataGenerated, gt->GetDataState());
    // Exactly one more upload: the reload generates each output once.
    EXPECT_EQ(uploads + 1, UploadsOf(*gt).size());
    EXPECT_EQ(2u, UploadsOf(*gt).back().flags) << "the generated state was reset";
}

// Texture reloading reaches the materials with its own flags: a new master
// texture limit regenerates them, a full reload unloads and then generates.
TEST_F(MaterialTest, TextureReloadingReloadsTheMaterials)
{
    SubstanceArchive* archive = MakeBasicArchive(1);
    ProceduralMaterial* material = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(1)});
    system->WaitForAll();
    ProceduralTexture* texture = material->GetTextures()[0];
    ASSERT_EQ(ProceduralTexture::kDataGenerated, texture->GetDataState());
    const size_t uploads = UploadsOf(*texture).size();
    const int limit = GetMasterTextureLimit();

    // Only stores the new limit. Nothing is uploaded until a call asks for the reload.
    SetMasterTextureLimit(limit + 1, false);
    EXPECT_EQ(uploads, UploadsOf(*texture).size()) << "a limit stored without reload waits";
    // The stored limit is one higher now, so going back to the old value is a change and
    // regenerates. It also leaves the global limit as the test found it.
    SetMasterTextureLimit(limit, true);
    EXPECT_EQ(ProceduralTexture::kDataGenerated, texture->GetDataState());
    ASSERT_EQ(uploads + 1, UploadsOf(*texture).size());
    EXPECT_EQ(2u, UploadsOf(*texture).back().flags) << "generated again from a reset state";

    // Unloads without generating: the state drops to none and the upload count stays where it was.
    ReloadAllTextures(true, false, false, true);
    EXPECT_EQ(ProceduralTexture::kDataNone, texture->GetDataState());
    EXPECT_EQ(uploads + 1, UploadsOf(*texture).size());
    ReloadAllTextures(false, true, false, true);
    EXPECT_EQ(ProceduralTexture::kDataGenerated, texture->GetDataState());
    EXPECT_EQ(uploads + 2, UploadsOf(*texture).size());
    // With both flags set, unloading comes before generating, and the result is one upload, not
    // two. In the opposite order the texture would end up without data.
    ReloadAllTextures(true, true, false, true);
    EXPECT_EQ(ProceduralTexture::kDataGenerated, texture->GetDataState());
    EXPECT_EQ(uploads + 3, UploadsOf(*texture).size());
}
}
