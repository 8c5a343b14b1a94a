#include "Scripting/OrvexEngine/GUI/GUIContent.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
const mrt::FieldDef kGUIContentFields[] = {
    MRT_FIELD_FLAGS(GUIContent, m_Text, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUIContent, m_Image, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUIContent, m_Tooltip, mrt::kFieldAttrPrivate),
};
}

const mrt::ClassDef GUIContent::kClassDef = {.nameSpace = "OrvexEngine",
                                             .name = "GUIContent",
                                             .parent = &mrt::kObjectClass,
                                             .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSerializable,
                                             .elementType = mrt::kTypeClass,
                                             .instanceSize = sizeof(GUIContent),
                                             .fields = kGUIContentFields,
                                             .fieldCount = MRT_COUNT(kGUIContentFields),
                                             .image = &kImage};

GUIContent* GUIContent::New()
{
    GUIContent* self = static_cast<GUIContent*>(mrt::ObjectNew(&kClassDef));
    self->m_Text = mrt::StringNew("");
    self->m_Tooltip = mrt::StringNew("");
    return self;
}
}
