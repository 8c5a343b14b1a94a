// The play-mode web camera's frame for the kit on the OpenGL ES device over
// Mesa: GetPixels32AndBufferFrame at 640 x 480 (the camera's texture drawn
// by the buffer camera into a temporary render texture, read back into a
// texture and taken as 32-bit colours) against ReadPixels plus GetPixels32
// of the same size from a render texture (1.2x).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Runtime/WebCamImpl.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/GLESBench.h"
#include "bench/support/PlayerBench.h"
#include "bench/support/VesprinAppBench.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PlayModeProfiles.h"
#include "tests/support/UnlitShaderText.h"

namespace
{
using namespace Vesprin;
const char* const kAssembly = "VesprinWebCamBench.dll";
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

int32_t TheEditor()
{
    return 1;
}

// Every camera asked for and resampled at 640 x 480, 30 fps.
ProfileCollection VgaProfiles()
{
    return ProfileCollection::New(ProfileData{Vec2I{kWidth, kHeight}, Vec2I{kWidth, kHeight}, 30}, mrt::DictionaryNew());
}

struct WebCamFrames
{
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::unique_ptr<orvex::test::FakeVrixWrapper> kit;
    GfxDeviceGLES* device = nullptr;
    WebCamImpl* webCam = nullptr;
    OrvexEngine::RenderTexture* target = nullptr;
    OrvexEngine::Texture2D* read = nullptr;
    std::string error;

    WebCamFrames()
    {
        kit = orvex::bench::StartAppOverScriptedKit();
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&TheEditor));
        device = orvex::bench::StartGLESDevice(error);
        if (device == nullptr)
            return;
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kWidth, kHeight));
        // The buffer quad's shader, found by name in the player's shader list.
        orvex::test::LogCapture parseLog;
        Orvex::Material* unlit = Orvex::Material::CreateMaterialFromShaderText(
            orvex::test::UnlitShaderText("Unlit/Texture", "gl_FragColor = texture2D(_MainTex, uv);", true), 0);
        if (!unlit->GetShader()->IsSupported())
        {
            error = "the unlit shader does not run: " + parseLog.AllText();
            return;
        }
        auto* mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        mapper->GetShaders().Add(unlit->GetShader(), "Unlit/Texture");
        SetManagerInContext(kScriptMapper, mapper);

        orvex::test::UseProfiles<&VgaProfiles>();
        webCam = WebCamImpl::New(mrt::ArrayNew(&OrvexEngine::Camera::kClassDef, 0), 8, mrt::StringNew(""), false);
        mrt::HandleNew(webCam);
        WebCamImpl::Update(webCam);  // the blank camera's first frame sizes everything
        if (!WebCamImpl::get_IsTextureSizeAvailable(webCam) || WebCamImpl::get_ActualWidth(webCam) != kWidth ||
            WebCamImpl::get_ActualHeight(webCam) != kHeight)
        {
            error = "the web camera is not sized 640 x 480";
            return;
        }
        // The baseline's render texture (of the kind the buffer camera draws
        // into, kept) and read-back texture, of the same size.
        target = OrvexEngine::RenderTexture::GetTemporary(kWidth, kHeight, 16, OrvexEngine::RenderTextureFormat::Default,
                                                          OrvexEngine::RenderTextureReadWrite::Default, 1);
        mrt::HandleNew(target);
        read = OrvexEngine::Texture2D::New(kWidth, kHeight);
        mrt::HandleNew(read);
        if (mrt::ArrayLength(WebCamImpl::GetPixels32AndBufferFrame(webCam)) != uint32_t(kWidth * kHeight))
            error = "the web camera's frame is not 640 x 480 colours";
    }
};

WebCamFrames* Prepared(benchmark::State& state)
{
    static WebCamFrames* made = new WebCamFrames();
    if (!made->error.empty())
    {
        state.SkipWithError(made->error.c_str());
        return nullptr;
    }
    return made;
}

void BM_GetPixels32AndBufferFrame(benchmark::State& state)
{
    WebCamFrames* frames = Prepared(state);
    if (frames == nullptr)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(WebCamImpl::GetPixels32AndBufferFrame(frames->webCam));
}
BENCHMARK(BM_GetPixels32AndBufferFrame)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<200, 3>);

// The read-back alone: a render texture of the same size made active, read
// into a texture, its pixels taken.
void BM_ReadPixelsAndGetPixels32(benchmark::State& state)
{
    WebCamFrames* frames = Prepared(state);
    if (frames == nullptr)
        return;
    const OrvexEngine::Rect rect{0, 0, float(kWidth), float(kHeight)};
    for (auto _ : state)
    {
        OrvexEngine::RenderTexture::set_active(frames->target);
        OrvexEngine::Texture2D::ReadPixels(frames->read, rect, 0, 0, false);
        benchmark::DoNotOptimize(OrvexEngine::Texture2D::GetPixels32(frames->read));
    }
}
BENCHMARK(BM_ReadPixelsAndGetPixels32)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::Measure<200, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_GetPixels32AndBufferFrame", "BM_ReadPixelsAndGetPixels32", 1.2);
