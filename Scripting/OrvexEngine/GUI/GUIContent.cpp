/*
 * Makes the text, image and tooltip holders that controls draw, and describes their class to the
 * managed runtime. Scripts enter through the two constructors on an object already allocated,
 * native callers through New, which allocates first; both end in Construct. The class constructor
 * fills the statics with shared contents, and Temp overwrites one of them and hands it out, so its
 * result holds until the next call. ClearStaticCache lets go of what the shared contents last
 * pointed at.
 */
#include "Scripting/OrvexEngine/GUI/GUIContent.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
// Writes the two strings and leaves m_Image as the allocation made it, so a content starts without
// an image.
void Construct(GUIContent* self)
{
    self->m_Text = mrt::StringNew("");
    self->m_Tooltip = mrt::StringNew("");
}
void GUIContent_ctor(GUIContent* self)
{
    Construct(self);
}
// The text is stored as given, null included, in place of the empty string Construct has just put
// there.
void GUIContent_ctorText(GUIContent* self, mrt::String* text)
{
    Construct(self);
    self->m_Text = text;
}
void GUIContentClassConstructor()
{
    GUIContent::Statics* statics = static_cast<GUIContent::Statics*>(mrt::ClassGetStatics(&GUIContent::kClassDef));
    // Kept in a static so that Temp and ClearStaticCache can reset a tooltip by storing a
    // reference, with no new string for each control drawn.
    statics->s_EmptyText = mrt::StringNew("");
    statics->none = GUIContent::New(mrt::StringNew(""));
    statics->s_Text = GUIContent::New();
    statics->s_Image = GUIContent::New();
    statics->s_TextImage = GUIContent::New();
}
const mrt::FieldDef kGUIContentFields[] = {
    MRT_FIELD_FLAGS(GUIContent, m_Text, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUIContent, m_Image, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(GUIContent, m_Tooltip, mrt::kFieldAttrPrivate),
    MRT_STATIC_FIELD(GUIContent::Statics, none),
    MRT_STATIC_FIELD(GUIContent::Statics, s_Text),
    MRT_STATIC_FIELD(GUIContent::Statics, s_Image),
    MRT_STATIC_FIELD(GUIContent::Statics, s_TextImage),
    mrt::FieldDef{"s_EmptyText", mrt::TypeRef{&mrt::kStringClass, 0},
                  static_cast<int32_t>(offsetof(GUIContent::Statics, s_EmptyText)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr},
};
const mrt::MethodDef kGUIContentMethods[] = {
    mrt::InstanceMethod<&GUIContent_ctor>(".ctor"),
    mrt::InstanceMethod<&GUIContent_ctorText>(".ctor"),
    mrt::StaticMethod<static_cast<GUIContent* (*)(mrt::String*)>(&GUIContent::Temp)>("Temp", mrt::kMethodAttrPrivate),
    mrt::StaticMethod<&GUIContent::ClearStaticCache>("ClearStaticCache", mrt::kMethodAttrPrivate),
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
                                             .methods = kGUIContentMethods,
                                             .methodCount = MRT_COUNT(kGUIContentMethods),
                                             .staticsSize = sizeof(GUIContent::Statics),
                                             .classConstructor = &GUIContentClassConstructor,
                                             .image = &kImage};

GUIContent::Statics& GUIContent::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

GUIContent* GUIContent::New()
{
    GUIContent* self = static_cast<GUIContent*>(mrt::ObjectNew(&kClassDef));
    Construct(self);
    return self;
}

GUIContent* GUIContent::New(mrt::String* text)
{
    GUIContent* self = New();
    self->m_Text = text;
    return self;
}

GUIContent* GUIContent::Temp(mrt::String* t)
{
    Statics& statics = GetStatics();
    // The write goes into the shared object: after Temp with A and then Temp with B, both callers
    // hold the same content and it reads B.
    statics.s_Text->m_Text = t;
    statics.s_Text->m_Tooltip = statics.s_EmptyText;
    return statics.s_Text;
}

void GUIContent::ClearStaticCache()
{
    Statics& statics = GetStatics();
    mrt::String* empty = statics.s_EmptyText;
    // Null rather than the empty string: the statics then no longer keep the last text or texture
    // reachable.
    statics.s_Text->m_Text = nullptr;
    statics.s_Text->m_Tooltip = empty;
    statics.s_Image->m_Image = nullptr;
    statics.s_Image->m_Tooltip = empty;
    statics.s_TextImage->m_Text = nullptr;
    statics.s_TextImage->m_Image = nullptr;
}
}
