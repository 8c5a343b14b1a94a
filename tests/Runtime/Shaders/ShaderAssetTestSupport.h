#pragma once
// What the tests of the shader and material assets share: a recording device
// running Metal programs, shader assets made from texts (destroyed with the
// fixture), the error shader from a built-in resources file, and type trees
// as lines of text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/RecordingGfxDevice.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
class RunningTestProgram : public GpuProgram
{
public:
    void ApplyParameters(const GpuProgramParameters&, const uint8_t*) override {}
};

inline GpuProgram* MakeRunningTestProgram(const char*, CreateGpuProgramOutput&)
{
    return ORVEX_NEW(RunningTestProgram, kMemGfxDevice)();
}

// The error shader of these tests: magenta, a Metal program pass and a
// fixed-function fallback.
inline const char* ErrorShaderText()
{
    return "Shader \"Hidden/InternalErrorShader\" {"
           " SubShader { Pass { Program \"vp\" { SubProgram \"metal \" { \"metal_vs error\" } }"
           " Program \"fp\" { SubProgram \"metal \" { \"metal_fs magenta\" } } } }"
           " SubShader { Pass { Color (1, 0, 1, 1) } } }";
}

class ShaderAssetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device.SetRenderer(kGfxRendererMetal);
        SetGfxDevice(&device);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeRunningTestProgram);
    }
    void TearDown() override
    {
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (Object* object = FindLoadedObject(*it))
                DestroySingleObject(object);
        objects.clear();
        CleanupShaders();
        StopUsingBuiltinResourcesFile();
        GetShadersQueuedForDefault().clear();
        GetShadersQueuedForSubShaderCheck().clear();
        SetGpuProgramMaker(kGpuProgramFamilyMetal, nullptr);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // A registered shader asset parsed from text.
    Shader* MakeShader(const std::string& text)
    {
        Shader* shader = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
        objects.push_back(shader->GetInstanceID());
        shader->SetScript(text);
        return shader;
    }
    // Any object of the class, destroyed with the fixture.
    template<class T>
    T* Make()
    {
        T* object = static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
        objects.push_back(object->GetInstanceID());
        return object;
    }
    // The error shader from a built-in resources file; its runtime shader
    // becomes the default.
    Shader* UseErrorShader()
    {
        const std::string path = TestPath("builtin resources");
        EXPECT_TRUE(WriteBuiltinResourcesFile(path, {{17, Shader::kClassID, "Internal-ErrorShader.shader",
                                                      ErrorShaderText()}}));
        UseBuiltinResourcesFile(path);
        Shader* error = GetErrorShader();
        EXPECT_NE(nullptr, error);
        return error;
    }
    RecordingGfxDevice device;
    std::vector<InstanceID> objects;
};

// "depth type name" per node, in tree order.
inline std::vector<std::string> TreeLines(const TypeTree& tree)
{
    std::vector<std::string> lines;
    std::vector<TypeTreeIterator> stack{tree.Root()};
    while (!stack.empty())
    {
        const TypeTreeIterator it = stack.back();
        stack.pop_back();
        lines.push_back(std::to_string(it->m_Depth) + " " + it.GetTypeName() + " " + it.GetFieldName());
        std::vector<TypeTreeIterator> children;
        for (TypeTreeIterator child = it.FirstChild(); !child.IsNull(); child = child.NextSibling())
            children.push_back(child);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return lines;
}

// The lines of the nodes below the named top-level field.
inline std::vector<std::string> FieldTreeLines(const TypeTree& tree, const char* field)
{
    std::vector<std::string> all = TreeLines(tree), out;
    bool inside = false;
    for (const std::string& line : all)
    {
        if (line.rfind("1 ", 0) == 0)
            inside = line.size() >= std::strlen(field) && line.compare(line.size() - std::strlen(field), std::string::npos, field) == 0;
        if (inside)
            out.push_back(line);
    }
    return out;
}
}
