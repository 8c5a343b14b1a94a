// OrvexEngine.Gizmos: the player draws no gizmos, so every call returns
// without looking at its arguments.
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
void Gizmos_Ignore2(const void*, const void*) {}
void Gizmos_Ignore1(const void*) {}
}

void CollectGizmosBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawLine", &Gizmos_Ignore2),
        InternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawWireCube", &Gizmos_Ignore2),
        InternalCall("OrvexEngine.Gizmos::INTERNAL_CALL_DrawCube", &Gizmos_Ignore2),
        InternalCall("OrvexEngine.Gizmos::INTERNAL_set_color", &Gizmos_Ignore1),
        InternalCall("OrvexEngine.Gizmos::INTERNAL_set_matrix", &Gizmos_Ignore1),
    });
}
