// Command-buffer streams from untrusted bytes, executed on the recording
// device. Byte 0 picks the form: even, the rest is the stream itself; odd, the
// rest is a recipe of 8-byte steps (command code, then arguments) recorded in
// the stream format with the harness's own textures, material and names, so
// the commands reach their targets, temporaries and draws; with bit 1 the
// recorded stream is then cut at the share byte 1 gives. The buffer runs
// twice (once-only messages, temporaries kept between runs), gives its
// temporaries back, and the device's targets must be as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzEngine.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/CommandBufferRecorder.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
// The harness's material needs the real shader class, in place before the
// object model starts (a libFuzzer program starts it on its first input).
const bool g_Registered = (RegisterShaderClasses(), true);

using orvex::test::CommandBufferRecorder;
using orvex::test::CommandTarget;

// The harness's objects, made for one input and destroyed after it.
struct Fixture
{
    RenderTexture* textures[2] = {};
    Orvex::Material* material = nullptr;
    int32_t names[3] = {};

    Fixture()
    {
        for (RenderTexture*& texture : textures)
        {
            texture = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
            texture->SetWidth(16);
            texture->SetHeight(16);
        }
        material = Orvex::Material::CreateMaterialFromShaderText(
            "Shader \"Fuzz/Two\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { "
            "Pass { Color (1, 0, 0, 1) } Pass { Color (0, 1, 0, 1) } } }",
            0);
        names[0] = FastPropertyName::FromText("_FuzzA");
        names[1] = FastPropertyName::FromText("_FuzzB");
        names[2] = FastPropertyName::FromText("_MainTex");
    }
    ~Fixture()
    {
        Shader* shader = material->GetShader();
        DestroySingleObject(material);
        if (shader != nullptr)
            DestroySingleObject(shader);
        for (RenderTexture* texture : textures)
            DestroySingleObject(texture);
    }
};

CommandTarget PickTarget(const Fixture& fixture, uint8_t choice)
{
    switch (choice % 6)
    {
    case 0: return CommandTarget();
    case 1: return CommandTarget::Texture(fixture.textures[0]->GetInstanceID());
    case 2: return CommandTarget::Texture(fixture.textures[1]->GetInstanceID());
    case 3: return CommandTarget::Builtin(int32_t(choice / 6 % 16));
    default: return CommandTarget::Temporary(fixture.names[choice % 3]);
    }
}

void RecordRecipe(const Fixture& fixture, const uint8_t* steps, size_t size, dynamic_array<uint8_t>& stream)
{
    CommandBufferRecorder recorder(stream);
    const int32_t material = fixture.material->GetInstanceID();
    Matrix4x4f matrix;
    for (size_t at = 0; at + 8 <= size; at += 8)
    {
        const uint8_t* s = steps + at;
        const int16_t pass = int16_t(int(s[2] % 5) - 2);
        ShaderPropertyBlock overrides;
        if (s[3] & 1)
            overrides.AddVector(fixture.names[s[3] % 3], Vector4f(s[4], s[5], s[6], s[7]));
        switch (s[0] % 16)
        {
        case 0: recorder.DrawRenderer(int32_t(s[1]), material, s[4], pass); break;
        case 1: recorder.DrawMesh(matrix, int32_t(s[1]), (s[5] & 1) ? material : 0, s[4], pass, &overrides); break;
        case 2: recorder.DrawProcedural(matrix, material, pass, int32_t(s[4] % 8) - 1, s[5], s[6] % 3, &overrides); break;
        case 3: recorder.DrawProceduralIndirect(matrix, material, pass, s[4] % 6, s[5], s[6], &overrides); break;
        case 4: recorder.SetRenderTarget(PickTarget(fixture, s[1])); break;
        case 5:
        {
            const CommandTarget colors[8] = {PickTarget(fixture, s[2]), PickTarget(fixture, s[3]), PickTarget(fixture, s[4]),
                                             PickTarget(fixture, s[5])};
            recorder.SetRenderTargetMulti(int32_t(s[1] % 11) - 1, colors, PickTarget(fixture, s[6]));
            break;
        }
        case 6: recorder.Blit(PickTarget(fixture, s[1]), PickTarget(fixture, s[4]), (s[5] & 1) ? material : 0, pass); break;
        case 7: recorder.ClearRenderTarget(ColorRGBAf(s[1] / 255.0f, 0, 0, 1), s[4], s[5] / 255.0f, s[6]); break;
        case 8:
            recorder.GetTemporaryRT(fixture.names[s[1] % 3], int32_t(int8_t(s[4])), int32_t(int8_t(s[5])), s[6] % 24,
                                    s[7] % 4, s[2], s[3] % 3, 1 << (s[2] % 5));
            break;
        case 9: recorder.ReleaseTemporaryRT(fixture.names[s[1] % 3]); break;
        case 10: recorder.SetGlobalFloat(fixture.names[s[1] % 3], s[4]); break;
        case 11: recorder.SetGlobalVector(fixture.names[s[1] % 3], Vector4f(s[4], s[5], s[6], s[7])); break;
        case 12: recorder.SetGlobalMatrix(fixture.names[s[1] % 3], matrix); break;
        case 13: recorder.SetGlobalTexture(fixture.names[s[1] % 3], PickTarget(fixture, s[4])); break;
        default: recorder.Code(s[1]); break;
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(RenderTexture::kClassID);
    if (GetTempBufferManager() == nullptr)
        CreateTempBufferManager();
    static orvex::test::RecordingGfxDevice device;
    device.SetLogging(false);
    GfxDevice* previous = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    SetGfxDevice(&device);
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    orvex::test::AllowRenderTextures(caps);
    {
        Fixture fixture;
        RenderingCommandBuffer* buffer = RenderingCommandBuffer::Create("fuzz");
        dynamic_array<uint8_t>& stream = buffer->GetStream();
        if ((data[0] & 1) == 0)
        {
            stream.resize_uninitialized(size - 1);
            std::memcpy(stream.data(), data + 1, size - 1);
        }
        else
        {
            RecordRecipe(fixture, data + 2, size - 2, stream);
            if ((data[0] & 2) != 0)
                stream.resize_uninitialized(stream.size() * data[1] / 255);
        }
        // Exactly the bytes given: a read past them is caught.
        stream.shrink_to_fit();

        RenderTexture::SetActive(fixture.textures[0]);
        RenderSurfaceBase* const color = device.GetActiveRenderColorSurface(0);
        GlobalShaderState& globals = GetGlobalShaderState();
        buffer->Execute(globals);
        buffer->Execute(globals);
        if (device.GetActiveRenderColorSurface(0) != color)
            std::abort();
        buffer->Release();
        RenderTexture::SetActive(nullptr);
        for (int32_t name : fixture.names)
            globals.globalProperties.SetTexture(name, nullptr);
    }
    // The pool's textures go too: nothing outlives the input.
    GetTempBufferManager()->Cleanup();
    device.targetSetups.clear();
    device.draws.clear();
    device.clears.clear();
    device.surfaceRequests.clear();
    caps = savedCaps;
    if (previous != nullptr)
        SetGfxDevice(previous);
    return 0;
}
