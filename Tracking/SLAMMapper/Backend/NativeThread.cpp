/*
 * Looks up an optional platform function by key and calls it on the current thread, once the
 * extension string is seen to list its extension.
 */
#include "Tracking/SLAMMapper/Backend/NativeThread.h"

#include <cstring>

#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
bool CallNativeThreadHook(const char* extensions, const char* key)
{
    if (extensions == nullptr || std::strstr(extensions, "AR_EXT_BX_NATIVETHREAD") == nullptr)
        return false;
    const PLExtensionFunction function = PLGetExtensionFunction(key);
    if (function == nullptr)
        return false;
    // Any answer but -1 counts as success, 0 included.
    return reinterpret_cast<int (*)()>(function)() != -1;
}

bool activateNativeThread()
{
    return CallNativeThreadHook(PLGetString(kPLStringExtensions), "aract");
}

bool deactivateNativeThread()
{
    return CallNativeThreadHook(PLGetString(kPLStringExtensions), "ardct");
}
}
