#pragma once
// OpenGL ES tests that draw with built-in resources: the time manager, the
// mesh library's dynamic buffer, and a built-in resources file of the test's
// own written from a writer's set and used for its length; the scene, the
// shaders and the process's built-in resources handed back afterwards.
#include "tests/Runtime/GfxDevice/opengles/ProgramDrawFixture.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "Runtime/Textures/RenderTexture.h"
#include "tests/support/BuiltinResourceFiles.h"
#include "tests/support/GoldenScene.h"

namespace orvex::test
{
class BuiltinResourcesGLTest : public GLESProgramDrawTest
{
protected:
    void SetUp() override
    {
        EnsureTimeManager();
        SetDynamicVBOFactory(&CreateGenericDynamicVBO);
    }
    void TearDown() override
    {
        if (device != nullptr)
        {
            RenderTexture::SetActive(nullptr);
            device->DestroyDynamicVBO();
        }
        ClearRenderedScene();
        StopUsingBuiltinResourcesFile();
        SetDynamicVBOFactory(nullptr);
        GLESProgramDrawTest::TearDown();
    }
    // The ES 2 device made current and the set written to a file named for
    // this process and used; false without a device or when the file cannot
    // be written.
    bool StartWithBuiltins(const std::vector<orvex::tools::BuiltinObject>& objects, const char* name)
    {
        if (StartDevice(kGLES20) == nullptr)
            return false;
        SetGfxDevice(device);
        const std::string path = testing::TempDir() + name + "_" + std::to_string(getpid());
        if (!WriteBuiltinResourcesFile(path, objects))
            return false;
        UseBuiltinResourcesFile(path);
        return true;
    }
};
}
