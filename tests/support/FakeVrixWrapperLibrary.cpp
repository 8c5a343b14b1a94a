// libVRIXWrapper.so (the tests' desktop library): a few of the kit's C functions, for the desktop
// wrapper's look-up by name (it lacks the others on purpose), with what
// they received kept for the test to read.
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
std::string g_LastText;
int g_Calls = 0;
}

extern "C" {
// The play-mode web camera's plug-in test.
__attribute__((visibility("default"))) int32_t vrixCheckNativePluginSupport()
{
    return 1;
}
__attribute__((visibility("default"))) int32_t cameraDeviceInitCamera(int32_t direction)
{
    ++g_Calls;
    return direction + 40;
}
__attribute__((visibility("default"))) int32_t dataSetExists(const char* relativePath, int32_t storageType)
{
    ++g_Calls;
    g_LastText = relativePath != nullptr ? relativePath : "<null>";
    return storageType == 2 ? 1 : 0;
}
// A name of 200 bytes for id 200, "target" for the others; copied only when
// it fits with its zero.
__attribute__((visibility("default"))) int32_t dataSetGetTrackableName(void*, int32_t trackableId, char* name,
                                                                        int32_t nameMaxLength)
{
    ++g_Calls;
    const std::string text = trackableId == 200 ? std::string(200, 'n') : "target";
    if (name == nullptr || int64_t(text.size()) + 1 > nameMaxLength)
        return 0;
    std::memcpy(name, text.c_str(), text.size() + 1);
    return 1;
}
__attribute__((visibility("default"))) int32_t hasSurfaceBeenRecreated()
{
    ++g_Calls;
    return 2;
}
__attribute__((visibility("default"))) int32_t eyewearIsSeeThru()
{
    ++g_Calls;
    return 2;
}
__attribute__((visibility("default"))) const char* fakeVrixLastText()
{
    return g_LastText.c_str();
}
__attribute__((visibility("default"))) int fakeVrixCallCount()
{
    return g_Calls;
}
}
