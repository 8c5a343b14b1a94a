/*
 * Builds a small off-screen scene, a disabled orthographic camera with a textured quad as its
 * child, and renders it on request. The constructor sizes camera and quad from the same width and
 * height, so the quad exactly fills the view and the texture covers the whole target. Render then
 * draws one frame into a temporary render texture, and Destroy removes the camera's object
 * together with the quad. The camera pointer is the shared state: both methods test it first, so
 * they do nothing on a renderer whose layer was refused.
 */
#include "Scripting/Vesprin/Behaviours/TextureRenderer.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
using OrvexEngine::Vector2;
using OrvexEngine::Vector3;
// Named arrays, since EngineClassShell takes the engine class's name as a template argument and a
// string literal cannot be one.
constexpr char kBufferMeshFilter[] = "MeshFilter";
constexpr char kBufferMeshRenderer[] = "MeshRenderer";

const mrt::FieldDef kBufferCameraFields[] = {
    VRIX_TYPED_FIELD(TextureRenderer, mTextureBufferCamera, &OrvexEngine::Camera::kClassDef, kPrivate),
    VRIX_TYPED_FIELD(TextureRenderer, mTextureWidth, &mrt::kInt32Class, kPrivate),
    VRIX_TYPED_FIELD(TextureRenderer, mTextureHeight, &mrt::kInt32Class, kPrivate)};
const mrt::MethodDef kBufferCameraMethods[] = {
    mrt::InstanceMethod<&TextureRenderer::Render>("Render"),
    mrt::InstanceMethod<&TextureRenderer::Destroy>("Destroy"),
    mrt::InstanceMethod<&TextureRenderer::get_Width>("get_Width"),
    mrt::InstanceMethod<&TextureRenderer::get_Height>("get_Height"),
};

// Copies the items into a new managed array. T must have the same size and layout as an element of
// klass, because the data is written through a raw T pointer with no check.
template<class T>
mrt::Array* BufferCameraArray(const mrt::ClassDef* klass, std::initializer_list<T> items)
{
    mrt::Array* array = mrt::ArrayNew(klass, int64_t(items.size()));
    T* out = reinterpret_cast<T*>(mrt::ArrayData(array));
    for (const T& item : items)
        *out++ = item;
    return array;
}
}

const mrt::ClassDef TextureRenderer::kClassDef = RefClass("TextureRenderer", {.instanceSize = sizeof(TextureRenderer),
                                                                              .fields = kBufferCameraFields,
                                                                              .fieldCount = MRT_COUNT(kBufferCameraFields),
                                                                              .methods = kBufferCameraMethods,
                                                                              .methodCount = MRT_COUNT(kBufferCameraMethods)});

// Returns an object even when the constructor refuses the layer; callers notice this by Render
// returning null.
TextureRenderer* TextureRenderer::New(OrvexEngine::Texture* textureToRender, int32_t renderTextureLayer,
                                      Vec2I requestedTextureSize)
{
    auto* self = static_cast<TextureRenderer*>(mrt::ObjectNew(&kClassDef));
    Ctor(self, textureToRender, renderTextureLayer, requestedTextureSize);
    return self;
}

// A negative layer is refused like one above 31: shifting by it is undefined.
void TextureRenderer::Ctor(TextureRenderer* self, OrvexEngine::Texture* textureToRender, int32_t renderTextureLayer,
                           Vec2I requestedTextureSize)
{
    // Tested before anything is created, so a refused layer leaves no stray objects in the scene.
    if (renderTextureLayer > 31 || renderTextureLayer < 0)
    {
        OrvexEngine::Debug::LogError(
            mrt::StringNew("WebCamBehaviour.SetupTextureBufferCamera: configured layer > 31 is not supported by Orvex!"));
        return;
    }
    self->mTextureWidth = requestedTextureSize.x;
    self->mTextureHeight = requestedTextureSize.y;
    const float width = float(self->mTextureWidth), height = float(self->mTextureHeight);
    // Half the quad's height when its width is 1. For 640 by 480 this is 480 / 640 * 0.5 = 0.375.
    const float halfHeight = (height / width) * 0.5f;

    OrvexEngine::GameObject* cameraObject = OrvexEngine::GameObject::New(mrt::StringNew("TextureBufferCamera"));
    auto* camera = static_cast<OrvexEngine::Camera*>(
        OrvexEngine::GameObject::AddComponentOfClass(cameraObject, &OrvexEngine::Camera::kClassDef));
    OrvexEngine::Camera::set_orthographic(camera, true);
    // The orthographic size is half the height of the view. With 0.375 and an aspect of 640 / 480,
    // the view is 0.75 high and 1 wide, the same as the quad below.
    OrvexEngine::Camera::set_orthographicSize(camera, halfHeight);
    OrvexEngine::Camera::set_aspect(camera, width / height);
    // The near and far planes at 0.5 and 1.5 enclose the quad, which lies at a depth of 1.
    OrvexEngine::Camera::set_nearClipPlane(camera, 0.5f);
    OrvexEngine::Camera::set_farClipPlane(camera, 1.5f);
    // Lets the camera see this one layer: layer 8 gives the mask 256. The shift is done unsigned
    // because layer 31 sets the top bit, which a signed 1 could not hold.
    OrvexEngine::Camera::set_cullingMask(camera, int32_t(1u << renderTextureLayer));
    // A disabled camera does not draw by itself each frame; Render triggers it explicitly.
    OrvexEngine::Behaviour::set_enabled(camera, false);
    self->mTextureBufferCamera = camera;
    // Applied to the camera's object, which carries the quad along, as the quad becomes its child
    // below.
    if (KeepAliveAbstractBehaviour* keepAlive = KeepAliveAbstractBehaviour::get_Instance();
        OrvexEngine::Object::op_Implicit(keepAlive) && keepAlive->mKeepARCameraAlive)
        OrvexEngine::Object::DontDestroyOnLoad(cameraObject);

    OrvexEngine::GameObject* meshObject = OrvexEngine::GameObject::New(mrt::StringNew("TextureBufferMesh"));
    // As a child the quad moves with the camera and is destroyed with it, which is why Destroy
    // needs to handle one object.
    OrvexEngine::Transform::set_parent(OrvexEngine::GameObject::get_transform(meshObject),
                                       OrvexEngine::GameObject::get_transform(cameraObject));
    // Must be the layer used for the culling mask, or the camera would not see the quad.
    OrvexEngine::GameObject::set_layer(meshObject, renderTextureLayer);
    auto* filter = static_cast<OrvexEngine::MeshFilter*>(
        OrvexEngine::GameObject::AddComponentOfClass(meshObject, OrvexEngine::EngineClassShell<kBufferMeshFilter>()));
    auto* renderer = static_cast<OrvexEngine::Renderer*>(
        OrvexEngine::GameObject::AddComponentOfClass(meshObject, OrvexEngine::EngineClassShell<kBufferMeshRenderer>()));
    OrvexEngine::Mesh* mesh = OrvexEngine::MeshFilter::get_mesh(filter);
    if (OrvexEngine::Object::op_Implicit(mesh))
    {
        // Corners in the order top left, top right, bottom left, bottom right; the texture
        // coordinates and triangle indexes below refer to this order.
        OrvexEngine::Mesh::set_vertices(
            mesh, BufferCameraArray<Vector3>(&Vector3::kClassDef, {Vector3{-0.5f, halfHeight, 1.0f}, Vector3{0.5f, halfHeight, 1.0f},
                                                             Vector3{-0.5f, -halfHeight, 1.0f},
                                                             Vector3{0.5f, -halfHeight, 1.0f}}));
        // The top corners get v = 0 and the bottom ones v = 1, so the texture is drawn upside down
        // relative to a quad whose v grows upwards.
        OrvexEngine::Mesh::set_uv(mesh, BufferCameraArray<Vector2>(&Vector2::kClassDef, {Vector2{0, 0}, Vector2{1, 0},
                                                                                   Vector2{0, 1}, Vector2{1, 1}}));
        // Two triangles sharing the edge between corners 1 and 2. Both run clockwise as the camera
        // sees them, so they face the same way; reversing one could get it culled.
        OrvexEngine::Mesh::set_triangles(mesh, BufferCameraArray<int32_t>(&mrt::kInt32Class, {0, 1, 2, 2, 1, 3}));
    }
    // Without the shader in the build the quad stays without a material
    // (it draws nothing) rather than failing half-way through the set-up.
    OrvexEngine::Shader* shader = OrvexEngine::Shader::Find(mrt::StringNew("Unlit/Texture"));
    if (OrvexEngine::Object::op_Implicit(renderer) && OrvexEngine::Object::op_Implicit(shader))
    {
        OrvexEngine::Material* material = OrvexEngine::Material::New(shader);
        OrvexEngine::Material::set_mainTexture(material, textureToRender);
        OrvexEngine::Renderer::set_material(renderer, material);
    }
}

OrvexEngine::RenderTexture* TextureRenderer::Render(TextureRenderer* self)
{
    if (!OrvexEngine::Object::op_Implicit(self->mTextureBufferCamera))
        return nullptr;
    // The target has the width and height that fixed the camera's aspect, so the picture is not
    // stretched. A new temporary texture is requested on each call, so each result has to be
    // released separately.
    OrvexEngine::RenderTexture* target = OrvexEngine::RenderTexture::GetTemporary(
        self->mTextureWidth, self->mTextureHeight, 16, OrvexEngine::RenderTextureFormat::Default,
        OrvexEngine::RenderTextureReadWrite::Default, 1);
    // The target must be set before the camera renders, and it stays assigned to the camera until
    // the next call replaces it.
    OrvexEngine::Camera::set_targetTexture(self->mTextureBufferCamera, target);
    OrvexEngine::Camera::Render(self->mTextureBufferCamera);
    return target;
}

// Destroys the game object that holds the camera, not just the camera component, so that the child
// quad goes too.
void TextureRenderer::Destroy(TextureRenderer* self)
{
    if (OrvexEngine::Object::op_Implicit(self->mTextureBufferCamera))
        OrvexEngine::Object::Destroy(OrvexEngine::Component::get_gameObject(self->mTextureBufferCamera));
}
}
