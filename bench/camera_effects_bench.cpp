// Command buffers and blits against the same work done plainly, same run.
// 1. A buffer of 1,000 recorded commands (global vectors and floats, and
//    DrawMesh of a cube with a one-pass material) executed on the recording
//    device, against making the same property-sheet, pass and mesh-draw calls
//    directly.
// 2. ImageFilters::Blit of a 256 x 256 render texture into another through a
//    material on the OpenGL ES device over Mesa, to glFinish, one blit per
//    frame of the buffer pool (its frame end untimed), against a
//    hand-written GL full-screen quad with the same program text, to glFinish
//    (on GL objects of its own with the same content).
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderingCommandBuffer.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/BareGL.h"
#include "bench/support/GLESBench.h"
#include "bench/support/ObjectModelEngine.h"
#include "bench/support/RenderingEngine.h"
#include "tests/support/CommandBufferRecorder.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MeshWriter.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
constexpr int kCommandCount = 1000;
constexpr int kBlitSize = 256;

void StartEngine()
{
    static const bool started = [] {
        orvex::bench::StartRenderingEngine();
        if (GetCameraRegistry() == nullptr)
            CreateCameraRegistry();
        return true;
    }();
    (void)started;
}

// ---- 1. the command buffer

struct CommandStep
{
    int kind;  // 0 vector, 1 float, 2 draw
    int32_t name;
    Vector4f value;
    Matrix4x4f matrix;
};

struct CommandBench
{
    orvex::test::RecordingGfxDevice device;
    Orvex::Material* material = nullptr;
    Mesh* mesh = nullptr;
    RenderingCommandBuffer* buffer = nullptr;
    std::vector<CommandStep> steps;

    CommandBench()
    {
        StartEngine();
        device.SetLogging(false);
        SetGfxDevice(&device);
        material = Orvex::Material::CreateMaterialFromShaderText(
            "Shader \"Bench/One\" { SubShader { Pass { Color (1, 1, 1, 1) } } }", 0);
        mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        orvex::test::BuildCube(*mesh);
        // Four vectors, four floats and two draws in each ten.
        for (int i = 0; i < kCommandCount; ++i)
        {
            CommandStep step;
            const int slot = i % 10;
            step.kind = slot < 4 ? 0 : (slot < 8 ? 1 : 2);
            step.name = FastPropertyName::FromText(("_Bench" + std::to_string(i % 40)).c_str());
            step.value = Vector4f(float(i), 1.0f, 2.0f, 3.0f);
            step.matrix.SetTranslate(Vector3f(float(i % 7), 0.0f, 5.0f));
            steps.push_back(step);
        }
        buffer = RenderingCommandBuffer::Create("bench");
        orvex::test::CommandBufferRecorder recorder(*buffer);
        for (const CommandStep& step : steps)
        {
            if (step.kind == 0)
                recorder.SetGlobalVector(step.name, step.value);
            else if (step.kind == 1)
                recorder.SetGlobalFloat(step.name, step.value.x);
            else
                recorder.DrawMesh(step.matrix, mesh->GetInstanceID(), material->GetInstanceID(), 0, 0);
        }
    }

    void Direct()
    {
        GlobalShaderState& globals = GetGlobalShaderState();
        Shader* shader = material->GetShader();
        const int subShader = shader->GetActiveSubShaderIndex();
        DeviceMatrixScope matrices(device);
        for (const CommandStep& step : steps)
        {
            if (step.kind == 0)
                globals.globalProperties.SetVector(step.name, step.value);
            else if (step.kind == 1)
                globals.globalProperties.SetFloat(step.name, step.value.x);
            else
            {
                ShaderPropertyBlock block;
                SetupObjectMatrix(step.matrix, 1);
                if (const ChannelAssignments* channels = material->SetPass(0, globals, subShader))
                {
                    device.SetMaterialProperties(block);
                    DrawMeshWithChannels(*channels, *mesh, 0);
                }
            }
        }
    }
};

struct BlitBench;
BlitBench& GetBlitBench();

// Made after the blit's set-up, whose device fills the capability record
// both parts run under.
CommandBench& GetCommandBench()
{
    static CommandBench& bench = (GetBlitBench(), *new CommandBench());
    SetGfxDevice(&bench.device);
    return bench;
}

void BM_ExecuteThousandCommands(benchmark::State& state)
{
    CommandBench& bench = GetCommandBench();
    GlobalShaderState& globals = GetGlobalShaderState();
    for (auto _ : state)
    {
        bench.buffer->Execute(globals);
        bench.device.draws.clear();
    }
    state.counters["commands"] = kCommandCount;
}
BENCHMARK(BM_ExecuteThousandCommands)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

void BM_DirectThousandCalls(benchmark::State& state)
{
    CommandBench& bench = GetCommandBench();
    for (auto _ : state)
    {
        bench.Direct();
        bench.device.draws.clear();
    }
    state.counters["calls"] = kCommandCount;
}
BENCHMARK(BM_DirectThousandCalls)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

// ---- 2. the blit

const char* const kVertexStage =
    "varying vec2 uv;\n"
    "uniform mat4 glstate_matrix_mvp;\n"
    "attribute vec4 _glesVertex;\n"
    "attribute vec4 _glesMultiTexCoord0;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  uv = _glesMultiTexCoord0.xy;\n"
    "}\n";
const char* const kFragmentStage =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D _MainTex;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(_MainTex, uv).bgra;\n"
    "}\n";

std::string BlitShaderText()
{
    // Appended to one string: GCC 12 misreads the inlined copies of a chain
    // of temporaries (operator+) as out-of-bounds.
    std::string text("Shader \"Bench/Swizzle\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { "
                     "Pass { Cull Off ZWrite Off ZTest Always Program \"vp\" { SubProgram \"gles \" { "
                     "\"!!GLES\n#ifdef VERTEX\n");
    text.append(kVertexStage).append("#endif\n#ifdef FRAGMENT\n").append(kFragmentStage);
    text.append("#endif\n\" } } } } }");
    return text;
}

struct BlitBench
{
    GfxDeviceGLES* device = nullptr;
    RenderTexture* source = nullptr;
    RenderTexture* destination = nullptr;
    Orvex::Material* material = nullptr;
    GLuint framebuffer = 0, color = 0, program = 0, quad = 0, sourceTexture = 0;
    GLint mvpAt = -1, textureAt = -1;
    std::string error;

    BlitBench()
    {
        StartEngine();
        device = orvex::bench::StartGLESDevice(error);
        if (device == nullptr)
            return;
        GetCameraRegistry()->SetWindowRect(Rectf(0, 0, kBlitSize, kBlitSize));
        for (RenderTexture** texture : {&source, &destination})
        {
            *texture = static_cast<RenderTexture*>(Object::Produce(RenderTexture::kClassID, 0, kMemBaseObject, kCreateDefault));
            (*texture)->SetWidth(kBlitSize);
            (*texture)->SetHeight(kBlitSize);
            (*texture)->SetDepthFormat(0);
            (*texture)->OnAfterLoad(0);
            if (!(*texture)->Create())
                error = "no render texture";
        }
        orvex::test::LogCapture parseLog;
        material = Orvex::Material::CreateMaterialFromShaderText(BlitShaderText(), 0);
        if (!material->GetShader()->IsSupported())
            error = "the blit shader does not run: " + parseLog.AllText();
        if (!error.empty())
            return;
        // The source: a known colour.
        RenderTexture::SetActive(source);
        device->Clear(1, ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f), 1.0f, 0);
        RenderTexture::SetActive(nullptr);
        MakeBare();
    }

    // GL objects of its own with the same content: a source texture of the
    // source's size and colour, the destination, the program from the same
    // text, the quad.
    void MakeBare()
    {
        const std::vector<uint8_t> texels = [] {
            std::vector<uint8_t> bytes(size_t(kBlitSize) * kBlitSize * 4);
            for (size_t i = 0; i < bytes.size(); i += 4)
            {
                bytes[i] = 51;
                bytes[i + 1] = 102;
                bytes[i + 2] = 153;
                bytes[i + 3] = 255;
            }
            return bytes;
        }();
        glGenTextures(1, &sourceTexture);
        glBindTexture(GL_TEXTURE_2D, sourceTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kBlitSize, kBlitSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kBlitSize, kBlitSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const GLuint vertex = orvex::bench::CompileBareStage(GL_VERTEX_SHADER, kVertexStage);
        const GLuint fragment = orvex::bench::CompileBareStage(GL_FRAGMENT_SHADER, kFragmentStage);
        if (!complete || vertex == 0 || fragment == 0)
        {
            error = "bare GL set-up failed";
            return;
        }
        program = orvex::bench::LinkBareProgram(vertex, fragment, {{0, "_glesVertex"}, {3, "_glesMultiTexCoord0"}});
        if (program == 0)
        {
            error = "bare GL program did not link";
            return;
        }
        mvpAt = glGetUniformLocation(program, "glstate_matrix_mvp");
        textureAt = glGetUniformLocation(program, "_MainTex");
        // The unit square as a strip: position (x, y, 0.1), uv (x, y).
        const float vertices[] = {0, 0, 0.1f, 0, 0, 1, 0, 0.1f, 1, 0, 0, 1, 0.1f, 0, 1, 1, 1, 0.1f, 1, 1};
        glGenBuffers(1, &quad);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        device->InvalidateState();
    }

    void EngineBlit()
    {
        ImageFilters::Blit(source, destination, material, 0, true, -1);
        glFinish();
    }

    // What a plain program does for a full-screen copy: target, viewport and
    // state, the program with its matrix and texture, the quad.
    void BareBlit()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kBlitSize, kBlitSize);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDepthMask(GL_FALSE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindVertexArray(0);
        glUseProgram(program);
        Matrix4x4f ortho;
        ortho.SetOrtho(0, 1, 0, 1, -1, 100);
        glUniformMatrix4fv(mvpAt, 1, GL_FALSE, ortho.GetPtr());
        glUniform1i(textureAt, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, sourceTexture);
        glBindSampler(0, 0);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        if (const GLenum failure = glGetError(); failure != GL_NO_ERROR && error.empty())
            error = "bare GL error " + std::to_string(failure);
    }

    // Both copies hold the source's colour, swizzled, in the middle.
    void CheckCopiesAgree()
    {
        uint8_t engine[4] = {}, plain[4] = {};
        EngineBlit();
        RenderTexture::SetActive(destination);
        device->GetRenderTargetState().ApplyPendingTargets();
        const bool read = device->ReadPixels(kBlitSize / 2, kBlitSize / 2, 1, 1, engine);
        RenderTexture::SetActive(nullptr);
        BareBlit();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(kBlitSize / 2, kBlitSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, plain);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        device->InvalidateState();
        // 0.6 -> 153 in red after the swizzle.
        if (!read || std::abs(engine[0] - 153) > 2 || std::abs(plain[0] - engine[0]) > 2 ||
            std::abs(plain[2] - engine[2]) > 2)
            error = "the copies differ: engine " + std::to_string(engine[0]) + "," + std::to_string(engine[1]) + "," +
                    std::to_string(engine[2]) + " plain " + std::to_string(plain[0]) + "," + std::to_string(plain[1]) +
                    "," + std::to_string(plain[2]);
    }
};

BlitBench& GetBlitBench()
{
    static BlitBench bench;
    return bench;
}

BlitBench* ReadyBlit(benchmark::State& state)
{
    BlitBench& bench = GetBlitBench();
    static bool checked = false;
    if (bench.device != nullptr)
        SetGfxDevice(bench.device);
    if (!checked && bench.error.empty())
    {
        bench.CheckCopiesAgree();
        checked = true;
    }
    if (bench.error.empty())
        return &bench;
    state.SkipWithError(bench.error.c_str());
    return nullptr;
}

void BM_ImageFiltersBlit256(benchmark::State& state)
{
    BlitBench* bench = ReadyBlit(state);
    if (bench == nullptr)
        return;
    bench->device->InvalidateState();
    // Blits run inside the frames of the frame loop, whose end (the device's
    // EndFrame) advances the buffer pool so that buffers the GPU has finished
    // with come back for reuse. A loop that never ended a frame would keep
    // every blit's vertex buffer in flight and make each blit create and keep
    // a new one, which a running engine never does. The rest of EndFrame is
    // about the back buffer, which this off-screen context lacks (framebuffer
    // 0 is incomplete), and the frame's end is not the blit's work: only the
    // pool's frame advances, untimed.
    for (auto _ : state)
    {
        bench->EngineBlit();
        state.PauseTiming();
        BufferPoolGLES::Get().AdvanceFrame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImageFiltersBlit256)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);

void BM_BareGLQuad256(benchmark::State& state)
{
    BlitBench* bench = ReadyBlit(state);
    if (bench == nullptr)
        return;
    for (auto _ : state)
        bench->BareBlit();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bench->device->InvalidateState();
}
BENCHMARK(BM_BareGLQuad256)->Unit(benchmark::kMicrosecond)->Apply(orvex::bench::Measure<1000, 5>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ExecuteThousandCommands", "BM_DirectThousandCalls", 1.5);
ORVEX_BENCH_TARGET_WITHIN("BM_ImageFiltersBlit256", "BM_BareGLQuad256", 1.3);
