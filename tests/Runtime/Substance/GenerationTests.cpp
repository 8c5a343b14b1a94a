// Linking, channel shuffles, image inputs and the disk cache of generated
// outputs.
#include <limits>

#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystemHandler.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Image/PixelImage.h"
#include "Runtime/Textures/SharedTextureData.h"
#include "tests/Runtime/Substance/SubstanceFixture.h"
#include "Platform/Folders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace
{
using GenerationTest = SubstanceTest;

// Returns the first four bytes of an upload, one RGBA pixel in these tests. The caller must know
// that an upload exists and holds at least four bytes, because begin() + 4 is not checked here.
std::vector<uint8_t> Pixel(const RecordingGfxDevice::Upload2D& upload)
{
    return std::vector<uint8_t>(upload.firstBytes.begin(), upload.firstBytes.begin() + 4);
}

// Both halves create materials and then wait, so that the materials created together are linked in
// one batch. Creating them with a wait in between would give each its own link, and neither the
// shared handle nor the renumbering would appear.
TEST_F(GenerationTest, OnePushServesTwoGraphsAndASecondUseIsRenumbered)
{
    SubstanceArchive* archive = MakeBasicArchive(1);
    ProceduralMaterial* a = MakeMaterial(archive, {.inputs = BasicInputs(1)});
    ProceduralMaterial* b = MakeMaterial(archive, {.prototype = "B", .outputs = {200, 201}, .inputs = BasicInputs(1, 10)});
    system->WaitForAll();
    // Two different graphs of one package, "A" and "B", cost a single push, and the holder counts
    // one reference for each of the two materials.
    EXPECT_EQ(1, SubstanceKitGetStats().assemblyPushes);
    EXPECT_EQ(a->GetHandleHolder(), b->GetHandleHolder()) << "one batch, one handle";
    EXPECT_EQ(2, a->GetHandleHolder()->referenceCount);

    // The same graph cannot be in one link twice under the same numbers, so each of the two
    // materials brings its own push: the count goes from 1 to 3.
    ProceduralMaterial* a1 = MakeMaterial(archive, {.inputs = BasicInputs(1)});
    ProceduralMaterial* a2 = MakeMaterial(archive, {.inputs = BasicInputs(1)});
    system->WaitForAll();
    EXPECT_EQ(3, SubstanceKitGetStats().assemblyPushes) << "the same graph twice: pushed twice";
    // The first copy keeps output 100 and the second gets another number. The stored identifier of
    // "tint" stays 3 in the second copy, while the number used within the link moves to
    // linkedIdentifier, so code that talks to the handle must use the linked one.
    EXPECT_EQ(100u, a1->GetTextures()[0]->GetShuffleSourceUID());
    EXPECT_NE(100u, a2->GetTextures()[0]->GetShuffleSourceUID()) << "renumbered through the callback";
    EXPECT_NE(3u, a2->FindInput("tint")->linkedIdentifier);
    EXPECT_EQ(3u, a2->FindInput("tint")->internalIdentifier);
    // The renumbered copy has to give the same pixel as the others, which shows that the new
    // numbers still lead back to the right texture.
    for (ProceduralMaterial* m : {a, a1, a2})
        EXPECT_EQ((std::vector<uint8_t>{255, 128, 64, 255}), Pixel(UploadsOf(*m->GetTextures()[0]).back()));
    // Graph "B" is solid blue with red at 0, and alpha is taken from red here, so the last byte is
    // 0.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 0}), Pixel(UploadsOf(*b->GetTextures()[0]).back()));

    // Releasing one share keeps the handle for the other.
    SubstanceHandleHolder* holder = a1->GetHandleHolder();
    // The holder was fetched before this call, since a1 gives up its share here. The count falls
    // from 2 to 1 and a2 still has the same holder.
    a1->ReleaseLinkedData();
    EXPECT_EQ(1, holder->referenceCount);
    EXPECT_EQ(holder, a2->GetHandleHolder());
}

// Covers how usage, the grayscale alpha flag and the inversion flag combine into the channel order
// of an output. The second part checks that an alpha source taken from another output widens the
// set of textures an input recomputes.
TEST_F(GenerationTest, ChannelShufflesByUsageAndAlpha)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    struct Case
    {
        // Usages 0, 3 and 4 are the ones tried. With usage 4 the alpha stays 128 although the
        // grayscale flag is on, so there the flag does not move alpha to red.
        int usage;
        bool grayscale, inverted;
        // The blue output turns into bytes as 0, 0, 255 and 0.5 * 255 = 127.5, rounded to 128.
        // Inverting green gives 255 - 0 = 255, and alpha taken from red gives 0, or 255 when
        // inverted.
        std::vector<uint8_t> pixel;  // of the blue solid output (0, 0, 1, 0.5)
    } cases[] = {
        {0, true, false, {0, 0, 255, 0}},     // alpha from red
        {0, false, false, {0, 0, 255, 128}},  // alpha from alpha
        {0, true, true, {0, 0, 255, 255}},    // alpha inverted, colours plain
        {4, true, false, {0, 255, 255, 128}}, // normal map: green inverted
        {3, true, false, {255, 255, 255, 0}}, // inverted green everywhere, alpha from red
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.usage << c.grayscale << c.inverted);
        // Loading is held back because the shuffle is built from the texture's settings at link
        // time. They are set on the referenced texture first, and OnAfterLoad then starts the
        // generation.
        ProceduralMaterial* m =
            MakeMaterial(archive, {.prototype = "B", .outputs = {200}, .inputs = BasicInputs(0, 10), .load = false});
        ProceduralTexture* t = m->GetTextureReferences()[0].Dereference();
        t->SetLightmapFormat(c.usage);
        t->SetAlphaSourceIsGrayscale(c.grayscale);
        t->SetAlphaSourceIsInverted(c.inverted);
        m->OnAfterLoad(0);
        system->WaitForAll();
        ASSERT_EQ(ProceduralTexture::kDataGenerated, t->GetDataState());
        EXPECT_EQ(c.pixel, Pixel(UploadsOf(*t).back()));
    }

    // An alpha source's inputs also recompute the texture it feeds.
    ProceduralMaterial* m = MakeMaterial(archive, {.load = false});
    ProceduralTexture* checker = m->GetTextureReferences()[1].Dereference();
    checker->SetAlphaSource(1);
    // The output number sits in the upper 32 bits of the 64-bit UID, so output 100 is written as
    // 100 shifted by 32. The second texture now takes its alpha from output 100, and "tint" must
    // list 101 next to 100.
    checker->SetAlphaSourceUID(100ull << 32);
    m->OnAfterLoad(0);
    system->WaitForAll();
    EXPECT_EQ((std::set<uint32_t>{100, 101}), m->FindInput("tint")->alteredTexturesUID);
}

// Makes one kit call fail per case and checks that each failure ends the same way: the material is
// marked broken, has no handle, shows a placeholder and logs exactly one message with the expected
// text.
TEST_F(GenerationTest, LinkFailuresBreakTheMaterialWithTheirMessage)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    struct Case
    {
        SubstanceKitCall call;
        const char* message;
        // True when the log entry carries the material's instance ID; otherwise the entry is
        // logged with ID 0.
        bool withMaterial;
    } cases[] = {
        {SubstanceKitCall::LinkerContextInit, "Failed to initialize substance linker", false},
        {SubstanceKitCall::LinkerHandleInit, "Failed to initialize substance linker", false},
        {SubstanceKitCall::PushAssembly, "Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)", true},
        {SubstanceKitCall::Shuffle, "Failed to pack substance (ShuffleOutputs, 100)", false},
        {SubstanceKitCall::SelectReset, "Failed to pack substances (substanceLinkerHandleSelectOutputs)", false},
        {SubstanceKitCall::SelectOne, "Failed to pack substance (Substance_Linker_Select_Select, 100)", false},
        {SubstanceKitCall::Link, "Failed to pack substances (substanceLinkerHandleLink)", true},
        {SubstanceKitCall::HandleInit, "Failed to pack substances (substanceHandleInit)", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        // Set before the material is made, so that the link run by WaitForAll meets the failure,
        // and cleared straight after it. A failure left in place would also hit the next case,
        // which has to fail at its own call.
        SubstanceKitFailCall(c.call, kSubstanceErrorInjected, -1);
        ProceduralMaterial* m = MakeMaterial(archive, {.inputs = BasicInputs(0)});
        system->WaitForAll();
        SubstanceKitClearFailures();
        EXPECT_TRUE(m->HasFlag(ProceduralMaterial::kFlagBroken));
        EXPECT_EQ(nullptr, m->GetSubstanceHandle());
        EXPECT_EQ(ProceduralTexture::kDataPlaceholder, m->GetTextures()[0]->GetDataState());
        const auto entries = log.LogEntriesContaining(c.message);
        // Asserted rather than expected, because the next line reads entries[0]. The log capture
        // is created anew for each case, so messages of earlier cases do not count.
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.withMaterial ? m->GetInstanceID() : 0, entries[0].instanceID);
        // A broken material is turned away at the queue, so asking again cannot repeat the failing
        // link or its message.
        system->QueueForGeneration(m);
        EXPECT_EQ(0u, system->GetLinkQueueSize()) << "broken: ignored";
    }
    // No handle may outlive a failed link, whichever step it stopped at, including the cases in
    // which the linker had already done part of its work.
    EXPECT_EQ(0, SubstanceKitGetStats().liveHandles);

    // A compressed output format is refused by the kit's shuffle.
    LogCapture log;
    // No failure is injected here. The kit itself refuses the shuffle for format 0, and the
    // material breaks with the same message text as in the injected shuffle case.
    ProceduralMaterial* pvrtc = MakeMaterial(archive, {.format = 0, .inputs = BasicInputs(0)});
    system->WaitForAll();
    EXPECT_TRUE(pvrtc->HasFlag(ProceduralMaterial::kFlagBroken));
    EXPECT_TRUE(log.Contains("Failed to pack substance (ShuffleOutputs, 4)"));
}

// A stored mip count is unsigned, and a package's integer defaults and a
// material's integer inputs are stored as floats: none may turn into a
// negative or undefined integer.
TEST_F(GenerationTest, HugeMipCountsAndIntegerDefaultsAreHeldToTheirRange)
{
    // Input 1 of this graph is the integer one used for the test; its three defaults are each a
    // value that a plain cast from float to int cannot represent.
    SubstanceGraphSpec graph = MakeBasicGraph("A", 2, kOrange, kBlue, 0);
    // 3e9 lies above the largest 32-bit integer, 2147483647, and the two defaults after it are a
    // NaN and a value far below the smallest integer. Converting such floats directly is undefined
    // behaviour in C++, so they need a range check before the cast.
    graph.inputs[1].defaultValue[0] = 3e9f;
    graph.inputs[1].defaultValue[1] = std::numeric_limits<float>::quiet_NaN();
    graph.inputs[1].defaultValue[2] = -1e30f;
    SubstanceArchive* archive = MakeArchive(WriteSubstancePackage({graph}));
    std::vector<SubstanceInput> inputs = BasicInputs();
    // The same kind of values on the material's side, since its inputs are converted separately
    // from the package's defaults.
    inputs[1].value.scalar[0] = -3e9f;
    inputs[1].value.scalar[1] = std::numeric_limits<float>::quiet_NaN();
    ProceduralMaterial* m = MakeMaterial(archive, {.inputs = inputs, .load = false});
    // Read as unsigned 32 bits, -50000000 is 4294967296 - 50000000 = 4244967296 mips. The count
    // has to be cut to what the output can have, and it is set before the load so that the link
    // sees it.
    for (const PPtr<ProceduralTexture>& t : m->GetTextureReferences())
        t.Dereference()->SetMipmaps(-50000000);
    m->OnAfterLoad(0);
    system->WaitForAll();
    // The upload has to exist before back() is called below, so the test stops here if pumping
    // brings none.
    ASSERT_TRUE(Pump([&] { return !UploadsOf(*m->GetTextures()[0]).empty(); }));
    EXPECT_FALSE(m->HasFlag(ProceduralMaterial::kFlagBroken));
    // A 4 x 4 output has the levels 4 x 4, 2 x 2 and 1 x 1, hence 3.
    EXPECT_EQ(3, UploadsOf(*m->GetTextures()[0]).back().mipCount) << "the whole chain of a 4 x 4 output";
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 64, 255}), Pixel(UploadsOf(*m->GetTextures()[0]).back()));
}

// A package the linker cannot read breaks the material, but a texture with stored pixels keeps
// showing them. This differs from the link failures above, where no pixels were stored and a
// placeholder took their place.
TEST_F(GenerationTest, AForeignPackageLeavesTheStoredData)
{
    std::vector<uint8_t> foreign(64, 0x5A);
    SubstanceArchive* archive = MakeArchive(foreign);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .load = false});
    ProceduralTexture* t = m->GetTextureReferences()[0].Dereference();
    // 2 x 2 pixels, one mip, four bytes each: the 16 bytes assigned on the next line. Size and
    // parameters have to agree.
    t->GetBakedParameters() = {2, 2, 1, kTexFormatRGBA32};
    t->GetBakedData().assign(16, 77);
    // Unloading and loading the texture again makes it pick up the bytes assigned just now, before
    // the material's own load starts the link that fails.
    t->UnloadFromGfxDevice(false);
    t->OnAfterLoad(0);
    LogCapture log;
    m->OnAfterLoad(0);
    system->WaitForAll();
    EXPECT_TRUE(m->HasFlag(ProceduralMaterial::kFlagBroken));
    // The push is the step that fails, and it fails once.
    ASSERT_EQ(1u, log.LogEntriesContaining("Failed to pack substance (substanceLinkerHandlePushAssemblyMemory)").size());
    EXPECT_EQ(ProceduralTexture::kDataStored, t->GetDataState());
    EXPECT_EQ(77, UploadsOf(*t).back().firstBytes[0]);
}

// Covers three states of a material's inputs against the link: an input the graph does not have,
// inputs turned into constants of the link, and inputs stored without identifiers.
TEST_F(GenerationTest, InputsMissingFromTheLinkAndOldIdentifiers)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    std::vector<SubstanceInput> extra = BasicInputs(0);
    extra.push_back(extra[2]);
    extra.back().name = "gone";
    // The graph has no input with identifier 77. The entry is otherwise a copy of a valid one, so
    // the identifier is what makes the lookup fail.
    extra.back().internalIdentifier = 77;
    LogCapture log;
    ProceduralMaterial* missing = MakeMaterial(archive, {.inputs = extra});
    // With link constants, "$outputsize" and "$randomseed" are no fault.
    ProceduralMaterial* constants =
        MakeMaterial(archive, {.flags = ProceduralMaterial::kFlagConstSize, .inputs = BasicInputs(0), .load = false});
    constants->OnAfterLoad(0);
    system->WaitForAll();
    EXPECT_TRUE(missing->HasFlag(ProceduralMaterial::kFlagBroken));
    // One entry, so the second material, whose "$outputsize" and "$randomseed" became constants,
    // added none. The entry names the material with the unknown input.
    ASSERT_EQ(1u, log.LogEntriesContaining("Failed to pack substances (SubstanceInputDesc)").size());
    EXPECT_EQ(missing->GetInstanceID(), log.LogEntriesContaining("SubstanceInputDesc")[0].instanceID);
    EXPECT_FALSE(constants->HasFlag(ProceduralMaterial::kFlagBroken));

    // Identifiers of 0: taken from a link of the package alone by index.
    std::vector<SubstanceInput> old = BasicInputs(0);
    for (size_t i = 0; i < old.size(); ++i)
    {
        // With identifier 0, the position is the remaining way to find an input. After the link
        // the real identifiers are filled in: 1 for "$outputsize" and 3 for "tint".
        old[i].internalIdentifier = 0;
        old[i].internalIndex = static_cast<uint32_t>(i);
    }
    ProceduralMaterial* upgraded = MakeMaterial(archive, {.inputs = old});
    system->WaitForAll();
    EXPECT_FALSE(upgraded->HasFlag(ProceduralMaterial::kFlagBroken));
    EXPECT_EQ(1u, upgraded->FindInput("$outputsize")->internalIdentifier);
    EXPECT_EQ(3u, upgraded->FindInput("tint")->internalIdentifier);
}

// ---- image inputs

class ImageInputTest : public GenerationTest
{
protected:
    // A material with one image input (index 0 of its handle) of the texture.
    ProceduralMaterial* MaterialWithImage(Texture2D* texture)
    {
        std::vector<SubstanceInput> inputs(1);
        inputs[0].name = "image";
        inputs[0].internalType = 5;
        inputs[0].internalIdentifier = 5;
        inputs[0].internalIndex = 0;
        // A null texture becomes instance ID 0, an empty reference, which is how the tests ask for
        // a missing image.
        inputs[0].value.texture = PPtr<Texture2D>(texture != nullptr ? texture->GetInstanceID() : 0);
        // There is no package here. With this behaviour a material without a package is not marked
        // broken, so the image path can be tested without any link.
        ProceduralMaterial* m = MakeMaterial(nullptr, {.behavior = ProceduralMaterial::kBakeAndDiscard, .inputs = inputs});
        return m;
    }
    // Makes a square texture with every byte set to the same value, side * side * 4 bytes in all.
    // Tests then overwrite single bytes to tell pixels apart.
    Texture2D* Rgba(int side, uint8_t value)
    {
        Texture2D* t = Make<Texture2D>();
        EXPECT_TRUE(t->InitTexture(side, side, kTexFormatRGBA32));
        std::memset(t->GetTextureData()->GetData(), value, static_cast<size_t>(t->GetTextureData()->GetImageSize()));
        return t;
    }
    // Builds the request as the kit would pass it. The descriptor starts zeroed, so pixels is null
    // until ApplyTextureInput fills it, and the tests use that to see whether an answer was given.
    static SubstanceTextureInputDesc Request(int side, int format)
    {
        SubstanceTextureInputDesc d = {};
        d.requestWidth = side;
        d.requestHeight = side;
        d.requestFormat = static_cast<uint8_t>(format);
        d.requestMips = 1;
        return d;
    }
};

// Checks the conversion of one RGBA image into each requested format, the vertical flip, and the
// two ways a request is refused.
TEST_F(ImageInputTest, FormatsTheKitAsksFor)
{
    Texture2D* white = Rgba(2, 255);
    // Red stays 255 and green becomes 1, so the first two values read differ and a wrong channel
    // order or a wrong row shows at once.
    white->GetTextureData()->GetData()[1] = 1;  // pixel 0's green
    ProceduralMaterial* m = MaterialWithImage(white);
    struct Case
    {
        int format;
        int bytesPerValue;
        // For 16 bits, formats 16 and 24 widen a byte by 257: 255 gives 65535 and 1 gives 257.
        // Format 28 averages first: 511 * 256 / 3 is 43605 when cut to an integer, and a white
        // pixel gives 765 * 256 / 3 = 65280, not 65535.
        uint32_t first, second;  // the first two values the kit reads
    } cases[] = {
        {0, 1, 255, 1},      {8, 1, 255, 1},      {12, 1, 170, 255},  // (255 + 1 + 255) / 3
        {16, 2, 65535, 257}, {24, 2, 65535, 257}, {28, 2, 43605, 65280},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        SubstanceTextureInputDesc d = Request(2, c.format);
        ApplyTextureInput(m, 0, &d);
        ASSERT_NE(nullptr, d.pixels);
        EXPECT_EQ(2, d.width);
        EXPECT_EQ(c.format, d.format);
        const uint8_t* p = static_cast<const uint8_t*>(d.pixels);
        // Flipped: the texture's first row comes last.
        const size_t rowValues = c.format == 0 || c.format == 16 ? 8 : c.format == 12 || c.format == 28 ? 2 : 6;
        // Reads value i in the format's width. The 16-bit values are copied out with memcpy
        // because the buffer is addressed as bytes.
        auto value = [&](size_t i) -> uint32_t {
            if (c.bytesPerValue == 1)
                return p[i];
            uint16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            return v;
        };
        // Skips the first output row to reach the texture's pixel 0. Two pixels per row make 8
        // values with four channels, 6 with three and 2 with one, so in format 0 red is at index 8
        // and the green of 1 at index 9.
        EXPECT_EQ(c.first, value(rowValues));
        EXPECT_EQ(c.second, value(rowValues + 1));
    }
    LogCapture log;
    // Format 4 is outside the supported set: the request is logged with the input's and the
    // material's name, and pixels stays null.
    SubstanceTextureInputDesc bad = Request(2, 4);
    ApplyTextureInput(m, 0, &bad);
    EXPECT_TRUE(log.Contains("unsupported format 4 for input image of material A material"));
    EXPECT_EQ(nullptr, bad.pixels);
    // The material has one input, so index 3 does not exist. The last matching entry is taken,
    // since the refused format may have logged the same text before.
    ApplyTextureInput(m, 3, &bad);
    EXPECT_EQ(m->GetInstanceID(), log.LogEntriesContaining("Failed to push Substance texture input").back().instanceID);
}

// An empty reference and a texture without pixel data are different cases: the first gives a
// cleared image without any fuss, the second logs two errors and gives an opaque red one.
TEST_F(ImageInputTest, MissingAndUnreadableTextures)
{
    ProceduralMaterial* none = MaterialWithImage(nullptr);
    for (int format : {0, 16, 28})
    {
        SCOPED_TRACE(format);
        SubstanceTextureInputDesc d = Request(2, format);
        // Earlier bytes in the buffer must not leak: the cleared image is converted.
        ApplyTextureInput(none, 0, &d);
        ASSERT_NE(nullptr, d.pixels);
        const uint8_t* p = static_cast<const uint8_t*>(d.pixels);
        // Four bytes exist in each format tried: the smallest, 28, has 2 x 2 values of two bytes,
        // which is 8.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(0, p[i]);
    }
    // InitTexture is not called, so the texture exists but has no pixels in memory.
    Texture2D* empty = Make<Texture2D>();
    ProceduralMaterial* m = MaterialWithImage(empty);
    LogCapture log;
    SubstanceTextureInputDesc d = Request(2, 0);
    ApplyTextureInput(m, 0, &d);
    // Two entries describe one fault: the first points at the material that uses the texture, the
    // second at the texture itself.
    EXPECT_EQ(m->GetInstanceID(), log.LogEntriesContaining("Incorrect ProceduralMaterial input")[0].instanceID);
    EXPECT_EQ(empty->GetInstanceID(),
              log.LogEntriesContaining("Unexpected error (Texture input is not in RAM)")[0].instanceID);
    // Format 0 holds four bytes per pixel, so this is the first pixel: full red, full alpha. A
    // zeroed pixel here would mean the case was taken for a missing image.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}),
              std::vector<uint8_t>(static_cast<uint8_t*>(d.pixels), static_cast<uint8_t*>(d.pixels) + 4));
}

// Sends one known pixel through the whole path, from the texture through the kit's image request
// to the uploaded output, to prove that the orientation survives.
TEST_F(ImageInputTest, AnImageInputReachesTheOutput)
{
    SubstanceGraphSpec g;
    g.name = "A";
    // The values of "$outputsize" are powers of two, so 1 and 1 stand for 2 x 2, the size of the
    // input image. The material's inputs below repeat these identifiers and types, since the link
    // matches on them.
    g.inputs.push_back({1, "$outputsize", 8, {1, 1, 0, 0}});
    g.inputs.push_back({5, "image", 5, {0, 0, 0, 0}});
    g.outputs.push_back({100, 3, {}, {}, 5, 0});
    SubstanceArchive* archive = MakeArchive(WriteSubstancePackage({g}));
    Texture2D* input = Rgba(2, 0);
    uint8_t* px = input->GetTextureData()->GetData();
    const uint8_t bottomLeft[4] = {10, 20, 30, 255};
    std::memcpy(px, bottomLeft, 4);  // row 0 is the bottom row
    std::vector<SubstanceInput> inputs(2);
    inputs[0].name = "$outputsize";
    inputs[0].internalType = 8;
    inputs[0].internalIdentifier = 1;
    inputs[0].value.scalar[0] = inputs[0].value.scalar[1] = 1;
    inputs[1].name = "image";
    inputs[1].internalType = 5;
    inputs[1].internalIdentifier = 5;
    inputs[1].value.texture = PPtr<Texture2D>(input->GetInstanceID());
    // Lists the outputs that depend on this input, here output 100.
    inputs[1].alteredTexturesUID = {100};
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .inputs = inputs, .load = false});
    // Alpha must come from the image's alpha. Taken from red, the last byte would be 10 instead of
    // 255.
    m->GetTextureReferences()[0].Dereference()->SetAlphaSourceIsGrayscale(false);
    m->OnAfterLoad(0);
    system->WaitForAll();
    ProceduralTexture* t = m->GetTextures()[0];
    ASSERT_EQ(ProceduralTexture::kDataGenerated, t->GetDataState());
    // The kit receives the rows flipped, as the format test shows, and the upload has the bottom
    // left pixel first again, so the two flips cancel out.
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255}), Pixel(UploadsOf(*t).back())) << "orientation kept";
    EXPECT_EQ(1, SubstanceKitGetStats().imageRequests);
    EXPECT_EQ(nullptr, m->GetTextureInputs()[0].image) << "freed after the batch's last computation";
}

// ---- the disk cache

class CacheTest : public GenerationTest
{
protected:
    // The base fixture comes first, then the library path, then the cache manager. The manager has
    // to start after the path is set, or it would not work in the test's own folder.
    void SetUp() override
    {
        GenerationTest::SetUp();
        // The download cache under a temporary root.
        SetLibraryPath(TestPath("Library").c_str());
        GetBundleCacheManager().Init();
        cache = GetBundleCacheManager().GetCurrentCache();
        ASSERT_NE(nullptr, cache);
    }
    // The reverse order of SetUp: the fixture is taken down while the cache manager still exists.
    void TearDown() override
    {
        GenerationTest::TearDown();
        GetBundleCacheManager().Shutdown();
    }
    // Makes a material with the caching behaviour whose cache folder is chosen by hashByte. Two
    // materials with the same byte share a folder, which is how the tests get hits; each test uses
    // its own byte.
    ProceduralMaterial* Cached(SubstanceArchive* archive, uint8_t hashByte, bool load = true)
    {
        ProceduralMaterial* m =
            MakeMaterial(archive, {.behavior = ProceduralMaterial::kCache, .inputs = BasicInputs(2), .load = false});
        // Set before OnAfterLoad, since the folder name comes from the hash and the load already
        // looks for cached files.
        m->GetHash().hashData.bytes[0] = hashByte;
        if (load)
            m->OnAfterLoad(0);
        return m;
    }
    // Belongs to the cache manager and is not deleted here. It is set in SetUp and must not be
    // used after TearDown.
    BundleCache* cache = nullptr;
};

// The names have to stay stable, because a file written in one run is found again by its name.
TEST_F(CacheTest, NamesOfFoldersAndFiles)
{
    ProceduralMaterial* m = MakeMaterial(nullptr, {.load = false});
    m->GetHash().hashData.bytes[0] = 1;
    m->GetHash().hashData.bytes[1] = 200;
    const std::string folder = m->GetCacheFolder();
    // Each of the 16 hash bytes is written in decimal without padding: 1 and 200 give "1200" and
    // the other 14 bytes give one zero each. The length of the name therefore varies.
    EXPECT_EQ("1200" + std::string(14, '0'), folder.substr(folder.rfind('/') + 1));
    // Asking for the name has also created the folder.
    EXPECT_TRUE(IsDirectoryCreated(folder));
    m->GetHash() = Hash128();
    EXPECT_EQ(std::string(16, '0'), m->GetCacheFolder().substr(m->GetCacheFolder().rfind('/') + 1));
    ProceduralTexture* t = Make<ProceduralTexture>();
    // The upper 32 bits name the file, printed as unsigned: 0xFFFFFFFF gives 4294967295, not -1.
    t->SetSubstanceTextureUID(0xFFFFFFFFull << 32);
    EXPECT_EQ("4294967295.cache", GetCachedOutputFileName(*t));
}

// Runs four materials over one folder, one after another. Each part depends on the files the part
// before left behind, and the number of rendered outputs tells a hit from a computation.
TEST_F(CacheTest, WrittenOnceServedWhenEveryFileReadsAndPrunedOtherwise)
{
    SubstanceArchive* archive = MakeBasicArchive(2);
    ProceduralMaterial* first = Cached(archive, 9);
    system->WaitForAll();
    ASSERT_TRUE(first->HasFlag(ProceduralMaterial::kFlagCacheWritten));
    const std::string folder = first->GetCacheFolder();
    // The file is a 16-byte record, a 4-byte size at offset 16 and the pixels: 64 + 16 + 4 = 84,
    // so 104 bytes.
    EXPECT_EQ(16u + 4u + 84u, GetFileLength(folder + "/100.cache")) << "4x4 chain: 64 + 16 + 4";
    std::vector<std::string> listed;
    ASSERT_TRUE(ReadEntryInfoFile(folder, nullptr, &listed));
    // The info file lists one name per output, 100.cache and 101.cache.
    EXPECT_EQ(2u, listed.size());

    // Everything cached: nothing computed, the request carries the files.
    const int rendered = SubstanceKitGetStats().outputsRendered;
    ProceduralMaterial* second = Cached(archive, 9);
    system->WaitForAll();
    EXPECT_EQ(rendered, SubstanceKitGetStats().outputsRendered);
    ASSERT_EQ(ProceduralTexture::kDataGenerated, second->GetTextures()[0]->GetDataState());
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 64, 255}), Pixel(UploadsOf(*second->GetTextures()[0]).back()));

    // One file missing: only that output computed, then written again.
    DeletePathRecursive(folder + "/101.cache");
    // One more output is rendered, not two: the files are judged one by one, and output 100 still
    // comes from the disk.
    ProceduralMaterial* third = Cached(archive, 9);
    system->WaitForAll();
    EXPECT_EQ(rendered + 1, SubstanceKitGetStats().outputsRendered);
    EXPECT_TRUE(FileExists(folder + "/101.cache"));
    EXPECT_EQ(ProceduralTexture::kDataGenerated, third->GetTextures()[1]->GetDataState());

    // A size that does not match the record's chain is a miss: deleted, computed.
    File file;
    // Overwrites the 4-byte size behind the record with -5. The file keeps its length, so the
    // stored size has to be checked against the record before it is used.
    ASSERT_TRUE(file.Open(folder + "/100.cache", kFileReadWrite));
    const int32_t lie = -5;
    ASSERT_TRUE(file.WriteAt(16, &lie, 4));
    // Closed before the next material loads, so that it reads the changed bytes and can delete and
    // rewrite the file.
    file.Close();
    ProceduralMaterial* fourth = Cached(archive, 9);
    system->WaitForAll();
    EXPECT_EQ(rendered + 2, SubstanceKitGetStats().outputsRendered);
    EXPECT_EQ(16u + 4u + 84u, GetFileLength(folder + "/100.cache")) << "written again";
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 64, 255}), Pixel(UploadsOf(*fourth->GetTextures()[0]).back()));

    // A second computation of a material writes nothing (0x8000).
    DeletePathRecursive(folder + "/100.cache");
    // The input mark and the reset texture give the request something to compute. Without new
    // work, a missing file would prove nothing about the rule.
    fourth->FindInput("tint")->flags |= SubstanceInput::kPushAgain;
    fourth->GetTextures()[0]->ResetGeneratedState();
    fourth->RequestGeneration();
    system->WaitForAll();
    EXPECT_FALSE(FileExists(folder + "/100.cache"));
}

// The test sets the clock itself, so the stamps are exact and a rewrite within one second can be
// told from one in a later second.
TEST_F(CacheTest, AHitStampsTheInfoFileWithTheCurrentTime)
{
    SubstanceArchive* archive = MakeBasicArchive(2);
    SetBundleCacheTimeForTests(1000);
    Cached(archive, 12);
    system->WaitForAll();
    // Left unloaded so that LoadOutputsFromCache can be called directly and more than once.
    // AwakeDependencies is still needed to resolve the textures whose files are looked up.
    ProceduralMaterial* probe = Cached(archive, 12, false);
    probe->AwakeDependencies();
    const std::string folder = probe->GetCacheFolder();
    int64_t time = 0;
    std::vector<std::string> listed;
    ASSERT_TRUE(ReadEntryInfoFile(folder, &time, &listed));
    EXPECT_EQ(1000, time);
    // Same list, later second: written again; same second: left as it is.
    for (const int64_t now : {2000, 2000, 3000})
    {
        SetBundleCacheTimeForTests(now);
        // A new set per pass, so that its size of 2 counts the hits of this pass alone.
        std::set<uint32_t> cached;
        EXPECT_TRUE(probe->LoadOutputsFromCache(cached));
        EXPECT_EQ(2u, cached.size());
        std::vector<std::string> again;
        ASSERT_TRUE(ReadEntryInfoFile(folder, &time, &again));
        EXPECT_EQ(now, time);
        // The stamp moves, but the list of files must come through unchanged.
        EXPECT_EQ(listed, again);
    }
    // The clock override is shared state; without this line later tests would run at second 3000.
    SetBundleCacheTimeForTests(0);
}

// The folder follows from the hash, which the new input value does not change. A file written now
// would hand the changed pixels to other materials with the same hash, so the cache is neither
// read nor written.
TEST_F(CacheTest, AnInputChangeBypassesTheCacheUntilTheNextTransfer)
{
    SubstanceArchive* archive = MakeBasicArchive(2);
    ProceduralMaterial* m = Cached(archive, 11, false);
    const float tint[4] = {0.5f, 0, 0, 0};
    SubstanceValue v;
    std::memcpy(v.scalar, tint, 16);
    // Applied before the load, so the mark is already set when the load decides whether to use the
    // cache.
    m->ApplyInputValue("tint", v);
    ASSERT_TRUE(m->HasFlag(ProceduralMaterial::kFlagInputsChanged));
    m->OnAfterLoad(0);
    system->WaitForAll();
    EXPECT_EQ(ProceduralTexture::kDataGenerated, m->GetTextures()[0]->GetDataState());
    EXPECT_FALSE(FileExists(m->GetCacheFolder() + "/100.cache"));
    EXPECT_FALSE(m->HasFlag(ProceduralMaterial::kFlagCacheWritten));
}

// The system has to be usable without a context: links fail with a message and textures fall back
// to placeholders.
TEST_F(GenerationTest, WithoutAKitContextEveryLinkFails)
{
    SubstanceArchive::DestroySubstanceSystem();
    LogCapture log;
    // Set between destroying and creating the system, since CreateSubstanceSystem is what asks for
    // the context.
    SubstanceKitFailCall(SubstanceKitCall::ContextCreate, kSubstanceErrorInjected, 1);
    SubstanceArchive::CreateSubstanceSystem();
    // The fixture's pointer belonged to the destroyed system and has to be fetched again before
    // use.
    system = GetSubstanceSystem();
    ASSERT_EQ(nullptr, system->GetContext());
    EXPECT_TRUE(log.Contains("Failed to create the substance context"));
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(0)});
    system->WaitForAll();
    EXPECT_TRUE(m->HasFlag(ProceduralMaterial::kFlagBroken));
    // The missing context is reported at the step that creates the handle, the last one in the
    // table of link failures.
    EXPECT_TRUE(log.Contains("Failed to pack substances (substanceHandleInit)"));
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, m->GetTextures()[0]->GetDataState());
}
}
