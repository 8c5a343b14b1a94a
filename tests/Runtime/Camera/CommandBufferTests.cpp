// Command buffers recorded in the stream format and executed on the
// recording device: each command's effect, the targets, cube face and
// matrices that come back, temporaries, and streams that are damaged.
#include "tests/Runtime/Camera/RenderFixture.h"

#include "Runtime/Camera/CommandBufferLists.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/Runtime/Camera/BuiltinShaderFixture.h"
#include "tests/support/CommandBufferRecorder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"

using namespace orvex::test;

// The mesh classes are registered by this program's intermediate-renderer
// tests.
namespace
{
bool SameMatrix(const Matrix4x4f& a, const Matrix4x4f& b)
{
    return std::memcmp(a.GetPtr(), b.GetPtr(), 64) == 0;
}

// Gives each test one camera, made current, and one empty command buffer. A test appends commands
// through Record(), plays them with Run(), and then reads the recording device, the global
// property sheet or the log.
class CommandBufferTest : public CameraRenderTest
{
protected:
    void SetUp() override
    {
        CameraRenderTest::SetUp();
        // Messages logged once are remembered beyond a single run, so a warning from an earlier
        // test would be swallowed here and a count of 1 would come out as 0. TearDown clears them
        // again for the tests that follow.
        ClearLoggedOnceMessages();
        camera = &MakeCamera("eye");
        // Execute is handed the shader state but no camera, so the camera has to be current before
        // a test runs commands whose targets depend on it.
        GetCameraRegistry()->SetCurrentCamera(camera);
        buffer = RenderingCommandBuffer::Create("test buffer");
    }
    void TearDown() override
    {
        buffer->Release();
        ClearLoggedOnceMessages();
        CameraRenderTest::TearDown();
    }
    // This method hides the class of the same name inside the fixture, which is why GlobalTexture
    // below has to write its return type as ::Texture.
    RenderTexture* Texture(int size = 32, int dimension = kTexDim2D)
    {
        RenderTexture* texture =
            static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetDimension(dimension);
        return texture;
    }
    void Run() { buffer->Execute(GetGlobalShaderState()); }
    // Each call makes a new recorder over the same stream, so commands from successive calls add
    // up in order. A test that wants a fresh sequence has to clear the stream itself.
    CommandBufferRecorder Record() { return CommandBufferRecorder(*buffer); }
    static int32_t Name(const char* text) { return FastPropertyName::FromText(text); }
    // Gives null both when the property was not set and when it has no texture environment, so a
    // failed lookup shows up as a failed comparison and not as a crash.
    static ::Texture* GlobalTexture(int32_t name)
    {
        const Prismel::TextureProperty* property = GetGlobalShaderState().globalProperties.FindTexture(name);
        return property != nullptr && property->texEnv != nullptr ? property->texEnv->GetTexture() : nullptr;
    }
    Camera* camera = nullptr;
    RenderingCommandBuffer* buffer = nullptr;
};

TEST_F(CommandBufferTest, TargetsCubeFaceAndMatricesComeBackAfterABufferThatChangedThem)
{
    GetGraphicsCaps().hasRenderToCubemap = true;
    RenderTexture* cube = Texture(32, kTexDimCUBE);
    RenderTexture* other = Texture();
    RenderTexture* second = Texture();
    // Face 3 is chosen because it differs from the default of 0: a restore that brought back the
    // texture but forgot the face would be noticed.
    ASSERT_TRUE(RenderTexture::SetActive(cube, 0, 3));
    Matrix4x4f view;
    view.SetTranslate(Vector3f(1, 2, 3));
    device.SetViewMatrix(view);
    // The surfaces are remembered as pointers, so the checks after the run ask for the very same
    // surfaces and not merely equal ones.
    RenderSurfaceBase* const color = device.GetActiveRenderColorSurface(0);
    RenderSurfaceBase* const depth = device.GetActiveRenderDepthSurface();

    Matrix4x4f moved;
    moved.SetTranslate(Vector3f(0, 0, 9));
    const CommandTarget colors[2] = {CommandTarget::Texture(other->GetInstanceID()),
                                     CommandTarget::Texture(second->GetInstanceID())};
    Record().SetRenderTarget(CommandTarget::Texture(other->GetInstanceID()));
    Record().ClearRenderTarget(ColorRGBAf(1, 0, 0, 1), 7, 1.0f, 0);
    Record().SetRenderTargetMulti(2, colors, CommandTarget::Texture(other->GetInstanceID()));
    Record().SetGlobalMatrix(Name("_CommandMatrix"), moved);
    // Making the cube active above may itself have been recorded. Clearing here leaves just the
    // setups of the run: index 0 is the single target, 1 the pair, 2 the restore.
    device.targetSetups.clear();
    Run();

    ASSERT_EQ(3u, device.targetSetups.size()) << "two changes and the restore";
    EXPECT_EQ(other->GetColorSurface(), device.targetSetups[0].color[0]);
    EXPECT_EQ(2, device.targetSetups[1].colorCount);
    EXPECT_EQ(second->GetColorSurface(), device.targetSetups[1].color[1]);
    ASSERT_EQ(1u, device.clears.size());
    EXPECT_EQ(7u, device.clears[0].flags);
    EXPECT_EQ(cube, RenderTexture::GetActive());
    EXPECT_EQ(3, device.GetActiveCubeFace());
    EXPECT_EQ(3, device.targetSetups[2].cubemapFace);
    EXPECT_EQ(color, device.GetActiveRenderColorSurface(0));
    EXPECT_EQ(depth, device.GetActiveRenderDepthSurface());
    EXPECT_TRUE(SameMatrix(view, device.GetViewMatrix()));

    // Built-in target 2 of a camera that draws to the back buffer is the back
    // buffer; built-in 1 the active texture.
    buffer->GetStream().clear();
    // The run starts with the cube active again. Target 2 switches to the back buffer, target 1
    // then resolves to what is active at that moment, so the back buffer a second time, and the
    // restore brings the cube back as the third setup.
    Record().SetRenderTarget(CommandTarget::Builtin(2));
    Record().SetRenderTarget(CommandTarget::Builtin(1));
    device.targetSetups.clear();
    Run();
    ASSERT_EQ(3u, device.targetSetups.size());
    EXPECT_EQ(device.GetBackBufferColorSurface(), device.targetSetups[0].color[0]);
    EXPECT_EQ(device.GetBackBufferColorSurface(), device.targetSetups[1].color[0]) << "the back buffer was active by then";
    EXPECT_EQ(cube->GetColorSurface(), device.targetSetups[2].color[0]);
}

TEST_F(CommandBufferTest, MissingTargetsWarnOnceAndLeaveTheTargetAlone)
{
    LogCapture log;
    Record().SetRenderTarget(CommandTarget::Temporary(Name("_NeverObtained")));
    Record().SetRenderTarget(CommandTarget::Builtin(5));
    Record().SetGlobalTexture(Name("_Global"), CommandTarget::Temporary(Name("_NeverObtained")));
    device.targetSetups.clear();
    // Three runs of three failing commands make nine failures, yet each of the three messages is
    // expected one time.
    for (int run = 0; run < 3; ++run)
        Run();
    // No setup at all also means that the restore at the end of a run is left out when no command
    // changed the target.
    EXPECT_TRUE(device.targetSetups.empty());
    EXPECT_EQ(1u, log.CountContaining("CommandBuffer: temporary render texture _NeverObtained not found while "
                                      "executing test buffer (SetRenderTarget)"));
    EXPECT_EQ(1u, log.CountContaining("CommandBuffer: built-in render texture type 5 not found while executing "
                                      "test buffer (SetRenderTarget)"));
    // The same missing name was already reported for SetRenderTarget. The command is part of the
    // text, so this one counts as a message of its own.
    EXPECT_EQ(1u, log.CountContaining("(SetGlobalTexture)"));
}

TEST_F(CommandBufferTest, TemporariesAreGlobalTexturesUntilReleasedAndAllGoBackAtTheEnd)
{
    TempBufferManager& pool = *GetTempBufferManager();
    // Textures in use are the total less the free ones. Later counts are compared with this value,
    // so anything the pool held beforehand does not matter.
    const int before = pool.GetTextureCount() - pool.GetFreeCount();
    const int32_t name = Name("_Temporary");
    Record().GetTemporaryRT(name, 16, 16);
    Record().GetTemporaryRT(name, 8, 8, 0, 0, 0);
    // Releasing a name that was not obtained must leave the other entries as they are.
    Record().ReleaseTemporaryRT(Name("_NotThere"));
    Record().GetTemporaryRT(Name("_Third"), -1, -1);
    Record().GetTemporaryRT(Name("_Refused"), 16, 16, 0, 0, 1, 0, 3);  // three samples: refused
    Record().ReleaseTemporaryRT(Name("_Third"));
    Record().SetRenderTarget(CommandTarget::Temporary(name));
    device.targetSetups.clear();
    Run();
    // Of the four requests one is refused and _Third is released again within the buffer, which
    // leaves the 16 x 16 and the 8 x 8 texture in the order they were obtained.
    ASSERT_EQ(2u, buffer->GetTemporaries().size()) << "both of the same name kept; the refused one not recorded";
    RenderTexture* second = buffer->GetTemporaries()[1].texture;
    EXPECT_EQ(8, second->GetWidth());
    EXPECT_EQ(0, second->GetSettings().m_FilterMode);
    // The two ways of finding a temporary differ for a repeated name: the later request overwrites
    // the global property, while a command target searches the entries from the front and so gets
    // the 16 x 16 one.
    EXPECT_EQ(second, GlobalTexture(name)) << "the global names the second";
    ASSERT_EQ(2u, device.targetSetups.size());
    EXPECT_EQ(buffer->GetTemporaries()[0].texture->GetColorSurface(), device.targetSetups[0].color[0])
        << "a name finds its first entry";
    // The end of Execute does not give temporaries back; both stay in use until they are released.
    EXPECT_EQ(before + 2, pool.GetTextureCount() - pool.GetFreeCount());

    // The camera's lists give them back at the end of each render.
    camera->GetCommandBuffers().Add(10, buffer);
    // The entries left from the direct run and whatever this render obtains must all go back, so
    // the count falls from before + 2 to before.
    GetCameraRegistry()->RenderCameras();
    EXPECT_TRUE(buffer->GetTemporaries().empty());
    EXPECT_EQ(before, pool.GetTextureCount() - pool.GetFreeCount());

    // Textures the pool destroyed meanwhile (its shutdown) are not given back.
    camera->GetCommandBuffers().Clear(10);
    Run();
    ASSERT_FALSE(buffer->GetTemporaries().empty());
    // The buffer still lists its textures when the pool destroys them. ReleaseTemporaries must
    // drop such entries without touching the pool; a total of 0 afterwards shows that nothing was
    // put back.
    pool.Cleanup();
    buffer->ReleaseTemporaries();
    EXPECT_TRUE(buffer->GetTemporaries().empty());
    EXPECT_EQ(0, pool.GetTextureCount());
}

TEST_F(CommandBufferTest, GlobalValuesAndBlitsReachTheSheetAndTheDevice)
{
    BuiltinShaderScope builtins;
    RenderTexture* source = Texture();
    RenderTexture* destination = Texture();
    Matrix4x4f matrix;
    matrix.SetScale(Vector3f(2, 3, 4));
    Record().SetGlobalFloat(Name("_F"), 0.25f);
    Record().SetGlobalVector(Name("_V"), Vector4f(1, 2, 3, 4));
    Record().SetGlobalMatrix(Name("_M"), matrix);
    Record().SetGlobalTexture(Name("_T"), CommandTarget::Texture(source->GetInstanceID()));
    Record().Blit(CommandTarget::Texture(source->GetInstanceID()), CommandTarget::Texture(destination->GetInstanceID()));
    Orvex::Material* twoPasses = MakeMaterial(ShaderWithPasses("Test/Two", {"Always", "Always"}));
    // Pass -1 stands for every pass of the material, so this blit draws two quads and the one
    // before it, which names no material, draws one: three in all.
    Record().Blit(CommandTarget::Texture(source->GetInstanceID()), CommandTarget::Texture(destination->GetInstanceID()),
                  twoPasses->GetInstanceID(), -1);
    device.draws.clear();
    Run();
    const Prismel::PropertySheet& sheet = GetGlobalShaderState().globalProperties;
    // The lookup returns a pointer, null for a missing property, so it is asserted before the next
    // line reads through it. The vector and the matrix below follow the same pattern.
    ASSERT_NE(nullptr, sheet.FindFloat(Name("_F")));
    EXPECT_FLOAT_EQ(0.25f, *sheet.FindFloat(Name("_F")));
    ASSERT_NE(nullptr, sheet.FindVector(Name("_V")));
    EXPECT_EQ(Vector4f(1, 2, 3, 4), *sheet.FindVector(Name("_V")));
    ASSERT_NE(nullptr, sheet.FindMatrix(Name("_M")));
    EXPECT_TRUE(SameMatrix(matrix, *sheet.FindMatrix(Name("_M"))));
    EXPECT_EQ(source, GlobalTexture(Name("_T")));
    EXPECT_EQ(3u, device.draws.size()) << "one copy quad, then both passes";
    EXPECT_EQ(nullptr, RenderTexture::GetActive()) << "the back buffer again";
}

TEST_F(CommandBufferTest, DrawCommandsDrawEachPassOrLogTheirInvalidPassOnce)
{
    Orvex::Material* twoPasses = MakeMaterial(ShaderWithPasses("Test/Two", {"Always", "Always"}));
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
    BuildCube(*mesh);
    TestRenderer& box = MakeDrawn("box", 5, {twoPasses});
    ShaderPropertyBlock overrides;
    overrides.AddFloat(Name("_Override"), 2.0f);
    LogCapture log;
    // One command with one pass index. The draws are those of a single run, a null error means
    // that no message is checked, and once tells whether the message is held back after its first
    // appearance.
    struct Case
    {
        uint32_t code;
        int pass;
        int draws;
        const char* error;
        bool once = true;
    };
    const Case cases[] = {
        {kRenderCommandDrawMesh, -1, 2, nullptr},
        {kRenderCommandDrawMesh, 2, 0, "RenderingCommandBuffer: invalid pass index 2 in DrawMesh"},
        {kRenderCommandDrawMesh, 1, 1, nullptr},
        {kRenderCommandDrawRenderer, -1, 2, nullptr},
        {kRenderCommandDrawRenderer, -3, 0, "RenderingCommandBuffer: invalid pass index -3 in DrawRenderer"},
        {kRenderCommandDrawProcedural, -1, 2, nullptr},
        {kRenderCommandDrawProcedural, 5, 0, "RenderingCommandBuffer: invalid pass index 5 in DrawProcedural"},
        {kRenderCommandDrawProceduralIndirect, 0, 0, "Can't do indirect Graphics.DrawProcedural", false},
    };
    Matrix4x4f at;
    at.SetTranslate(Vector3f(0, 0, 4));
    for (const Case& c : cases)
    {
        // The stream is emptied for each case but the log is not. The counts still hold because
        // each expected text names its own command and pass.
        buffer->GetStream().clear();
        CommandBufferRecorder recorder = Record();
        switch (c.code)
        {
        case kRenderCommandDrawMesh:
            recorder.DrawMesh(at, mesh->GetInstanceID(), twoPasses->GetInstanceID(), 0, int16_t(c.pass), &overrides);
            break;
        case kRenderCommandDrawRenderer:
            recorder.DrawRenderer(box.GetInstanceID(), twoPasses->GetInstanceID(), 0, int16_t(c.pass));
            break;
        case kRenderCommandDrawProcedural:
            recorder.DrawProcedural(at, twoPasses->GetInstanceID(), c.pass, kPrimitiveTriangles, 3, 1, &overrides);
            break;
        default:
            recorder.DrawProceduralIndirect(at, twoPasses->GetInstanceID(), c.pass, kPrimitiveTriangles, 7, 0);
            break;
        }
        device.draws.clear();
        SceneEvents().clear();
        // The device's draw call count is not reset between cases, so procedural draws are
        // measured as the difference from this value.
        const int drawCalls = device.GetFrameStats().drawCalls;
        // The second run is what tells a message logged once from one logged each time. It also
        // doubles the draws: a mesh with pass -1 gives 2 passes x 2 runs = 4.
        Run();
        Run();
        // Each kind of command is counted where it leaves its trace: meshes in the device's draw
        // list, the renderer in the scene events, and procedural draws in the frame statistics.
        const int drawn = c.code == kRenderCommandDrawMesh       ? int(device.draws.size())
                          : c.code == kRenderCommandDrawRenderer ? int(EventsWith({"box.Render"}).size())
                                                                 : device.GetFrameStats().drawCalls - drawCalls;
        EXPECT_EQ(2 * c.draws, drawn) << c.code << " pass " << c.pass;
        if (c.error != nullptr)
        {
            EXPECT_EQ(c.once ? 1u : 2u, log.CountContaining(c.error)) << "once, however often the buffer runs";
        }
    }
    EXPECT_TRUE(SameMatrix(Matrix4x4f(), device.GetWorldMatrix())) << "the world matrix comes back";

    // Missing materials and meshes skip the command silently.
    buffer->GetStream().clear();
    Record().DrawMesh(at, mesh->GetInstanceID(), 0, 0, -1);
    // The material's ID stands in the place of the mesh, so an object of the wrong type has to be
    // treated like a missing one.
    Record().DrawMesh(at, twoPasses->GetInstanceID(), twoPasses->GetInstanceID(), 0, -1);
    Record().DrawRenderer(0, twoPasses->GetInstanceID(), 0, -1);
    device.draws.clear();
    const size_t messages = log.Count();
    Run();
    EXPECT_TRUE(device.draws.empty());
    EXPECT_EQ(messages, log.Count());
}

TEST_F(CommandBufferTest, UnknownCodesAndDamagedStreamsEndOnlyTheirBuffer)
{
    LogCapture log;
    RenderingCommandBuffer* later = RenderingCommandBuffer::Create("later");
    // This buffer leaves a value in the global sheet, which later shows whether the list went on
    // after the damaged buffer before it.
    CommandBufferRecorder(*later).SetGlobalFloat(Name("_Later"), 5.0f);
    CommandBufferLists& lists = camera->GetCommandBuffers();

    struct Case
    {
        const char* what;
        void (*record)(dynamic_array<uint8_t>& stream);
        const char* message;
    };
    // The first entry expects 14 as the previous command although nothing ran before it: that is
    // the value reported at the start of a stream, and the second entry shows that 14 is itself no
    // known command.
    const Case cases[] = {
        {"unknown first code", [](dynamic_array<uint8_t>& s) { CommandBufferRecorder(s).Code(20); },
         "Unknown RenderingCommandBuffer command: 20 (previous command: 14) in test buffer"},
        {"unknown after a command",
         [](dynamic_array<uint8_t>& s) {
             CommandBufferRecorder(s).SetGlobalFloat(1, 1.0f);
             CommandBufferRecorder(s).Code(14);
         },
         "Unknown RenderingCommandBuffer command: 14 (previous command: 10) in test buffer"},
        {"record cut short",
         [](dynamic_array<uint8_t>& s) {
             CommandBufferRecorder(s).SetGlobalMatrix(1, Matrix4x4f());
             // The record is left four bytes short, so its code can be read but its data cannot.
             s.resize_uninitialized(s.size() - 4);
         },
         "RenderingCommandBuffer: command 12 runs past the end of the stream in test buffer"},
        {"overrides past the end",
         [](dynamic_array<uint8_t>& s) {
             ShaderPropertyBlock block;
             block.AddVector(1, Vector4f(1, 2, 3, 4));
             CommandBufferRecorder(s).DrawMesh(Matrix4x4f(), 0, 0, 0, -1, &block);
             // Here the matrix and IDs are complete and the cut falls in the overrides that follow
             // them, a part whose length depends on counts in the stream.
             s.resize_uninitialized(s.size() - 8);
         },
         "RenderingCommandBuffer: command 1 runs past the end of the stream in test buffer"},
        {"override counts that overflow",
         [](dynamic_array<uint8_t>& s) {
             CommandBufferRecorder(s).DrawProcedural(Matrix4x4f(), 0, -1, 0, 3, 1);
             const int32_t counts[2] = {0x7FFFFFFF, 0x40000000};
             // With no overrides given, the record ends in its two counts, which are replaced here
             // by huge ones. For example, 0x40000000 entries of four bytes come to 2^32, which is
             // 0 in 32 bits, so a size computed that way could appear to fit.
             std::memcpy(s.data() + s.size() - 8, counts, 8);
         },
         "RenderingCommandBuffer: command 2 runs past the end of the stream in test buffer"},
        {"a code cut short",
         [](dynamic_array<uint8_t>& s) {
             CommandBufferRecorder(s).SetGlobalFloat(1, 1.0f);
             // Two stray bytes are less than a whole code, so there is no number to report and the
             // message names just the command before them, 10.
             s.push_back(3);
             s.push_back(0);
         },
         "RenderingCommandBuffer: truncated command (previous command: 10) in test buffer"},
        {"too many colour targets",
         [](dynamic_array<uint8_t>& s) {
             const CommandTarget colors[8] = {};
             CommandBufferRecorder(s).SetRenderTargetMulti(9, colors, CommandTarget());
         },
         "RenderingCommandBuffer: SetRenderTargetMulti needs 1 to 8 colour targets, got 9 in test buffer"},
        {"no colour target",
         [](dynamic_array<uint8_t>& s) { CommandBufferRecorder(s).SetRenderTargetMulti(0, nullptr, CommandTarget()); },
         "RenderingCommandBuffer: SetRenderTargetMulti needs 1 to 8 colour targets, got 0 in test buffer"},
    };
    for (const Case& c : cases)
    {
        lists.ClearAll();
        buffer->GetStream().clear();
        c.record(buffer->GetStream());
        // Exactly the recorded bytes: a read past them is caught.
        buffer->GetStream().shrink_to_fit();
        // Back to 0 for each case, so that the 5 found below can come from this case's run and not
        // from the one before. It also makes sure the property exists when it is read.
        GetGlobalShaderState().globalProperties.SetFloat(Name("_Later"), 0.0f);
        // The damaged buffer goes in first; in the other order the later one would have run before
        // the damage was met and would prove nothing.
        lists.Add(10, buffer);
        lists.Add(10, later);
        device.targetSetups.clear();
        lists.Execute(10, GetGlobalShaderState());
        // The log gathers the messages of all cases, which works because no two cases expect the
        // same text.
        EXPECT_TRUE(log.Contains(c.message)) << c.what << "\n" << log.AllText();
        // A bad command must not have set a target before it was refused, which matters most for
        // the two cases with a wrong number of colour targets.
        EXPECT_TRUE(device.targetSetups.empty()) << c.what;
        EXPECT_FLOAT_EQ(5.0f, *GetGlobalShaderState().globalProperties.FindFloat(Name("_Later")))
            << c.what << ": the next buffer of the list still runs";
    }
    // The lists still refer to both buffers after the last case, so they are emptied before the
    // buffers are released.
    lists.ClearAll();
    later->Release();
}
}
