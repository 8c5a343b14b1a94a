// Image-effect chains and blits on the recording device: which texture each
// effect reads and writes, the pooled targets the chain takes and gives back,
// the built-in copy and the blit's passes.
#include "tests/Runtime/Camera/RenderFixture.h"

#include <map>

#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/Runtime/Camera/BuiltinShaderFixture.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// One effect invocation as the chain made it. A null destination stands for the back buffer.
struct EffectCall
{
    std::string effect;
    Object* source;
    Object* destination;
};
// The effect callback is a plain function pointer and can't carry a fixture, so the record lives
// in a function-local static that the callback and the tests share.
std::vector<EffectCall>& Calls()
{
    static std::vector<EffectCall> calls;
    return calls;
}

std::map<Object*, std::string>& Tags()
{
    static std::map<Object*, std::string> tags;
    return tags;
}

// Stands in for a real effect: it notes its textures and draws nothing, so draws seen on the
// device come from the chain itself. A behaviour without a tag is recorded under an empty name.
void RecordEffect(Object* behaviour, Object* source, Object* destination)
{
    Calls().push_back({Tags()[behaviour], source, destination});
}

class ImageEffectsTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        // The statics outlive a single test, so calls and tags left by the previous one are
        // dropped here. Old tags would also be keyed by objects that may be gone.
        Calls().clear();
        Tags().clear();
        camera = &MakeCamera("eye");
        GetCameraRegistry()->SetCurrentCamera(camera);
    }
    void TearDown() override
    {
        // The warning about unusable image filters is logged once and then held back. Resetting it
        // lets a later test see it again, whatever order the tests run in.
        ResetImageFilterWarning();
        CameraRenderTest::TearDown();
    }
    // An effect component (index 1) on a game object of its own.
    TestListener& Effect(const char* tag)
    {
        // Each effect sits on its own object with the same component index, so component order
        // does not tell them apart. The tests with several such effects rely on them running in
        // the order they were added.
        TestListener& listener = AddTestComponent<TestListener>(MakeGameObject(tag), tag);
        Tags()[&listener] = tag;
        return listener;
    }
    static ImageFilter Filter(Component& behaviour, bool toLDR = false, bool opaque = false)
    {
        return ImageFilter{&behaviour, &RecordEffect, toLDR, opaque};
    }
    // Targets currently out of the pool: all it knows minus the free ones. Tests compare two
    // readings, so an equal value before and after means that every borrowed target came back.
    static int Borrowed()
    {
        TempBufferManager& pool = *GetTempBufferManager();
        return pool.GetTextureCount() - pool.GetFreeCount();
    }
    Camera* camera = nullptr;
};

TEST_F(ImageEffectsTest, RegularChainsPingPongBetweenTwoTexturesAndEndInTheDestination)
{
    TestListener& a = Effect("a");
    TestListener& b = Effect("b");
    TestListener& c = Effect("c");
    struct Case
    {
        std::vector<TestListener*> effects;
        // How many textures the pool has to make while the chain runs. One effect goes straight
        // from the scene to the destination and needs none; three need a single intermediate,
        // since the scene texture is written again.
        int extraTemporaries;
    };
    for (const Case& test : {Case{{&a}, 0}, Case{{&a, &b, &c}, 1}})
    {
        ImageFilters filters;
        for (TestListener* effect : test.effects)
            filters.AddImageFilter(Filter(*effect));
        // Read before Prepare, which borrows both targets, so the same number must return once the
        // chain is done.
        const int before = Borrowed();
        filters.Prepare(true, false, 1);
        RenderTexture* first = filters.GetFirstTarget();
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(RenderTexture::kDepth24, first->GetDepthFormat()) << "the scene target keeps its depth";
        EXPECT_EQ(RenderTexture::kDepthNone, filters.GetSecondTarget()->GetDepthFormat());
        EXPECT_EQ(before + 2, Borrowed());

        // Read after Prepare, so the two targets taken there don't count as extra temporaries.
        const int known = GetTempBufferManager()->GetTextureCount();
        Calls().clear();
        filters.DoRender(nullptr, true, false, false, false);
        EXPECT_EQ(test.extraTemporaries, GetTempBufferManager()->GetTextureCount() - known);
        ASSERT_EQ(test.effects.size(), Calls().size());
        EXPECT_EQ(first, Calls()[0].source) << "the first effect reads the scene";
        EXPECT_EQ(nullptr, Calls().back().destination) << "the last writes the destination (back buffer)";
        if (test.effects.size() == 3)
        {
            // With three effects the path is scene to intermediate, intermediate back to scene,
            // scene to back buffer. No step reads the texture it writes.
            RenderTexture* intermediate = static_cast<RenderTexture*>(Calls()[0].destination);
            ASSERT_NE(nullptr, intermediate);
            EXPECT_NE(first, intermediate);
            EXPECT_EQ(RenderTexture::kDepthNone, intermediate->GetDepthFormat());
            EXPECT_EQ(intermediate, Calls()[1].source);
            EXPECT_EQ(first, Calls()[1].destination) << "the second writes into the first's source";
            EXPECT_EQ(first, Calls()[2].source);
        }
        EXPECT_EQ(before, Borrowed()) << "every target back in the pool after the regular chain";
        EXPECT_EQ(nullptr, filters.GetFirstTarget());
    }
}

TEST_F(ImageEffectsTest, AnEffectThatTurnsHDRIntoLDRSwitchesTheRestOfTheChainAndReleasesItsSource)
{
    TestListener& a = Effect("a");
    TestListener& tonemap = Effect("tonemap");
    TestListener& c = Effect("c");
    ImageFilters filters;
    filters.AddImageFilter(Filter(a));
    filters.AddImageFilter(Filter(tonemap, true));
    filters.AddImageFilter(Filter(c));
    filters.Prepare(true, true, 1);
    const int hdr = device.GetDefaultHDRRTFormat();
    const int ldr = device.GetDefaultRTFormat();
    // If both formats were the same number, the format checks below would pass without showing any
    // switch.
    ASSERT_NE(hdr, ldr);
    EXPECT_EQ(hdr, filters.GetFirstTarget()->GetColorFormat());
    // Prepare has already taken its targets here, so a higher free count after the chain means
    // that textures were given back.
    const int before = GetTempBufferManager()->GetFreeCount();
    filters.DoRender(nullptr, true, false, false, true);
    ASSERT_EQ(3u, Calls().size());
    RenderTexture* hdrIntermediate = static_cast<RenderTexture*>(Calls()[0].destination);
    RenderTexture* ldrIntermediate = static_cast<RenderTexture*>(Calls()[1].destination);
    EXPECT_EQ(hdr, hdrIntermediate->GetColorFormat());
    EXPECT_EQ(hdrIntermediate, Calls()[1].source);
    EXPECT_EQ(ldr, ldrIntermediate->GetColorFormat()) << "from the LDR effect on, intermediates are LDR";
    EXPECT_EQ(ldrIntermediate, Calls()[2].source);
    EXPECT_NE(Calls()[1].source, Calls()[2].destination) << "the HDR source is not written again";
    EXPECT_LT(before, GetTempBufferManager()->GetFreeCount());

    // Opaque effects that go to LDR make the opaque chain's output LDR.
    ImageFilters opaque;
    // The first target still has to hold the HDR scene the effect reads; just the second, which
    // receives the opaque output, changes format.
    opaque.AddImageFilter(Filter(a, true, true));
    opaque.Prepare(true, true, 1);
    EXPECT_EQ(hdr, opaque.GetFirstTarget()->GetColorFormat());
    EXPECT_EQ(ldr, opaque.GetSecondTarget()->GetColorFormat());
}

TEST_F(ImageEffectsTest, OpaqueEffectsAloneLeaveTheRegularPassACopyWithTheBlitMaterial)
{
    // The copy at the end needs the built-in blit shader. Without this scope BlitCopy reports an
    // error, as a later test checks.
    BuiltinShaderScope builtins;
    TestListener& a = Effect("a");
    ImageFilters filters;
    filters.AddImageFilter(Filter(a, false, true));
    RenderTexture* destination =
        static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    destination->SetWidth(64);
    destination->SetHeight(64);
    filters.Prepare(true, false, 1);
    RenderTexture* first = filters.GetFirstTarget();
    RenderTexture* second = filters.GetSecondTarget();

    // The third argument picks the chain: true runs the opaque effects, false the regular ones.
    // The destination is passed in both calls, yet the opaque pass leaves it alone and keeps its
    // result in the second target.
    filters.DoRender(destination, true, true, false, false);
    ASSERT_EQ(1u, Calls().size());
    EXPECT_EQ(first, Calls()[0].source);
    EXPECT_EQ(second, Calls()[0].destination) << "the opaque chain writes the second target";
    EXPECT_EQ(second, filters.GetSourceTarget(true, 0)) << "where the scene now lies";
    EXPECT_EQ(second, filters.GetLastDestination());

    // Cleared between the passes so that the one draw and the first target setup below belong to
    // the regular pass.
    device.draws.clear();
    device.targetSetups.clear();
    filters.DoRender(destination, true, false, false, false);
    // Calls() was not cleared, so the count of one is still the opaque effect from the pass
    // before.
    EXPECT_EQ(1u, Calls().size()) << "no regular effect ran";
    ASSERT_EQ(1u, device.draws.size()) << "one copy quad";
    ASSERT_FALSE(device.targetSetups.empty());
    EXPECT_EQ(destination->GetColorSurface(), device.targetSetups[0].color[0]);
    EXPECT_EQ(destination, filters.GetLastDestination());
    // The regular pass is the last to need the targets and gives them back, even when all it did
    // was copy.
    EXPECT_EQ(nullptr, filters.GetFirstTarget());
}

TEST_F(ImageEffectsTest, EffectsRunInComponentOrderWhateverOrderTheyWereAddedIn)
{
    // Both behaviours share one game object, because the order under test is their position in its
    // component list.
    GameObject& holder = MakeGameObject("effects");
    TestBehaviour& early = AddTestComponent<TestBehaviour>(holder, "early");  // component 1
    TestListener& late = AddTestComponent<TestListener>(holder, "late");      // component 2
    Tags()[&early] = "early";
    Tags()[&late] = "late";
    ImageFilters filters;
    filters.AddImageFilter(Filter(late));
    filters.AddImageFilter(Filter(early));
    // Behaviour and callback together identify a filter, and this pair is already in the list. A
    // second entry would make the effect run twice.
    filters.AddImageFilter(Filter(late));  // a second add changes nothing
    ASSERT_EQ(2u, filters.GetRegularFilters().size());
    filters.Prepare(true, false, 1);
    filters.DoRender(nullptr, true, false, false, false);
    ASSERT_EQ(2u, Calls().size());
    EXPECT_EQ("early", Calls()[0].effect);
    EXPECT_EQ("late", Calls()[1].effect);
    // Rendering does not use up the list: both filters are still there, and removing one leaves
    // one.
    filters.RemoveImageFilter(&early, &RecordEffect);
    EXPECT_EQ(1u, filters.GetRegularFilters().size());
}

TEST_F(ImageEffectsTest, BlitDrawsEveryPassForMinusOneAndRefusesAPassOutOfRange)
{
    Orvex::Material* material = MakeMaterial(
        "Shader \"Test/ThreePasses\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { "
        "Pass { Color (1, 0, 0, 1) } Pass { Color (0, 1, 0, 1) } Pass { Color (0, 0, 1, 1) } } }");
    // The name is set because the error text checked below quotes it.
    material->SetName("three");
    RenderTexture* source =
        static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    RenderTexture* destination =
        static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    LogCapture log;
    // Kept to compare with the view matrix after all four blits, the refused ones included.
    const Matrix4x4f view = device.GetViewMatrix();
    struct Case
    {
        int pass;
        size_t draws;
        bool error;
    };
    // With three passes the valid numbers are 0 to 2. Three is the first one past the end, and -2
    // shows that -1 is the one negative value with a meaning of its own.
    for (const Case& c : {Case{-1, 3, false}, Case{1, 1, false}, Case{3, 0, true}, Case{-2, 0, true}})
    {
        device.draws.clear();
        device.targetSetups.clear();
        ImageFilters::Blit(source, destination, material, c.pass, true, -1);
        EXPECT_EQ(c.draws, device.draws.size()) << c.pass;
        // One setup also serves the three draws of pass -1: the target is set once for the blit,
        // not once for each pass.
        ASSERT_EQ(1u, device.targetSetups.size()) << "the target is set whatever the pass";
        EXPECT_EQ(destination->GetColorSurface(), device.targetSetups[0].color[0]);
        // The blit binds the source to _MainTex while it draws. A binding left behind would keep
        // the material pointing at a texture that may later be destroyed.
        EXPECT_EQ(nullptr, material->GetTexture(FastPropertyName::FromText("_MainTex"))) << "_MainTex put back";
    }
    EXPECT_NE(std::string::npos,
              log.AllText().find("Invalid pass number (3) for Graphics.Blit. Material=three, npasses=3"));
    // The 64 bytes are the sixteen floats of the matrix, so it has to come back bit for bit.
    EXPECT_EQ(0, std::memcmp(view.GetPtr(), device.GetViewMatrix().GetPtr(), 64)) << "matrices restored";
}

TEST_F(ImageEffectsTest, MissingBlitShaderAndMissingRenderTexturesReportTheirErrors)
{
    LogCapture log;
    // No built-in shader scope is open in this test, so the copy shader can't be found. A failed
    // attempt is not remembered as reported: two calls give two messages.
    ImageFilters::BlitCopy(nullptr, nullptr);
    ImageFilters::BlitCopy(nullptr, nullptr);
    EXPECT_EQ(2u, log.CountContaining("Unable to use Blit. Shader is not yet initialized!")) << "on each attempt";

    TestListener& a = Effect("a");
    GetGraphicsCaps().renderTexturesSupported = false;
    ImageFilters filters;
    filters.AddImageFilter(Filter(a));
    filters.Prepare(true, false, 1);
    // The second Prepare repeats the failure without a second message, unlike the blit error
    // above, which is logged on each attempt.
    filters.Prepare(true, false, 1);
    EXPECT_EQ(1u, log.CountContaining("can't use image filters (npot-RT are not supported or RT are disabled completely)"));
    EXPECT_EQ(nullptr, filters.GetFirstTarget());
    // Prepare left no targets, so the chain has nothing to read from and must return before it
    // calls an effect.
    filters.DoRender(nullptr, true, false, false, false);
    EXPECT_TRUE(Calls().empty()) << "no chain without render textures";
}

// A player's name map lists only the game's shaders: the copy shader of the
// built-in file serves there.
TEST_F(ImageEffectsTest, TheBuiltInFilesCopyShaderServesWhenTheNameMapLacksIt)
{
    const std::string path = testing::TempDir() + "image_effects_builtins";
    ASSERT_TRUE(WriteBuiltinResourcesFile(
        path, {{66, Shader::kClassID, "Internal-BlitCopy.shader", GetBlitCopyShaderText()}}));
    UseBuiltinResourcesFile(path);
    // A copy material kept from an earlier test would be returned at once and the file never
    // consulted, so it is dropped after the file is in place.
    ForgetBlitCopyMaterial();
    LogCapture log;
    Orvex::Material* material = GetBlitCopyMaterial();
    ASSERT_NE(nullptr, material) << log.AllText();
    // The file lists the shader under its resource name, while GetName() gives the name declared
    // in the shader's own text.
    EXPECT_STREQ("Hidden/BlitCopy", material->GetShader()->GetName());
    EXPECT_EQ(material, GetBlitCopyMaterial()) << "made once";
    EXPECT_EQ(0u, log.CountContaining("Unable to use Blit"));
    // Dropped again so that a later test doesn't get the material made from this temporary file,
    // above all the one that expects the shader to be missing.
    ForgetBlitCopyMaterial();
}

TEST_F(ImageEffectsTest, ACameraRunsItsOpaqueAndRegularChainsAroundTheTransparentQueue)
{
    TestListener& opaque = Effect("opaque");
    TestListener& regular = Effect("regular");
    // The regular effect is added first on purpose: the order seen below then comes from the two
    // chains and not from the order of adding.
    camera->AddImageFilter(&regular, &RecordEffect, false, false);
    camera->AddImageFilter(&opaque, &RecordEffect, false, true);
    const int before = Borrowed();
    GetCameraRegistry()->RenderCameras();
    ASSERT_EQ(2u, Calls().size());
    EXPECT_EQ("opaque", Calls()[0].effect);
    EXPECT_EQ("regular", Calls()[1].effect);
    EXPECT_EQ(Calls()[0].destination, Calls()[1].source) << "the regular chain reads the opaque chain's output";
    EXPECT_EQ(nullptr, Calls()[1].destination) << "into the back buffer";
    EXPECT_EQ(before, Borrowed());
}

TEST_F(ImageEffectsTest, AnEffectThatDestroysItsCameraEndsTheRenderSafely)
{
    TestListener& killer = Effect("killer");
    TestListener& after = Effect("after");
    // A lambda without captures converts to the same plain function pointer as RecordEffect. It
    // records the call before destroying anything, so the call counts even though the camera goes
    // away during it.
    camera->AddImageFilter(&killer,
                           [](Object* behaviour, Object* source, Object* destination) {
                               RecordEffect(behaviour, source, destination);
                               if (Camera* eye = GetCameraRegistry()->GetCurrentCamera())
                                   DestroyObjectChecked(&eye->GetGameObject());
                           },
                           false, false);
    // This effect would run next if the chain went on; the single recorded call shows that it
    // stopped.
    camera->AddImageFilter(&after, &RecordEffect, false, false);
    const int before = Borrowed();
    // The camera dies in the middle of this render, so the fixture's camera pointer must not be
    // used afterwards.
    GetCameraRegistry()->RenderCameras();
    ASSERT_EQ(1u, Calls().size());
    EXPECT_EQ(before, Borrowed()) << "the chain's textures went back";
}

TEST_F(ImageEffectsTest, CubeRenderTexturesGetEveryFaceBlitted)
{
    BuiltinShaderScope builtins;
    // Rendering to cube maps depends on a device capability, so it is switched on before the faces
    // are asked for.
    GetGraphicsCaps().hasRenderToCubemap = true;
    RenderTexture* cube =
        static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
    cube->SetWidth(32);
    cube->SetHeight(32);
    cube->SetDimension(kTexDimCUBE);
    device.targetSetups.clear();
    device.draws.clear();
    // The mask has one bit for each face, and 0x3F sets all six.
    ASSERT_TRUE(camera->RenderCubeFaces(cube, 0x3F));
    ASSERT_TRUE(cube->IsCreated());
    EXPECT_EQ(6u, device.draws.size()) << "one copy quad per face (the scene is empty)";
    std::map<int, int> faces;
    // Setups for other textures are passed over; those on the cube's colour surface are counted by
    // face.
    for (const RenderTargetSetup& setup : device.targetSetups)
        if (setup.color[0] == cube->GetColorSurface())
            ++faces[setup.cubemapFace];
    // The size is checked before the loop below, because indexing the map with a missing face
    // would add it with a count of zero.
    EXPECT_EQ(6u, faces.size()) << "each face made the target";
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(1, faces[face]) << face;
}
}

namespace
{
// At shutdown the pool destroys its textures before the cameras go: the
// chain must not give back what no longer exists.
TEST_F(ImageEffectsTest, TargetsThePoolDestroyedAreNotGivenBackAgain)
{
    TestListener& a = Effect("a");
    ImageFilters filters;
    filters.AddImageFilter(Filter(a));
    filters.Prepare(true, false, 1);
    ASSERT_NE(nullptr, filters.GetFirstTarget());
    // The pool destroys its textures while the chain still holds pointers to them. Clear() has to
    // find out that they are gone and drop them without a release.
    GetTempBufferManager()->Cleanup();
    filters.Clear();
    EXPECT_EQ(nullptr, filters.GetFirstTarget());
    // Zero after Clear() shows that no stale target was put back into the pool.
    EXPECT_EQ(0, GetTempBufferManager()->GetTextureCount());
}
}
