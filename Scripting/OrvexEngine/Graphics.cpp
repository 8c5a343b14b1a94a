/*
 * Carries the scripts' rendering calls over to the engine's natives through CallInternal, whose
 * template argument is the native's signature text. A new object takes two steps: NewWrapper
 * allocates the managed wrapper, then a create call ties a native object to it, and later calls
 * pass that wrapper as self. Flags cross through ManagedBool, enums as int32_t and structs by
 * address. The work done on this side is small: choosing the size natives for plain or render
 * textures, sizing mip levels, turning property names into ids and keeping the static event of
 * RectTransform, whose class tables come first.
 */
#include "Scripting/OrvexEngine/Graphics.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/InternalCall.h"

namespace OrvexEngine
{
namespace
{
// EngineClassShell takes the name as a template argument. A string literal is not allowed there,
// so the text needs a named array with static storage.
constexpr char kTransformShellName[] = "Transform";

// Allocates the managed half of an engine object, with the class looked up by name. T just sets
// the type of the returned pointer and is not checked against className, so the two must be kept
// in step by hand. The caller goes on to the native create call.
template<class T>
T* NewWrapper(const char* className)
{
    return static_cast<T*>(mrt::ObjectNew(EngineClassDef(className)));
}

// Stands in for virtual dispatch: the size accessors of Texture ask it which native family an
// object belongs to. The answer comes from the object's runtime class, not from the C++ type of
// the pointer.
bool IsRenderTexture(Texture* texture)
{
    // A function-local static, so the lookup by name runs on the first call and later calls reuse
    // the pointer.
    static const mrt::ClassDef* const renderTexture = EngineClassDef("RenderTexture");
    // klass is read through the pointer, so NotNull has to come first. The size accessors rely on
    // this check as well, since they call here before anything else.
    return mrt::ClassIsSubclassOf(NotNull(texture)->klass, renderTexture);
}

// The entry that the method table below publishes; the work is done by the member of the same
// name.
void RectTransform_SendReapplyDrivenProperties(RectTransform* driven)
{
    RectTransform::SendReapplyDrivenProperties(driven);
}
// Describes to the runtime the one method that native code calls on this class, under its managed
// name. Renaming the C++ function is harmless, while changing the string changes the name the
// runtime knows.
const mrt::MethodDef kRectTransformMethods[] = {
    mrt::StaticMethod<&RectTransform_SendReapplyDrivenProperties>("SendReapplyDrivenProperties"),
};
// Describes the event's slot in Statics, the block that GetStatics returns.
const mrt::FieldDef kRectTransformFields[] = {
    MRT_STATIC_FIELD(RectTransform::Statics, reapplyDrivenProperties),
};
// The delegate's parameter list: a single RectTransform.
const mrt::TypeRef kReapplyParameters[] = {mrt::TypeRef{&RectTransform::kClassDef, 0}};
// The 1 is the length of kReapplyParameters. The argument array built in
// SendReapplyDrivenProperties has to agree with it in number and order.
const mrt::MethodDef kReapplyInvoke = DelegateInvokeDef(kReapplyParameters, 1);

// Fills in the definition of a sealed attribute class without fields or methods, which is why an
// instance is no larger than a bare mrt::Object. The name goes into the definition as given, so it
// has to live as long as the definition does; the string literals passed below do.
constexpr mrt::ClassDef AttributeClassDef(const char* name)
{
    return mrt::ClassDef{.nameSpace = "OrvexEngine",
                         .name = name,
                         .parent = &mrt::kAttributeClass,
                         .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = sizeof(mrt::Object),
                         .image = &kImage};
}
}

// A const at namespace scope is normally private to its translation unit; the extern declarations
// in Graphics.h are what make these two visible to other code.
const mrt::ClassDef kSerializeFieldClass = AttributeClassDef("SerializeField");
const mrt::ClassDef kSerializePrivateVariablesClass = AttributeClassDef("SerializePrivateVariables");

// Sizes and counts are derived from the structs and tables, so a longer table needs no edit here.
// The parent is the shell definition of Transform, reached through a template on its name.
const mrt::ClassDef RectTransform::kClassDef = {.nameSpace = "OrvexEngine",
                                                .name = "RectTransform",
                                                .parent = EngineClassShell<kTransformShellName>(),
                                                .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(RectTransform),
                                                .fields = kRectTransformFields,
                                                .fieldCount = MRT_COUNT(kRectTransformFields),
                                                .methods = kRectTransformMethods,
                                                .methodCount = MRT_COUNT(kRectTransformMethods),
                                                .staticsSize = sizeof(RectTransform::Statics),
                                                .image = &kImage};
// Names RectTransform as the enclosing class and kReapplyInvoke as the signature. The add and
// remove functions of the event pass this definition on to CombineAs and RemoveAs.
const mrt::ClassDef RectTransform::ReapplyDrivenProperties::kClassDef =
    NestedDelegateClassDef("ReapplyDrivenProperties", &RectTransform::kClassDef, &kReapplyInvoke);

// ---- QualitySettings ----

ColorSpace QualitySettings::get_activeColorSpace()
{
    // The native answers a signed 32-bit number, so Uninitialized (-1) comes through the cast
    // unchanged.
    return static_cast<ColorSpace>(CallInternal<"OrvexEngine.QualitySettings::get_activeColorSpace()", int32_t>());
}

// ---- Mesh and MeshFilter ----

Mesh* Mesh::New()
{
    // The wrapper has to exist first because the create call takes it as its argument. Calls that
    // work on the mesh belong after Internal_Create, when there is a native mesh behind the
    // wrapper.
    Mesh* mesh = NewWrapper<Mesh>("Mesh");
    Internal_Create(mesh);
    return mesh;
}
void Mesh::Internal_Create(Mesh* mono)
{
    // The signature lists the wrapper here because the managed method is static. For an instance
    // method such as Clear, self is passed first but does not appear in the text. A change to an
    // argument list needs the matching change in the string.
    CallInternal<"OrvexEngine.Mesh::Internal_Create(OrvexEngine.Mesh)">(mono);
}
void Mesh::Clear(Mesh* self, bool keepVertexLayout)
{
    CallInternal<"OrvexEngine.Mesh::Clear(System.Boolean)">(self, ManagedBool(keepVertexLayout));
}
mrt::Array* Mesh::get_vertices(Mesh* self)
{
    return CallInternal<"OrvexEngine.Mesh::get_vertices()", mrt::Array*>(self);
}
// mrt::Array* does not tell the element type; the signature does. Vertices and normals are
// Vector3[], uv is Vector2[] and triangles are Int32[], and the caller has to supply an array of
// that kind.
void Mesh::set_vertices(Mesh* self, mrt::Array* value)
{
    CallInternal<"OrvexEngine.Mesh::set_vertices(OrvexEngine.Vector3[])">(self, value);
}
void Mesh::set_normals(Mesh* self, mrt::Array* value)
{
    CallInternal<"OrvexEngine.Mesh::set_normals(OrvexEngine.Vector3[])">(self, value);
}
mrt::Array* Mesh::get_uv(Mesh* self)
{
    return CallInternal<"OrvexEngine.Mesh::get_uv()", mrt::Array*>(self);
}
void Mesh::set_uv(Mesh* self, mrt::Array* value)
{
    CallInternal<"OrvexEngine.Mesh::set_uv(OrvexEngine.Vector2[])">(self, value);
}
Bounds Mesh::get_bounds(Mesh* self)
{
    // The struct comes back through an address, the Bounds& of the signature, rather than as a
    // return value. The braces zero it first, so its contents are defined before the native writes
    // to it.
    Bounds value{};
    CallInternal<"OrvexEngine.Mesh::INTERNAL_get_bounds(OrvexEngine.Bounds&)">(self, &value);
    return value;
}
void Mesh::RecalculateNormals(Mesh* self)
{
    CallInternal<"OrvexEngine.Mesh::RecalculateNormals()">(self);
}
mrt::Array* Mesh::get_triangles(Mesh* self)
{
    return CallInternal<"OrvexEngine.Mesh::get_triangles()", mrt::Array*>(self);
}
void Mesh::set_triangles(Mesh* self, mrt::Array* value)
{
    CallInternal<"OrvexEngine.Mesh::set_triangles(System.Int32[])">(self, value);
}
int32_t Mesh::Internal_GetChangeCount(Mesh* self)
{
    return CallInternal<"OrvexEngine.Mesh::Internal_GetChangeCount()", int32_t>(self);
}

Mesh* MeshFilter::get_mesh(MeshFilter* self)
{
    return CallInternal<"OrvexEngine.MeshFilter::get_mesh()", Mesh*>(self);
}
void MeshFilter::set_mesh(MeshFilter* self, Mesh* value)
{
    CallInternal<"OrvexEngine.MeshFilter::set_mesh(OrvexEngine.Mesh)">(self, value);
}
Mesh* MeshFilter::get_sharedMesh(MeshFilter* self)
{
    return CallInternal<"OrvexEngine.MeshFilter::get_sharedMesh()", Mesh*>(self);
}
void MeshFilter::set_sharedMesh(MeshFilter* self, Mesh* value)
{
    CallInternal<"OrvexEngine.MeshFilter::set_sharedMesh(OrvexEngine.Mesh)">(self, value);
}

// ---- Shader ----

Shader* Shader::Find(mrt::String* name)
{
    return CallInternal<"OrvexEngine.Shader::Find(System.String)", Shader*>(name);
}
// Gives the integer that the nameID overload of Material::SetTexture takes; the overload with a
// name calls this first.
int32_t Shader::PropertyToID(mrt::String* name)
{
    return CallInternal<"OrvexEngine.Shader::PropertyToID(System.String)", int32_t>(name);
}

// ---- Texture ----

int32_t Texture::get_width(Texture* self)
{
    // Render textures have their own size natives, so the class test must come before the choice.
    // Texture2D::MipSize also arrives here, through the inherited name, and takes the plain path.
    if (IsRenderTexture(self))
        return RenderTexture::get_width(static_cast<RenderTexture*>(self));
    return Internal_GetWidth(self);
}
int32_t Texture::get_height(Texture* self)
{
    if (IsRenderTexture(self))
        return RenderTexture::get_height(static_cast<RenderTexture*>(self));
    return Internal_GetHeight(self);
}
void Texture::set_width(Texture* self, int32_t value)
{
    // The raise leaves the function, so the cast below is reached with a render texture alone. A
    // plain texture, including a Texture2D, has no size setter.
    if (!IsRenderTexture(self))
        mrt::RaiseByName("System", "Exception", "not implemented");
    RenderTexture::set_width(static_cast<RenderTexture*>(self), value);
}
void Texture::set_height(Texture* self, int32_t value)
{
    if (!IsRenderTexture(self))
        mrt::RaiseByName("System", "Exception", "not implemented");
    RenderTexture::set_height(static_cast<RenderTexture*>(self), value);
}
int32_t Texture::Internal_GetWidth(Texture* self)
{
    return CallInternal<"OrvexEngine.Texture::Internal_GetWidth(OrvexEngine.Texture)", int32_t>(self);
}
int32_t Texture::Internal_GetHeight(Texture* self)
{
    return CallInternal<"OrvexEngine.Texture::Internal_GetHeight(OrvexEngine.Texture)", int32_t>(self);
}
void Texture::set_filterMode(Texture* self, FilterMode value)
{
    // The enum is turned into its underlying int32_t for the crossing, though the signature names
    // the managed enum type.
    CallInternal<"OrvexEngine.Texture::set_filterMode(OrvexEngine.FilterMode)">(self, static_cast<int32_t>(value));
}
void Texture::set_wrapMode(Texture* self, TextureWrapMode value)
{
    CallInternal<"OrvexEngine.Texture::set_wrapMode(OrvexEngine.TextureWrapMode)">(self, static_cast<int32_t>(value));
}
int32_t Texture::GetNativeTextureID(Texture* self)
{
    return CallInternal<"OrvexEngine.Texture::GetNativeTextureID()", int32_t>(self);
}

// ---- Texture2D ----

Texture2D* Texture2D::New(int32_t width, int32_t height)
{
    return New(width, height, TextureFormat::ARGB32, true);
}
Texture2D* Texture2D::New(int32_t width, int32_t height, TextureFormat format, bool mipmap)
{
    Texture2D* texture = NewWrapper<Texture2D>("Texture2D");
    // The last two arguments are fixed for both New overloads: linear is false, and no native
    // texture pointer is handed in. Code that needs other values has to call Internal_Create on a
    // wrapper itself.
    Internal_Create(texture, width, height, format, mipmap, false, nullptr);
    return texture;
}
void Texture2D::Internal_Create(Texture2D* mono, int32_t width, int32_t height, TextureFormat format, bool mipmap,
                                bool linear, void* nativeTex)
{
    CallInternal<"OrvexEngine.Texture2D::Internal_Create(OrvexEngine.Texture2D,System.Int32,System.Int32,OrvexEngine.TextureFormat,System.Boolean,System.Boolean,System.IntPtr)">(
        mono, width, height, static_cast<int32_t>(format), ManagedBool(mipmap), ManagedBool(linear), nativeTex);
}
TextureFormat Texture2D::get_format(Texture2D* self)
{
    return static_cast<TextureFormat>(CallInternal<"OrvexEngine.Texture2D::get_format()", int32_t>(self));
}
void Texture2D::MipSize(Texture2D* self, int32_t miplevel, int32_t& w, int32_t& h)
{
    // In C++, shifting a 32-bit value by a negative count or by 32 and more is undefined, so the
    // count is cut to 0 to 31, as the managed shift operator does. Level 33 shifts by 1, and level
    // -1 by 31.
    const int32_t shift = miplevel & 31;
    // The lower bound matters for textures that are not square, where one side runs out before the
    // other. At level 7 a 256 by 64 texture gives 256 >> 7 = 2 and 64 >> 7 = 0, which becomes 1.
    w = Mathf::Max(get_width(self) >> shift, 1);
    h = Mathf::Max(get_height(self) >> shift, 1);
}
void Texture2D::SetPixels(Texture2D* self, mrt::Array* colors, int32_t miplevel)
{
    // Left unset because MipSize writes both through its reference parameters before they are
    // read.
    int32_t w, h;
    MipSize(self, miplevel, w, h);
    // The longer argument list selects the block overload, with a block that starts at 0,0 and
    // covers the whole level. For a 256 by 64 texture at level 2 the block is 64 by 16.
    SetPixels(self, 0, 0, w, h, colors, miplevel);
}
void Texture2D::SetPixels(Texture2D* self, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                          mrt::Array* colors, int32_t miplevel)
{
    CallInternal<"OrvexEngine.Texture2D::SetPixels(System.Int32,System.Int32,System.Int32,System.Int32,OrvexEngine.Color[],System.Int32)">(
        self, x, y, blockWidth, blockHeight, colors, miplevel);
}
// The reading twin of SetPixels: it uses the same MipSize result, so both address the same block
// for a given level.
mrt::Array* Texture2D::GetPixels(Texture2D* self, int32_t miplevel)
{
    int32_t w, h;
    MipSize(self, miplevel, w, h);
    return GetPixels(self, 0, 0, w, h, miplevel);
}
mrt::Array* Texture2D::GetPixels(Texture2D* self, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                                 int32_t miplevel)
{
    return CallInternal<"OrvexEngine.Texture2D::GetPixels(System.Int32,System.Int32,System.Int32,System.Int32,System.Int32)",
                        mrt::Array*>(self, x, y, blockWidth, blockHeight, miplevel);
}
// Both SetPixels32 overloads end here. The native gets the level alone, so no mip size is worked
// out on this side as it is for SetPixels.
void Texture2D::SetAllPixels32(Texture2D* self, mrt::Array* colors, int32_t miplevel)
{
    CallInternal<"OrvexEngine.Texture2D::SetAllPixels32(OrvexEngine.Color32[],System.Int32)">(self, colors, miplevel);
}
mrt::Array* Texture2D::GetPixels32(Texture2D* self, int32_t miplevel)
{
    return CallInternal<"OrvexEngine.Texture2D::GetPixels32(System.Int32)", mrt::Array*>(self, miplevel);
}
void Texture2D::Apply(Texture2D* self, bool updateMipmaps, bool makeNoLongerReadable)
{
    CallInternal<"OrvexEngine.Texture2D::Apply(System.Boolean,System.Boolean)">(self, ManagedBool(updateMipmaps),
                                                                               ManagedBool(makeNoLongerReadable));
}
// A System.Boolean result is received as an int32_t and compared with 0 to make a C++ bool.
// SetPass and the autorotation getters do the same.
bool Texture2D::Resize(Texture2D* self, int32_t width, int32_t height, TextureFormat format, bool hasMipMap)
{
    return CallInternal<"OrvexEngine.Texture2D::Resize(System.Int32,System.Int32,OrvexEngine.TextureFormat,System.Boolean)",
                        int32_t>(self, width, height, static_cast<int32_t>(format), ManagedBool(hasMipMap)) != 0;
}
void Texture2D::ReadPixels(Texture2D* self, Rect source, int32_t destX, int32_t destY, bool recalculateMipMaps)
{
    // source is a by-value parameter, so the address refers to this call's own copy, which ends
    // when the function returns. The caller's rectangle cannot be changed through it.
    CallInternal<"OrvexEngine.Texture2D::INTERNAL_CALL_ReadPixels(OrvexEngine.Texture2D,OrvexEngine.Rect&,System.Int32,System.Int32,System.Boolean)">(
        self, &source, destX, destY, ManagedBool(recalculateMipMaps));
}
mrt::Array* Texture2D::EncodeToPNG(Texture2D* self)
{
    return CallInternal<"OrvexEngine.Texture2D::EncodeToPNG()", mrt::Array*>(self);
}

// ---- RenderTexture ----

RenderTexture* RenderTexture::New(int32_t width, int32_t height, int32_t depth)
{
    RenderTexture* rt = NewWrapper<RenderTexture>("RenderTexture");
    // Must come before the setters below, which act on the native render texture that this call
    // creates.
    Internal_CreateRenderTexture(rt);
    // The qualified name picks Texture's setter, which tests the runtime class and then goes on to
    // RenderTexture::set_width and Internal_SetWidth. It works because NewWrapper has already
    // given the object its RenderTexture class; otherwise the setter would raise.
    Texture::set_width(rt, width);
    Texture::set_height(rt, height);
    set_depth(rt, depth);
    set_format(rt, RenderTextureFormat::Default);
    // The comparison is with Linear, so Gamma and Uninitialized both switch sRGB read/write off.
    // The colour space is read once, at construction; a later change does not reach this object
    // from here.
    Internal_SetSRGBReadWrite(rt, QualitySettings::get_activeColorSpace() == ColorSpace::Linear);
    return rt;
}
void RenderTexture::Internal_CreateRenderTexture(RenderTexture* rt)
{
    CallInternal<"OrvexEngine.RenderTexture::Internal_CreateRenderTexture(OrvexEngine.RenderTexture)">(rt);
}
int32_t RenderTexture::Internal_GetWidth(RenderTexture* self)
{
    return CallInternal<"OrvexEngine.RenderTexture::Internal_GetWidth(OrvexEngine.RenderTexture)", int32_t>(self);
}
void RenderTexture::Internal_SetWidth(RenderTexture* self, int32_t value)
{
    CallInternal<"OrvexEngine.RenderTexture::Internal_SetWidth(OrvexEngine.RenderTexture,System.Int32)">(self, value);
}
int32_t RenderTexture::Internal_GetHeight(RenderTexture* self)
{
    return CallInternal<"OrvexEngine.RenderTexture::Internal_GetHeight(OrvexEngine.RenderTexture)", int32_t>(self);
}
void RenderTexture::Internal_SetHeight(RenderTexture* self, int32_t value)
{
    CallInternal<"OrvexEngine.RenderTexture::Internal_SetHeight(OrvexEngine.RenderTexture,System.Int32)">(self, value);
}
void RenderTexture::set_depth(RenderTexture* self, int32_t value)
{
    CallInternal<"OrvexEngine.RenderTexture::set_depth(System.Int32)">(self, value);
}
void RenderTexture::set_format(RenderTexture* self, RenderTextureFormat value)
{
    CallInternal<"OrvexEngine.RenderTexture::set_format(OrvexEngine.RenderTextureFormat)">(self, static_cast<int32_t>(value));
}
void RenderTexture::Internal_SetSRGBReadWrite(RenderTexture* self, bool sRGB)
{
    CallInternal<"OrvexEngine.RenderTexture::Internal_SetSRGBReadWrite(OrvexEngine.RenderTexture,System.Boolean)">(
        self, ManagedBool(sRGB));
}
// Unlike New, this allocates no wrapper on this side: the native call returns the managed object.
// The format and read/write mode are arguments here, where New sets them itself.
RenderTexture* RenderTexture::GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
                                           RenderTextureReadWrite readWrite, int32_t antiAliasing)
{
    return CallInternal<"OrvexEngine.RenderTexture::GetTemporary(System.Int32,System.Int32,System.Int32,OrvexEngine.RenderTextureFormat,OrvexEngine.RenderTextureReadWrite,System.Int32)",
                        RenderTexture*>(width, height, depthBuffer, static_cast<int32_t>(format),
                                        static_cast<int32_t>(readWrite), antiAliasing);
}
void RenderTexture::ReleaseTemporary(RenderTexture* temp)
{
    CallInternal<"OrvexEngine.RenderTexture::ReleaseTemporary(OrvexEngine.RenderTexture)">(temp);
}
void RenderTexture::set_active(RenderTexture* value)
{
    CallInternal<"OrvexEngine.RenderTexture::set_active(OrvexEngine.RenderTexture)">(value);
}

// ---- Material ----

Material* Material::New(mrt::String* contents)
{
    Material* material = NewWrapper<Material>("Material");
    // The contents string goes to the native unparsed; the other overload differs in its create
    // call, which takes a Shader.
    Internal_CreateWithString(material, contents);
    return material;
}
Material* Material::New(Shader* shader)
{
    Material* material = NewWrapper<Material>("Material");
    Internal_CreateWithShader(material, shader);
    return material;
}
void Material::Internal_CreateWithString(Material* mono, mrt::String* contents)
{
    CallInternal<"OrvexEngine.Material::Internal_CreateWithString(OrvexEngine.Material,System.String)">(mono, contents);
}
void Material::Internal_CreateWithShader(Material* mono, Shader* shader)
{
    CallInternal<"OrvexEngine.Material::Internal_CreateWithShader(OrvexEngine.Material,OrvexEngine.Shader)">(mono, shader);
}
Shader* Material::get_shader(Material* self)
{
    return CallInternal<"OrvexEngine.Material::get_shader()", Shader*>(self);
}
void Material::set_mainTexture(Material* self, Texture* value)
{
    // Builds a managed string on each call, then goes from the name to an id and from the id to
    // the native. Code that sets the texture often can keep the id of \"_MainTex\" and call the
    // int32_t overload, which skips the string and the lookup.
    SetTexture(self, mrt::StringNew("_MainTex"), value);
}
void Material::SetTexture(Material* self, mrt::String* propertyName, Texture* texture)
{
    SetTexture(self, Shader::PropertyToID(propertyName), texture);
}
// The end of the road for all three ways to set a texture; set_mainTexture and the overload with a
// name both arrive here with an id.
void Material::SetTexture(Material* self, int32_t nameID, Texture* texture)
{
    CallInternal<"OrvexEngine.Material::SetTexture(System.Int32,OrvexEngine.Texture)">(self, nameID, texture);
}
bool Material::SetPass(Material* self, int32_t pass)
{
    return CallInternal<"OrvexEngine.Material::SetPass(System.Int32)", int32_t>(self, pass) != 0;
}

// ---- Renderer ----

void Renderer::set_enabled(Renderer* self, bool value)
{
    CallInternal<"OrvexEngine.Renderer::set_enabled(System.Boolean)">(self, ManagedBool(value));
}
Material* Renderer::get_material(Renderer* self)
{
    return CallInternal<"OrvexEngine.Renderer::get_material()", Material*>(self);
}
void Renderer::set_material(Renderer* self, Material* value)
{
    CallInternal<"OrvexEngine.Renderer::set_material(OrvexEngine.Material)">(self, value);
}
void Renderer::set_sharedMaterial(Renderer* self, Material* value)
{
    CallInternal<"OrvexEngine.Renderer::set_sharedMaterial(OrvexEngine.Material)">(self, value);
}
mrt::Array* Renderer::get_materials(Renderer* self)
{
    return CallInternal<"OrvexEngine.Renderer::get_materials()", mrt::Array*>(self);
}
// The signature asks for a Material[]; as with the mesh data, the C++ type does not show it.
void Renderer::set_sharedMaterials(Renderer* self, mrt::Array* value)
{
    CallInternal<"OrvexEngine.Renderer::set_sharedMaterials(OrvexEngine.Material[])">(self, value);
}

// ---- GL ----

void GL::Vertex(Vector3 v)
{
    // The native takes a reference, and v is this function's own copy, so a temporary can be
    // passed as the argument. MultMatrix and HitTest cross in the same way.
    CallInternal<"OrvexEngine.GL::INTERNAL_CALL_Vertex(OrvexEngine.Vector3&)">(&v);
}
void GL::Begin(int32_t mode)
{
    CallInternal<"OrvexEngine.GL::Begin(System.Int32)">(mode);
}
void GL::End()
{
    CallInternal<"OrvexEngine.GL::End()">();
}
void GL::MultMatrix(Matrix4x4 m)
{
    CallInternal<"OrvexEngine.GL::INTERNAL_CALL_MultMatrix(OrvexEngine.Matrix4x4&)">(&m);
}
void GL::PushMatrix()
{
    CallInternal<"OrvexEngine.GL::PushMatrix()">();
}
void GL::PopMatrix()
{
    CallInternal<"OrvexEngine.GL::PopMatrix()">();
}
void GL::SetRevertBackfacing(bool revertBackFaces)
{
    CallInternal<"OrvexEngine.GL::SetRevertBackfacing(System.Boolean)">(ManagedBool(revertBackFaces));
}
void GL::Clear(bool clearDepth, bool clearColor, Color backgroundColor, float depth)
{
    // The native behind this has another name, Internal_Clear. Of the four arguments the colour
    // alone goes by address; the flags and the depth go by value.
    CallInternal<"OrvexEngine.GL::INTERNAL_CALL_Internal_Clear(System.Boolean,System.Boolean,OrvexEngine.Color&,System.Single)">(
        ManagedBool(clearDepth), ManagedBool(clearColor), &backgroundColor, depth);
}
void GL::IssuePluginEvent(int32_t eventID)
{
    CallInternal<"OrvexEngine.GL::IssuePluginEvent(System.Int32)">(eventID);
}

// ---- Screen ----

int32_t Screen::get_width()
{
    return CallInternal<"OrvexEngine.Screen::get_width()", int32_t>();
}
int32_t Screen::get_height()
{
    return CallInternal<"OrvexEngine.Screen::get_height()", int32_t>();
}
float Screen::get_dpi()
{
    return CallInternal<"OrvexEngine.Screen::get_dpi()", float>();
}
bool Screen::get_autorotateToPortrait()
{
    return CallInternal<"OrvexEngine.Screen::get_autorotateToPortrait()", int32_t>() != 0;
}
void Screen::set_autorotateToPortrait(bool value)
{
    CallInternal<"OrvexEngine.Screen::set_autorotateToPortrait(System.Boolean)">(ManagedBool(value));
}
bool Screen::get_autorotateToPortraitUpsideDown()
{
    return CallInternal<"OrvexEngine.Screen::get_autorotateToPortraitUpsideDown()", int32_t>() != 0;
}
void Screen::set_autorotateToPortraitUpsideDown(bool value)
{
    CallInternal<"OrvexEngine.Screen::set_autorotateToPortraitUpsideDown(System.Boolean)">(ManagedBool(value));
}
bool Screen::get_autorotateToLandscapeLeft()
{
    return CallInternal<"OrvexEngine.Screen::get_autorotateToLandscapeLeft()", int32_t>() != 0;
}
void Screen::set_autorotateToLandscapeLeft(bool value)
{
    CallInternal<"OrvexEngine.Screen::set_autorotateToLandscapeLeft(System.Boolean)">(ManagedBool(value));
}
bool Screen::get_autorotateToLandscapeRight()
{
    return CallInternal<"OrvexEngine.Screen::get_autorotateToLandscapeRight()", int32_t>() != 0;
}
void Screen::set_autorotateToLandscapeRight(bool value)
{
    CallInternal<"OrvexEngine.Screen::set_autorotateToLandscapeRight(System.Boolean)">(ManagedBool(value));
}
ScreenOrientation Screen::get_orientation()
{
    return static_cast<ScreenOrientation>(CallInternal<"OrvexEngine.Screen::get_orientation()", int32_t>());
}
void Screen::set_orientation(ScreenOrientation value)
{
    CallInternal<"OrvexEngine.Screen::set_orientation(OrvexEngine.ScreenOrientation)">(static_cast<int32_t>(value));
}
void Screen::set_sleepTimeout(int32_t value)
{
    CallInternal<"OrvexEngine.Screen::set_sleepTimeout(System.Int32)">(value);
}

// ---- GUILayer ----

Object* GUILayer::HitTest(GUILayer* self, Vector3 screenPosition)
{
    return CallInternal<"OrvexEngine.GUILayer::INTERNAL_CALL_HitTest(OrvexEngine.GUILayer,OrvexEngine.Vector3&)", Object*>(
        self, &screenPosition);
}

// ---- RectTransform ----

RectTransform::Statics& RectTransform::GetStatics()
{
    // The storage belongs to the runtime, which finds it by class definition. Returning a
    // reference lets the event functions below write to the slot itself.
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
void RectTransform::add_reapplyDrivenProperties(ReapplyDrivenProperties* value)
{
    Statics& statics = GetStatics();
    // Combining yields a delegate as its result, so it has to be stored back; without the
    // assignment the new subscriber would be lost. The slot is null before the first subscription.
    statics.reapplyDrivenProperties = static_cast<ReapplyDrivenProperties*>(
        CombineAs(statics.reapplyDrivenProperties, value, &ReapplyDrivenProperties::kClassDef));
}
void RectTransform::remove_reapplyDrivenProperties(ReapplyDrivenProperties* value)
{
    Statics& statics = GetStatics();
    // The result replaces the slot here too. It is null once the last subscriber is gone, which
    // SendReapplyDrivenProperties tests for.
    statics.reapplyDrivenProperties = static_cast<ReapplyDrivenProperties*>(
        RemoveAs(statics.reapplyDrivenProperties, value, &ReapplyDrivenProperties::kClassDef));
}
void RectTransform::SendReapplyDrivenProperties(RectTransform* driven)
{
    // With no subscribers the call does nothing. The delegate is held in a local, and delegates do
    // not change once made, so a subscriber that adds or removes another during the call affects
    // the next notification, not this one.
    if (ReapplyDrivenProperties* subscribers = GetStatics().reapplyDrivenProperties)
    {
        // For an object parameter the entry is the object pointer itself, not the address of a
        // variable that holds it. The one entry matches kReapplyInvoke.
        void* arguments[] = {driven};
        mrt::DelegateInvoke(subscribers, arguments);
    }
}
}
