#pragma once
// The platform's optional native-thread extension: with
// "AR_EXT_BX_NATIVETHREAD" among its extensions and the functions "aract"
// and "ardct" in its table, the calling thread can be made a native thread
// of the platform and back. Without them both hooks answer false.
namespace VRIX
{
bool activateNativeThread();
bool deactivateNativeThread();
// The hook of the key under the extension list given; true unless the
// extension or function is missing or the function answers -1.
bool CallNativeThreadHook(const char* extensions, const char* key);
}
