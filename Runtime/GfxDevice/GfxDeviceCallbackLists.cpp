#include "Runtime/GfxDevice/GfxDeviceCallbackLists.h"

GfxDeviceCallbackLists& GetGfxDeviceCallbackLists()
{
    // Zero from program load to exit, like the global lists.
    static GfxDeviceCallbackLists lists;
    return lists;
}
