#include "Runtime/Mono/ScriptingClasses.h"

const char* const kEngineAssemblyImageName = "OrvexEngine.dll";

const CommonScriptingClasses& GetCommonScriptingClasses()
{
    static const CommonScriptingClasses classes = {&mrt::kObjectClass, &mrt::kStringClass,  &mrt::kInt32Class,
                                                   &mrt::kUInt32Class, &mrt::kSingleClass,  &mrt::kArrayClass,
                                                   &mrt::kSystemTypeClass};
    return classes;
}

ScriptingClassPtr ScriptingFindClass(const char*, const char* nameSpace, const char* className)
{
    if (className == nullptr)
        return nullptr;
    if (ScriptingClassPtr found = mrt::ClassFromName(mrt::GetCorlib(), nameSpace, className))
        return found;
    // Latest registered first: a program's (or a test's) own image may stand
    // in for classes of an earlier one.
    const std::vector<ScriptingImagePtr> images = mrt::GetImages();
    for (auto image = images.rbegin(); image != images.rend(); ++image)
        if (*image != mrt::GetCorlib())
            if (ScriptingClassPtr found = mrt::ClassFromName(*image, nameSpace, className))
                return found;
    return nullptr;
}
