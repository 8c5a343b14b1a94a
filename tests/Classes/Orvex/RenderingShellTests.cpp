#include <vector>

#include <gtest/gtest.h>

#include "Classes/Orvex/RenderingShell.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Settings/BuildSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"

namespace
{
const bool g_RenderingShellSettingsRegistered = (RegisterSettingsClasses(), true);

std::vector<int> RenderingAPIsFor(const std::vector<int32_t>& codes, int capacity)
{
    BuildSettings* build = static_cast<BuildSettings*>(
        Object::Produce(ClassNameToID("BuildSettings"), 0, kMemBaseObject, kCreateDefault));
    for (int32_t code : codes)
        build->m_GraphicsAPIs.push_back(code);
    SetManagerInContext(kBuildSettings, build);
    int apis[8] = {};
    const int count = OrvexGetRenderingAPIs(capacity, apis);
    SetManagerInContext(kBuildSettings, nullptr);
    DestroySingleObject(build);
    return std::vector<int>(apis, apis + count);
}
}

TEST(RenderingShell, TheBuildsInterfaceListMapsToCodesWithOpenGLES2AsFallback)
{
    EXPECT_EQ((std::vector<int>{apiMetal, apiOpenGLES3, apiOpenGLES2}), RenderingAPIsFor({16, 11, 8}, 3));
    EXPECT_EQ((std::vector<int>{apiOpenGLES3}), RenderingAPIsFor({11, 16}, 1));
    EXPECT_EQ((std::vector<int>{apiOpenGLES2}), RenderingAPIsFor({2, 17}, 3));
    EXPECT_EQ((std::vector<int>{apiOpenGLES2}), RenderingAPIsFor({}, 3));
    // Only the first capacity entries are looked at: a skipped code is not made up for.
    EXPECT_EQ((std::vector<int>{apiOpenGLES3}), RenderingAPIsFor({5, 11, 8}, 2));
}
