/*
 * Hands out one constant table of core library classes, built on the first call and shared by all
 * callers.
 */
#include "Runtime/Mono/ScriptingClasses.h"

const CommonScriptingClasses& GetCommonScriptingClasses()
{
    // Filled by position, so the order must match the struct's members.
    static const CommonScriptingClasses classes = {&mrt::kObjectClass, &mrt::kStringClass,  &mrt::kInt32Class,
                                                   &mrt::kUInt32Class, &mrt::kSingleClass,  &mrt::kArrayClass,
                                                   &mrt::kSystemTypeClass};
    return classes;
}
