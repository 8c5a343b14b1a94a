#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Shaders/FastPropertyName.h"

// The optional engine modules as the rest of the engine reaches them: one
// process-wide entry per module, holding the module's object behind its
// interface class, empty while the module is absent. A module's initialiser
// stores its object during engine start-up and its clean-up stores null again;
// in between the entries are only read (from the main thread and from job
// workers while the main thread waits), so they need no lock. Callers test
// every entry for null before use.
//
// Entries 2 and 12 have no module in this engine and no setter: they always
// read as absent.

class IAnimationStateNetworkProvider;
class IAnimation;
class Animator;
struct JobFence;
class IEnlighten;
class IPhysics2D;
class IPhysics;
class IRaycast;
class ITerrainManager;
class Terrain;
class Heightmap;
class Mesh;
namespace physx
{
class PxHeightField;
}
namespace Orvex
{
class Material;
}
class IAnimationBinding;
class Camera;
class Object;
class LODGroupManager;
struct RendererNodeList;
class ITerrainPhysics;
class IAudio;
class IUmbra;
class IParticleSystem;
class IVRDevice;
class MonoBehaviour;
class AudioCustomFilter;
class AudioClip;
class WWW;
namespace FMOD
{
class DSP;
}
struct Collision2DReport;
class GameObject;
struct Ray;
struct RaycastHit;
struct ParticleRay;
struct ParticleRayHit;
struct RaycastHit2D;
namespace TextRendering
{
class ITextRendering;
}
namespace TextRenderingPrivate
{
class Font;
struct CachedTextMesh;
}
struct UTF16String;
struct ColorRGBA32;
struct Rectf;
struct Vector2f;

// The interfaces with operations that the player calls. The modules that
// implement them live in their own subsystems.

// Audio and video textures (entry 10), in slot order (the destructor
// aside). Without an audio module the entry is empty and callers skip it.
class IAudio
{
public:
    virtual ~IAudio() {}
    // 0: the listener's own pause (AudioListener.pause).
    virtual void SetListenerPause(bool paused) = 0;
    // 1: raised while the player is paused.
    virtual void SetPause(bool paused) = 0;
    // 2: the audio sources' fixed-step update.
    virtual void FixedUpdate() = 0;
    // 3: the frame update of audio and sounds.
    virtual void Update() = 0;
    // 4-8: over every video texture.
    virtual void StopVideoTextures() = 0;
    virtual void UpdateVideoTextures() = 0;
    // At a level switch.
    virtual void SuspendVideoTextures() = 0;
    virtual void VideoTextureHookA() {}
    virtual void VideoTextureHookB() {}
    // 9: a clip that plays a web request's data (audio type 0: from the
    // address's extension); null when the request cannot give one.
    virtual AudioClip* CreateAudioClipFromWWW(WWW& stream, bool streaming, bool compressed, int audioType)
    {
        return nullptr;
    }
    // 10: whether a file of that name has an audio type the module plays.
    virtual bool IsFormatSupportedByFileName(const char* fileName) { return false; }
    // 11-15: a script behaviour's OnAudioFilterRead as an audio filter.
    // Without an audio module that makes them these answer null and do
    // nothing. The filter's sound-processing unit, made on first use.
    virtual FMOD::DSP* GetOrCreateCustomFilterDSP(AudioCustomFilter* filter) { return nullptr; }
    // A new filter that calls the behaviour's OnAudioFilterRead.
    virtual AudioCustomFilter* CreateCustomFilter(MonoBehaviour* behaviour) { return nullptr; }
    // Null is allowed.
    virtual void DestroyCustomFilter(AudioCustomFilter* filter) {}
    // The filter's unit when it has one, else null.
    virtual FMOD::DSP* GetCustomFilterDSP(AudioCustomFilter* filter) { return nullptr; }
    virtual void SetDSPBypass(FMOD::DSP* dsp, bool bypass) {}
    // 16: the audio settings read again (the manager's OnAfterLoad).
    virtual void ApplySettings(int mode) {}
};

// The virtual-reality device (entry 14), in slot order. Every operation has
// a neutral answer here; VRDevice (Runtime/GfxDevice/VR) gives the default
// behaviour and VRDeviceNull the device this system makes.
class IVRDevice
{
public:
    // One eye's view of a stereo camera render.
    struct EyeData
    {
        Matrix4x4f projection;
        Matrix4x4f view;
        float fieldOfView = 60.0f;
        float aspect = 1.0f;
    };
    virtual void Reserved0() {}
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}
    // After the graphics start-up and after a device change.
    virtual void OnGraphicsReady() {}
    // At shutdown and before a device change.
    virtual void OnBeforeShutdown() {}
    // The device is replaced in the next frame.
    virtual void RequestDeviceChange() {}
    // What the graphics device forwards (NotifyVRDeviceA to C).
    virtual void NotifyA(int) {}
    virtual void NotifyB(int) {}
    virtual void NotifyC(int) {}
    virtual void SetCurrentCamera(Camera* camera, int eye) {}
    // After a level load (modes 2 and 4; 3 additive) and around a change.
    virtual void ResetState() {}
    virtual void ResetStateAdditive() {}
    // Whether the player's pause state became paused.
    virtual void SetPaused(bool paused) {}
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    // For textures flagged 0x400: true when the device uploaded it itself.
    virtual bool TryHandleTextureUpload(uint32_t textureId, const void* data, size_t bytes) { return false; }
    virtual int QueryA() const { return 0; }
    virtual void Reserved6() {}
    virtual void Reserved7() {}
    virtual bool IsFrameReady() const { return true; }
    // Whether the device shows stereo (what cameras ask).
    virtual bool GetActiveFlag() const { return false; }
    // The player loop's every frame: a requested change carried out.
    virtual void ApplyPendingDeviceChange() {}
    virtual ~IVRDevice() {}
    virtual int QueryB() const { return 0; }
    virtual const char* QueryName() const { return ""; }
    virtual bool QueryC() const { return true; }
    virtual void OnCameraChanged(Camera* camera, int eye) {}
    virtual void OnHookB() {}
    virtual void OnHookC() {}
    virtual void OnHookD() {}
    virtual void OnHookE() {}
    virtual void ClearStateMap() {}
    virtual void ClearStateMapAdditive() {}
    virtual void OnPauseChanged(bool paused) {}
    virtual int QueryD() const { return 0; }
    virtual void* QueryE() const { return nullptr; }
    virtual Vector3f GetPosition() const { return Vector3f(0, 0, 0); }
    virtual Quaternionf GetRotation() const { return Quaternionf(0, 0, 0, 1); }
    virtual void Reserved8() {}
    // What a stereo camera render asks: the camera's start and end, the view
    // and projection that cover both eyes with their separation, and each
    // eye's matrices.
    virtual void StartCamera(Camera& camera) {}
    virtual void GetCullingMatrices(Matrix4x4f& view, Matrix4x4f& projection, float& separation) {}
    virtual void QueryEyeData(int eye) {}
    virtual EyeData GetEye(int eye) { return EyeData(); }
    virtual void FinishEye(int eye) {}
    virtual void FinishCamera(Camera& camera) {}
};

namespace TextRendering
{
// Text rendering (entry 6): the text mesh cache and a font's offset query,
// in slot order. The module object is freed as itself, never through this
// interface.
class ITextRendering
{
public:
    // 0: the cached mesh of the text with these settings (made when missing);
    // font size in the low 32 bits of sizeAndStyle, font style in the high.
    virtual TextRenderingPrivate::CachedTextMesh* GetCachedTextMesh(const UTF16String& text,
                                                                     TextRenderingPrivate::Font* font, int anchor,
                                                                     int alignment, bool richText, bool pixelCorrect,
                                                                     const ColorRGBA32& color, int64_t sizeAndStyle,
                                                                     float wrapWidth, float tabSize,
                                                                     float lineSpacing) = 0;
    // 1: where character index sits inside rect.
    virtual Vector2f GetCursorPosition(const TextRenderingPrivate::CachedTextMesh& mesh, const Rectf& rect,
                                       int index) = 0;
    // 2: the character under point inside rect.
    virtual int GetCharacterIndexAt(const TextRenderingPrivate::CachedTextMesh& mesh, const Rectf& rect,
                                    const Vector2f& point) = 0;
    // 3: every cached text mesh destroyed (engine clean-up).
    virtual void FlushCachedTextMeshes() = 0;
    // 4: the character of the run under a horizontal offset (Font::CharacterIndexAtOffset).
    virtual uint32_t CharacterIndexAtOffset(TextRenderingPrivate::Font& font, const uint16_t* codes, int count,
                                            int size, int style, float offset) = 0;

protected:
    ~ITextRendering() = default;
};
}

// The particle systems (entry 13).
class IParticleSystem
{
public:
    virtual ~IParticleSystem() {}
    // Waits until the pending particle update jobs are done.
    virtual void SyncPendingUpdates() = 0;
};

// The real-time global-illumination runtime (entry 3).
class Renderer;
struct ColorRGBAf;
typedef int32_t InstanceID;
class IEnlighten
{
public:
    virtual ~IEnlighten() {}
    // An animated emission colour of a renderer into its GI system's
    // emission; false when the scene's GI does not know the renderer.
    virtual bool UpdateRendererEmission(Renderer& renderer, const ColorRGBAf& colour) = 0;
    // The renderer's system's albedo and emission made again.
    virtual bool UpdateRendererMaterials(InstanceID renderer) = 0;
};

// What the legacy networking layer exchanges per state of an Animation
// component, in the component's state order.
struct NetworkedAnimationState
{
    uint8_t enabled = 0;
    float weight = 0.0f;
    float time = 0.0f;
};
class Animation;
// Reads and writes the states of a legacy Animation component for networked
// copies of it. A count beyond the component's states is cut to them.
class IAnimationStateNetworkProvider
{
public:
    virtual ~IAnimationStateNetworkProvider() {}
    // Builds the states when there are none yet.
    virtual int GetNetworkedStateCount(Animation& animation) = 0;
    virtual void GetNetworkedStates(Animation& animation, NetworkedAnimationState* records, int count) = 0;
    // Enabled flag, weight (no fade) and time of each state.
    virtual void SetNetworkedStates(Animation& animation, const NetworkedAnimationState* records, int count) = 0;
};
class IAnimation
{
public:
    virtual ~IAnimation() {}
    // For objects of classID the generic bindings of bindingType use binding;
    // called at class initialisation by the binding classes, only when the
    // module exists.
    virtual void RegisterAnimationBinding(int classID, int bindingType, IAnimationBinding* binding) {}
    // The avatar-skeleton node of each of count node IDs (path hashes) into
    // outIndices: true when every ID names a node; false when the animator
    // is unusable or has no skeleton, and (after the module's own message)
    // when a bone is missing.
    virtual bool GetSkeletonNodeIndices(Animator& animator, const uint32_t* nodeIDs, int count, uint16_t* outIndices)
    {
        return false;
    }
    // The fence of the animator's current jobs, which callers may replace by
    // a fence of work that follows them; null when the module keeps none.
    virtual JobFence* GetAnimatorJobFence(Animator& animator) { return nullptr; }
};
// The 2D physics module (entry 4).
class IPhysics2D
{
public:
    virtual ~IPhysics2D() {}
    // The fixed step: the world stepped by the fixed delta time, the bodies'
    // poses written into their Transforms, the step's messages sent.
    virtual void Physics2DStep() {}
    // Once per frame after the fixed steps: smoothing of the bodies that
    // interpolate or extrapolate.
    virtual void Physics2DInterpolate() {}
    // The managed Collision2D handed to scripts' 2D collision messages, made
    // from the module's own collision record.
    virtual ScriptingObjectPtr CreateCollision2D(const Collision2DReport& report) { return nullptr; }
    // The first 2D collider on the layers of layerMask along the ray (unit
    // direction) within distance; false, hit untouched, when there is none.
    virtual bool IntersectRay(const Ray& ray, uint32_t layerMask, RaycastHit2D& hit, float distance) { return false; }
    // The game object of the 2D rigid body the hit collider is attached to,
    // else the collider's own; null when there is neither.
    virtual GameObject* GetHitGameObject(const RaycastHit2D& hit) { return nullptr; }
};
// The 3D ray-cast service (entry 7), implemented by the physics module.
class IRaycast
{
public:
    virtual ~IRaycast() {}
    // The nearest non-trigger collider on the layers of layerMask along each
    // ray (from, to) of the batch: at most one hit per ray written to hits
    // (room for count), in ray order; the number written. Approximate looks
    // at static colliders only. Safe on several job threads at once while no
    // physics step runs.
    virtual size_t BatchRaycast(const ParticleRay* rays, size_t count, ParticleRayHit* hits, uint32_t layerMask,
                                bool approximate)
    {
        return 0;
    }
    // The first collider on the layers of layerMask along the ray (unit
    // direction) within distance; false, hit untouched, when there is none.
    virtual bool Raycast(const Ray& ray, float distance, uint32_t layerMask, RaycastHit& hit) = 0;
    // Every collider on the layers along the ray within distance, appended
    // to hits in no particular order. Main thread only.
    virtual void RaycastAll(const Ray& ray, float distance, uint32_t layerMask, std::vector<RaycastHit>& hits) {}
    // The game object of the rigid body the hit collider is attached to, else
    // the collider's own; null when there is neither.
    virtual GameObject* GetHitGameObject(const RaycastHit& hit) = 0;
};
// What cameras, lighting, navigation and the terrain collider ask of the
// terrain module; a module that has no terrains answers with nothing. Main
// thread, except SampleHeight, which navigation asks from job threads.
class ITerrainManager
{
public:
    virtual ~ITerrainManager() {}
    // The heightmap's physics height field, built on first use.
    virtual physx::PxHeightField* GetHeightField(Heightmap& heightmap) { return nullptr; }
    // (scale.x (width - 1), scale.y, scale.z (height - 1)).
    virtual Vector3f GetHeightmapSize(const Heightmap& heightmap) { return Vector3f(0.0f, 0.0f, 0.0f); }
    // The ground height at point's x and z of terrain data (a TerrainData,
    // else false) placed at terrainPosition; false outside its rectangle.
    virtual bool SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                              float& outHeight)
    {
        return false;
    }
    // Culls, levels and draws the terrains for camera, which sees the layers
    // of cullingMask (never called with a mask of 0).
    virtual void CullAllTerrains(Camera& camera, uint32_t cullingMask) {}
    // Every scene terrain's lightmap indices to none and scale-offsets to
    // (1, 1, 0, 0); terrains of assets are left.
    virtual void ResetTerrainLightmaps() {}
    virtual void AddTerrain(Terrain& terrain) {}
    virtual void RemoveTerrain(Terrain& terrain) {}
    virtual Terrain* GetFirstTerrain() { return nullptr; }
    // The enabled terrains in the order they were added (null without a module).
    virtual const std::vector<Terrain*>* GetTerrains() { return nullptr; }
    // Every patch renderer of every terrain lets go of its GPU buffers.
    virtual void UnloadRenderResources() {}
    virtual void ReloadRenderResources() {}
    // The first splat material of a terrain component (class 218).
    virtual Orvex::Material* GetTerrainMaterial(Object& terrain) { return nullptr; }
    virtual FastPropertyName GetMainTexProperty() { return FastPropertyName(); }
    // The world bounds of a terrain component (class 218): its heightmap's
    // root patch moved by its position. A reflection-probe anchor's bounds.
    virtual AABB GetTerrainBounds(Object& terrain) { return AABB(); }
    virtual AABB GetTerrainBoundsForLighting(Object& terrain) { return AABB(); }
    // The terrain's unit quad (positions and first texture coordinates).
    virtual Mesh* GetLightmapQuadMesh(Object& terrain) { return nullptr; }
    // The terrain's own real-time lightmap scale-offset (its dynamic slot as
    // stored), which its GI records compose with their place in the system.
    virtual Vector4f GetRealtimeLightmapST(Object& terrain) { return Vector4f(1.0f, 1.0f, 0.0f, 0.0f); }
    // Fills list with the terrains' tree renderers (bounds, nodes, count).
    virtual void CollectTreeRenderers(RendererNodeList& list) {}
    // Puts the LOD group manager of every tree renderer of camera (of any
    // camera when null) into managers[its manager index], below count.
    virtual void CollectTreeLODGroups(const Camera* camera, LODGroupManager** managers, size_t count) {}
    // A game object "Terrain" with a transform and a terrain of terrainData.
    virtual GameObject* CreateTerrainGameObject(Object* terrainData) { return nullptr; }
    // Terrains whose data lost them as users join it again.
    virtual void ResyncTerrainUsers() {}
};
// The terrain-physics module: gives a terrain game object its collider.
class ITerrainPhysics
{
public:
    virtual ~ITerrainPhysics() {}
    // Adds a "TerrainCollider" to the game object and sets its asset (none for null).
    virtual void AddTerrainCollider(GameObject& gameObject, Object* terrainData) = 0;
};
// Occlusion culling over a scene's baked occlusion data (entry 11). The
// renderer scene, camera culling and light and shadow culling reach the
// occlusion kit only through these; the data and query objects are the
// module's own. The query operations run on job threads, each on its own
// visibility, range or workspace; the others on the main thread.
struct OcclusionData;
struct OcclusionVisibility;
struct OcclusionBuffer;
struct OcclusionShadowWorkspace;
struct OcclusionQueryState;
struct OcclusionLightCullContext;
struct OcclusionShadowCasterContext;
struct CullSettings;
class AABB;
class IUmbra
{
public:
    virtual ~IUmbra() {}
    // Null for no bytes; null with the warning "Loading deprecated Occlusion
    // Culling is not supported. Please rebake the occlusion culling data."
    // for data the kit does not accept.
    virtual OcclusionData* LoadOcclusionData(const uint8_t* bytes, size_t size) = 0;
    virtual void UnloadOcclusionData(OcclusionData* data) = 0;
    virtual int32_t GetOcclusionDataSize(const OcclusionData* data) = 0;
    virtual int32_t GetStaticObjectCount(const OcclusionData* data) = 0;
    // The object's index in the scene's object array.
    virtual int32_t GetObjectUserID(const OcclusionData* data, int32_t object) = 0;
    virtual OcclusionShadowWorkspace* CreateShadowCullingWorkspace() = 0;
    virtual void DestroyShadowCullingWorkspace(OcclusionShadowWorkspace* workspace) = 0;
    virtual OcclusionBuffer* GetOcclusionBuffer(OcclusionVisibility* visibility) = 0;
    // Visible objects go to objectIndices (room for every static object)
    // or, when null, to an array of its own.
    virtual OcclusionVisibility* CreateVisibility(const OcclusionData* data, int32_t* objectIndices) = 0;
    virtual void DestroyVisibility(OcclusionVisibility* visibility, bool freeObjectArray) = 0;
    // "Invalid portal index" for an index past the data's portals.
    virtual void SetPortalState(const OcclusionData* data, uint32_t* portalStates, int32_t portal, bool open) = 0;
    // One bit per portal of the scene's data, all open; null without portals.
    virtual uint32_t* CreatePortalStates() = 0;
    virtual void DestroyPortalStates(uint32_t* portalStates) = 0;
    // Keeps, compacted from start, the lights of the range that may light
    // something visible; count becomes their number.
    virtual void OcclusionCullLights(const OcclusionLightCullContext& context, int32_t start, int32_t& count) = 0;
    // Writes the range's surviving caster indices into its slice; returns
    // their number.
    virtual int32_t CullShadowCasterRange(const OcclusionShadowCasterContext& context, int32_t start, int32_t count,
                                          int32_t jobIndex) = 0;
    // Merges the visibilities of a query's jobs into the first.
    virtual void CombineVisibilities(OcclusionQueryState& state, const OcclusionData* data,
                                     OcclusionVisibility* const* visibilities, int32_t count) = 0;
    // Part jobIndex of jobCount of a camera's query; true when it failed and
    // the culling must do without occlusion.
    virtual bool QueryVisibility(OcclusionVisibility* visibility, const CullSettings& camera,
                                 const OcclusionData* data, const uint32_t* portalStates, int32_t jobIndex,
                                 int32_t jobCount) = 0;
    // A light's caster culling against the camera's visibility: towards the
    // light, and for a directional light its cascades' boxes in the light's
    // frame (minimum and maximum corners along its x, y and z axes).
    virtual bool PrepareShadowCulling(OcclusionShadowWorkspace* workspace, OcclusionVisibility* camera,
                                      const OcclusionData* data, const float lightDirection[3],
                                      const AABB* cascadeBoxes, int32_t cascadeCount) = 0;
    // Keeps, in order at the front, the listed indices whose boxes pass.
    virtual void OcclusionCullBounds(const AABB* bounds, const OcclusionBuffer* buffer, int32_t* indices,
                                     int32_t& count) = 0;
};

// Entry 12: a module that may hold the frame's time step back.
class IFrameTimeGate
{
public:
    virtual ~IFrameTimeGate() {}
    // False: this frame takes no time step.
    virtual bool ShouldAdvanceTime() = 0;
};
// Entry 2: no interface of its own.
class IOptionalModule2;

enum ModuleInterfaceEntry
{
    kAnimationStateNetworkProviderEntry = 0,
    kAnimationEntry = 1,
    kOptionalModule2Entry = 2,
    kEnlightenEntry = 3,
    kPhysics2DEntry = 4,
    kPhysicsEntry = 5,
    kTextRenderingEntry = 6,
    kRaycastEntry = 7,
    kTerrainManagerEntry = 8,
    kTerrainPhysicsEntry = 9,
    kAudioEntry = 10,
    kUmbraEntry = 11,
    kFrameTimeGateEntry = 12,
    kParticleSystemEntry = 13,
    kVRDeviceEntry = 14,
    kModuleInterfaceEntryCount = 15
};

IAnimationStateNetworkProvider* GetIAnimationStateNetworkProvider();
void SetIAnimationStateNetworkProvider(IAnimationStateNetworkProvider* module);
IAnimation* GetIAnimation();
void SetIAnimation(IAnimation* module);
IOptionalModule2* GetOptionalModule2();
IEnlighten* GetIEnlighten();
void SetIEnlighten(IEnlighten* module);
IPhysics2D* GetIPhysics2D();
void SetIPhysics2D(IPhysics2D* module);
IPhysics* GetIPhysics();
void SetIPhysics(IPhysics* module);
TextRendering::ITextRendering* GetITextRendering();
void SetITextRendering(TextRendering::ITextRendering* module);
IRaycast* GetIRaycast();
void SetIRaycast(IRaycast* module);
ITerrainManager* GetITerrainManager();
void SetITerrainManager(ITerrainManager* module);
ITerrainPhysics* GetITerrainPhysics();
void SetITerrainPhysics(ITerrainPhysics* module);
IAudio* GetIAudio();
void SetIAudio(IAudio* module);
IUmbra* GetIUmbra();
void SetIUmbra(IUmbra* module);
IFrameTimeGate* GetOptionalModule12();
IParticleSystem* GetIParticleSystem();
void SetIParticleSystem(IParticleSystem* module);
IVRDevice* GetIVRDevice();
void SetIVRDevice(IVRDevice* module);
