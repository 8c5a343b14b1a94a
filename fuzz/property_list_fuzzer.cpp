// A property list from bytes, read by both of its readers as the player
// reads them: as the main bundle's "Info.plist" (through the bundle's info
// dictionary, then the keys the shell asks for used as the status bar, the
// loading indicator and the splash screen use them) and as the store's
// "iTunesMetadata.plist" beside the Documents folder (its "itemId" entry, as
// the kit's item identifier is read). Whatever the bytes, the info dictionary
// is a dictionary and the item identifier is text the file held.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Classes/UI/SplashScreen.h"
#include "Platform/Services/FoundationValue.h"
#include "Platform/Services/UIKit.h"
#include "Tracking/Platform/PlatformInfo.h"

namespace
{
struct Folder
{
    Folder() : path("/tmp/property_list_" + std::to_string(getpid()))
    {
        ::mkdir(path.c_str(), 0755);
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

void Write(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        __builtin_trap();
    if (size != 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

void Describe(const orvex::foundation::ValuePtr& value)
{
    if (value == nullptr)
        return;
    value->Description();
    value->BoolValue();
    value->IntegerValue();
    for (const orvex::foundation::ValuePtr& item : value->ArrayValue())
        Describe(item);
    for (const auto& entry : value->DictionaryEntries())
        Describe(entry.second);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Folder folder;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Describe(orvex::ui::ParsePropertyList(text));

    Write(folder.path + "/Info.plist", data, size);
    orvex::ui::SetMainBundlePath(folder.path);
    const orvex::foundation::ValuePtr info = orvex::ui::MainBundleInfoDictionary();
    if (info == nullptr || !info->IsDictionary())
        __builtin_trap();
    Describe(info);
    if (orvex::foundation::ValuePtr hidden = orvex::ui::MainBundleInfoValue("UIStatusBarHidden"))
        hidden->BoolValue();
    if (orvex::foundation::ValuePtr style = orvex::ui::MainBundleInfoValue("UIStatusBarStyle"))
        style->Description();
    if (orvex::foundation::ValuePtr indicator = orvex::ui::MainBundleInfoValue("Orvex_LoadingActivityIndicatorStyle"))
        indicator->IntegerValue();
    const SplashEnvironment environment = SplashEnvironment::Current();
    const SplashFlags flags = ComputeSplashFlags(environment);
    for (int orientation = 1; orientation <= 4; ++orientation)
        LaunchImageName(environment, flags, orientation);
    orvex::ui::SetMainBundlePath("");

    const std::string store = folder.path + "/iTunesMetadata.plist";
    Write(store, data, size);
    if (PLItemIdFromPropertyList(store).size() > size)
        __builtin_trap();
    return 0;
}
