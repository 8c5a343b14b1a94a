// OrvexEngine.Font: whether a font rasterises its characters on demand.
#include "Runtime/TextRendering/Font.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
ScriptingBool Font_get_dynamic(ScriptingObjectPtr self)
{
    // The font is an engine object reached through ScriptingThis, unlike the event and style
    // records behind m_Ptr. The native bool is converted to the script's boolean type.
    return ToScriptingBool(ScriptingThis<TextRenderingPrivate::Font>(self).IsDynamic());
}
}

void CollectFontBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Font::get_dynamic", &Font_get_dynamic),
    });
}
