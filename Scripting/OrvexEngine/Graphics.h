/*
 * Presents managed classes as structs of static functions that take the object as an explicit self
 * argument. Inheritance between the structs gives pointer conversion and shared names but no C++
 * virtual calls, so Texture tests the runtime class where a render texture must behave
 * differently. The New functions return an object with its native part created, ready for the
 * other calls. Short overloads fill in defaults inline and pass on to the full ones, which are
 * defined in Graphics.cpp. RectTransform differs in that it also keeps static state, the delegate
 * of its event.
 */
#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/GeometryTypes.h"

// The rendering objects scripts reach: meshes, renderers, materials,
// shaders, textures and render textures, immediate drawing, the screen, the
// quality settings' colour space, the GUI layer and the layout notification
// of RectTransform. Nearly every member is an internal-call wrapper; what
// is computed here is the defaults of the short overloads, the mip sizes of
// the pixel calls and the order of the render texture's construction.
namespace OrvexEngine
{
// These numbers cross to and from the natives as int32_t, so they are a contract and must not be
// renumbered. The sequence has gaps, so a new entry needs an explicit value. get_format casts
// whatever number the native gives, and with a fixed underlying type an unlisted number is still a
// valid value, so a switch needs a default case.
enum class TextureFormat : int32_t
{
    Alpha8 = 1, ARGB4444 = 2, RGB24 = 3, RGBA32 = 4, ARGB32 = 5, RGB565 = 7, R16 = 9, DXT1 = 10, DXT5 = 12,
    RGBA4444 = 13, BGRA32 = 14, RHalf = 15, RGHalf = 16, RGBAHalf = 17, RFloat = 18, RGFloat = 19, RGBAFloat = 20,
    YUY2 = 21, PVRTC_RGB2 = 30, PVRTC_RGBA2 = 31, PVRTC_RGB4 = 32, PVRTC_RGBA4 = 33, ETC_RGB4 = 34, ATC_RGB4 = 35,
    ATC_RGBA8 = 36, EAC_R = 41, EAC_R_SIGNED = 42, EAC_RG = 43, EAC_RG_SIGNED = 44, ETC2_RGB = 45, ETC2_RGBA1 = 46,
    ETC2_RGBA8 = 47, ASTC_RGB_4x4 = 48, ASTC_RGB_5x5 = 49, ASTC_RGB_6x6 = 50, ASTC_RGB_8x8 = 51,
    ASTC_RGB_10x10 = 52, ASTC_RGB_12x12 = 53, ASTC_RGBA_4x4 = 54, ASTC_RGBA_5x5 = 55, ASTC_RGBA_6x6 = 56,
    ASTC_RGBA_8x8 = 57, ASTC_RGBA_10x10 = 58, ASTC_RGBA_12x12 = 59,
};
// Numbered independently of TextureFormat even where the names agree: ARGB32 is 0 here and 5
// there, RFloat 14 here and 18 there. A cast from one enum to the other would therefore select a
// different format.
enum class RenderTextureFormat : int32_t
{
    ARGB32 = 0, Depth = 1, ARGBHalf = 2, Shadowmap = 3, RGB565 = 4, ARGB4444 = 5, ARGB1555 = 6, Default = 7,
    ARGB2101010 = 8, DefaultHDR = 9, ARGBFloat = 11, RGFloat = 12, RGHalf = 13, RFloat = 14, RHalf = 15, R8 = 16,
    ARGBInt = 17, RGInt = 18, RInt = 19,
};
// An argument of GetTemporary. RenderTexture::New does not use it and settles the matter with a
// flag derived from ColorSpace.
enum class RenderTextureReadWrite : int32_t
{
    Default = 0,
    Linear = 1,
    sRGB = 2,
};
enum class ColorSpace : int32_t
{
    Uninitialized = -1,
    Gamma = 0,
    Linear = 1,
};
enum class FilterMode : int32_t
{
    Point = 0,
    Bilinear = 1,
    Trilinear = 2,
};
enum class TextureWrapMode : int32_t
{
    Repeat = 0,
    Clamp = 1,
};
enum class ScreenOrientation : int32_t
{
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    AutoRotation = 5,
    // Has the same value as LandscapeLeft, so the two compare equal. A switch cannot have a case
    // for each, and an orientation read back as 3 does not tell which name was used to set it.
    Landscape = 3,
};

struct QualitySettings
{
    static ColorSpace get_activeColorSpace();
};

// Geometry goes in and out as whole managed arrays, one native call for each property. Element
// access on a returned array happens on the caller's side; changed data is given to the mesh
// through the matching setter.
struct Mesh : Object
{
    // new Mesh(): the wrapper, then the native mesh bound to it.
    static Mesh* New();
    static void Internal_Create(Mesh* mono);
    // The short form keeps the vertex layout; pass false to the other overload to drop it.
    static void Clear(Mesh* self) { Clear(self, true); }
    static void Clear(Mesh* self, bool keepVertexLayout);
    static mrt::Array* get_vertices(Mesh* self);
    static void set_vertices(Mesh* self, mrt::Array* value);
    static void set_normals(Mesh* self, mrt::Array* value);
    static mrt::Array* get_uv(Mesh* self);
    static void set_uv(Mesh* self, mrt::Array* value);
    static Bounds get_bounds(Mesh* self);
    static void RecalculateNormals(Mesh* self);
    static mrt::Array* get_triangles(Mesh* self);
    static void set_triangles(Mesh* self, mrt::Array* value);
    // Moves at every edit of the vertices or triangles.
    static int32_t Internal_GetChangeCount(Mesh* self);
};

// The mesh and sharedMesh pairs have identical C++ types but separate natives, so the compiler
// will not notice when one is used in place of the other.
struct MeshFilter : Component
{
    static Mesh* get_mesh(MeshFilter* self);
    static void set_mesh(MeshFilter* self, Mesh* value);
    static Mesh* get_sharedMesh(MeshFilter* self);
    static void set_sharedMesh(MeshFilter* self, Mesh* value);
};

struct Shader : Object
{
    static Shader* Find(mrt::String* name);
    static int32_t PropertyToID(mrt::String* name);
};

// The functions of the same name in RenderTexture hide these; they do not override them. For a
// render texture held as Texture*, Texture::get_width finds the right native through a class test,
// while RenderTexture::get_width goes there directly. Code that does not know the kind of texture
// has to use the versions here.
struct Texture : Object
{
    // Virtual: a render texture answers its own.
    static int32_t get_width(Texture* self);
    static int32_t get_height(Texture* self);
    // System.Exception "not implemented", except on a render texture.
    static void set_width(Texture* self, int32_t value);
    static void set_height(Texture* self, int32_t value);
    // The path without a class test, which get_width and get_height take for textures that are not
    // render textures.
    static int32_t Internal_GetWidth(Texture* self);
    static int32_t Internal_GetHeight(Texture* self);
    static void set_filterMode(Texture* self, FilterMode value);
    static void set_wrapMode(Texture* self, TextureWrapMode value);
    static int32_t GetNativeTextureID(Texture* self);
};

// Pixels travel in two forms: SetPixels uses Color[] and can address a block within a level, while
// SetPixels32 uses Color32[] and takes a level alone. Overloads without a miplevel work on level
// 0, the full-size image.
struct Texture2D : Texture
{
    // ARGB32 with mip maps.
    static Texture2D* New(int32_t width, int32_t height);
    static Texture2D* New(int32_t width, int32_t height, TextureFormat format, bool mipmap);
    static void Internal_Create(Texture2D* mono, int32_t width, int32_t height, TextureFormat format, bool mipmap,
                                bool linear, void* nativeTex);
    static TextureFormat get_format(Texture2D* self);
    // The mip level's size: width and height shifted right by miplevel
    // (the count taken modulo 32), at least 1.
    static void MipSize(Texture2D* self, int32_t miplevel, int32_t& w, int32_t& h);
    static void SetPixels(Texture2D* self, mrt::Array* colors) { SetPixels(self, colors, 0); }
    static void SetPixels(Texture2D* self, mrt::Array* colors, int32_t miplevel);
    static void SetPixels(Texture2D* self, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                          mrt::Array* colors, int32_t miplevel);
    static mrt::Array* GetPixels(Texture2D* self) { return GetPixels(self, 0); }
    static mrt::Array* GetPixels(Texture2D* self, int32_t miplevel);
    static mrt::Array* GetPixels(Texture2D* self, int32_t x, int32_t y, int32_t blockWidth, int32_t blockHeight,
                                 int32_t miplevel);
    static void SetPixels32(Texture2D* self, mrt::Array* colors) { SetAllPixels32(self, colors, 0); }
    static void SetPixels32(Texture2D* self, mrt::Array* colors, int32_t miplevel) { SetAllPixels32(self, colors, miplevel); }
    static void SetAllPixels32(Texture2D* self, mrt::Array* colors, int32_t miplevel);
    static mrt::Array* GetPixels32(Texture2D* self) { return GetPixels32(self, 0); }
    static mrt::Array* GetPixels32(Texture2D* self, int32_t miplevel);
    // Updates the mip maps and leaves the texture readable. Giving up readability has to be asked
    // for through the full overload.
    static void Apply(Texture2D* self) { Apply(self, true, false); }
    static void Apply(Texture2D* self, bool updateMipmaps, bool makeNoLongerReadable);
    static bool Resize(Texture2D* self, int32_t width, int32_t height, TextureFormat format, bool hasMipMap);
    // Recalculates the mip maps as well; the full overload can leave that out.
    static void ReadPixels(Texture2D* self, Rect source, int32_t destX, int32_t destY)
    {
        ReadPixels(self, source, destX, destY, true);
    }
    static void ReadPixels(Texture2D* self, Rect source, int32_t destX, int32_t destY, bool recalculateMipMaps);
    static mrt::Array* EncodeToPNG(Texture2D* self);
};

struct RenderTexture : Texture
{
    // The wrapper, its native render texture, the size through the
    // setters, the depth, format Default, then sRGB read/write exactly when
    // the active colour space is Linear.
    static RenderTexture* New(int32_t width, int32_t height, int32_t depth);
    // Expects a wrapper that has already been allocated; New calls it before it sets any property.
    static void Internal_CreateRenderTexture(RenderTexture* rt);
    // This and the three accessors below are where both routes meet: direct calls and the dispatch
    // in Texture's accessors. Behaviour added here therefore reaches both.
    static int32_t get_width(RenderTexture* self) { return Internal_GetWidth(self); }
    static void set_width(RenderTexture* self, int32_t value) { Internal_SetWidth(self, value); }
    static int32_t get_height(RenderTexture* self) { return Internal_GetHeight(self); }
    static void set_height(RenderTexture* self, int32_t value) { Internal_SetHeight(self, value); }
    static int32_t Internal_GetWidth(RenderTexture* self);
    static void Internal_SetWidth(RenderTexture* self, int32_t value);
    static int32_t Internal_GetHeight(RenderTexture* self);
    static void Internal_SetHeight(RenderTexture* self, int32_t value);
    static void set_depth(RenderTexture* self, int32_t value);
    static void set_format(RenderTexture* self, RenderTextureFormat value);
    static void Internal_SetSRGBReadWrite(RenderTexture* self, bool sRGB);
    // No depth buffer, format Default, read/write Default, no anti-aliasing.
    static RenderTexture* GetTemporary(int32_t width, int32_t height)
    {
        return GetTemporary(width, height, 0, RenderTextureFormat::Default, RenderTextureReadWrite::Default, 1);
    }
    static RenderTexture* GetTemporary(int32_t width, int32_t height, int32_t depthBuffer, RenderTextureFormat format,
                                       RenderTextureReadWrite readWrite, int32_t antiAliasing);
    static void ReleaseTemporary(RenderTexture* temp);
    static void set_active(RenderTexture* value);
};

struct Material : Object
{
    // From shader source text.
    static Material* New(mrt::String* contents);
    // The two overloads differ just in pointer type, so a bare nullptr is ambiguous and does not
    // compile; a null argument needs a cast to one of the types.
    static Material* New(Shader* shader);
    static void Internal_CreateWithString(Material* mono, mrt::String* contents);
    static void Internal_CreateWithShader(Material* mono, Shader* shader);
    static Shader* get_shader(Material* self);
    static void set_mainTexture(Material* self, Texture* value);
    static void SetTexture(Material* self, mrt::String* propertyName, Texture* texture);
    // A literal 0 as the second argument selects this overload, since it is an exact match for
    // int32_t, and not the one that takes a name.
    static void SetTexture(Material* self, int32_t nameID, Texture* texture);
    static bool SetPass(Material* self, int32_t pass);
};

// Single materials and arrays of them have separate natives. The accessors with shared in the name
// have the same C++ types as the plain ones, so the choice between them rests with the caller.
struct Renderer : Component
{
    static void set_enabled(Renderer* self, bool value);
    static Material* get_material(Renderer* self);
    static void set_material(Renderer* self, Material* value);
    static void set_sharedMaterial(Renderer* self, Material* value);
    static mrt::Array* get_materials(Renderer* self);
    static void set_sharedMaterials(Renderer* self, mrt::Array* value);
};

// Works on state that lasts between calls: Begin takes one of the modes below, Vertex calls follow
// and End closes the group, while PushMatrix is paired with PopMatrix. The wrappers keep no record
// of this, so the order is up to the caller.
struct GL
{
    // The modes for Begin, with the same numbers as OpenGL's primitive types. They are plain
    // integers that Begin passes on unchanged.
    static constexpr int32_t LINES = 1;
    static constexpr int32_t TRIANGLES = 4;
    static constexpr int32_t TRIANGLE_STRIP = 5;
    static constexpr int32_t QUADS = 7;

    static void Vertex(Vector3 v);
    static void Begin(int32_t mode);
    static void End();
    static void MultMatrix(Matrix4x4 m);
    static void PushMatrix();
    static void PopMatrix();
    static void SetRevertBackfacing(bool revertBackFaces);
    // Depth cleared to 1.
    static void Clear(bool clearDepth, bool clearColor, Color backgroundColor) { Clear(clearDepth, clearColor, backgroundColor, 1.0f); }
    static void Clear(bool clearDepth, bool clearColor, Color backgroundColor, float depth);
    static void IssuePluginEvent(int32_t eventID);
};

// Nothing is cached on this side: each getter asks the native again. A width or height that a
// caller holds on to can be out of date after a rotation.
struct Screen
{
    static int32_t get_width();
    static int32_t get_height();
    static float get_dpi();
    static bool get_autorotateToPortrait();
    static void set_autorotateToPortrait(bool value);
    static bool get_autorotateToPortraitUpsideDown();
    static void set_autorotateToPortraitUpsideDown(bool value);
    static bool get_autorotateToLandscapeLeft();
    static void set_autorotateToLandscapeLeft(bool value);
    static bool get_autorotateToLandscapeRight();
    static void set_autorotateToLandscapeRight(bool value);
    static ScreenOrientation get_orientation();
    static void set_orientation(ScreenOrientation value);
    static void set_sleepTimeout(int32_t value);
};

struct GUILayer : Behaviour
{
    // The GUI element under the point, or null.
    static Object* HitTest(GUILayer* self, Vector3 screenPosition);
};

// Carries its own kClassDef, where Mesh, Texture2D, RenderTexture and Material have theirs looked
// up by name. The event is static, so there is one subscriber list for the whole class, and the
// argument tells subscribers which RectTransform is meant.
struct RectTransform : Transform
{
    // RectTransform.ReapplyDrivenProperties(RectTransform).
    struct ReapplyDrivenProperties : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    // The layout of the class's static storage. The class definition takes its size from here, but
    // a new member also needs an entry in kRectTransformFields before the runtime has a
    // description of it.
    struct Statics
    {
        // Null while nobody is subscribed; otherwise one delegate that stands for all subscribers.
        ReapplyDrivenProperties* reapplyDrivenProperties;
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    static void add_reapplyDrivenProperties(ReapplyDrivenProperties* value);
    static void remove_reapplyDrivenProperties(ReapplyDrivenProperties* value);
    // Native code's call: the subscribers in subscription order, if any.
    static void SendReapplyDrivenProperties(RectTransform* driven);
};

// Attributes the field serialization looks for; no members.
extern const mrt::ClassDef kSerializeFieldClass;
extern const mrt::ClassDef kSerializePrivateVariablesClass;
}
