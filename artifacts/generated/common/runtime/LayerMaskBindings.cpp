// OrvexEngine.LayerMask: the tag manager's layer names.
#include <string>

#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Logging/LogAssert.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// A layer outside 0-31 logs "Layer index out of bounds" and has the empty
// name, also while no tag manager exists.
ScriptingStringPtr LayerMask_LayerToName(int32_t layer)
{
    std::string name;
    if (TagManager* tags = GetTagManager())
        name = tags->LayerToName(layer);
    else if (layer < 0 || layer >= TagManager::kLayerCount)
        LogMessage("Layer index out of bounds", 0, "", __LINE__, kLogModeError);
    return ScriptingStringNewLength(name.data(), name.size());
}

// -1 when no layer has the name (a null name is the empty one, which no
// layer has).
int32_t LayerMask_NameToLayer(ScriptingStringPtr name)
{
    const ScriptingUTF8String text(name);
    TagManager* tags = GetTagManager();
    return tags != nullptr ? tags->NameToLayer(text.Get()) : -1;
}
}

void CollectLayerMaskBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.LayerMask::LayerToName", &LayerMask_LayerToName),
        InternalCall("OrvexEngine.LayerMask::NameToLayer", &LayerMask_NameToLayer),
    });
}
