#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/Hash128.h"

class EnlightenSceneMapping;
class LightmapSettings;
class RadiosityDataRepository;
class Texture2D;

// The real-time lightmap atlases: the scene mapping packs many systems into
// a few square atlases, and every system of an atlas writes its output
// straight into the pixel memory of the atlas's shared textures (0: output
// 0 and 2 to 4, 1: output 1, 2: directionality from the systems' normal
// textures). Sets live by atlas hash; the main thread uploads changed
// textures once a frame and publishes every atlas's three textures to the
// lightmap settings.

// A GI texture: hidden (flags 61), one image without mip-maps, its own
// zeroed pixels uploaded; null when the size or format is refused.
Texture2D* CreateGITexture2D(int width, int height, int format, int lightmapFormat, const char* name);

struct GIAtlasTextureSet
{
    InstanceID textures[3] = {0, 0, 0};
    // Set by the kit's systems (on its workers), read and cleared by the
    // main thread's upload.
    std::atomic<bool> changed[3] = {};
    // The system outputs writing into the set.
    std::atomic<int32_t> references{1};
    // Held by a system's writes into the textures' pixels (the kit's
    // workers) and by their upload (main thread). A leaf: nothing else is
    // locked while it is held, save what the graphics device's upload takes.
    std::mutex pixels;
};

// Main thread, except the reference and changed updates systems make.
class GIAtlasTextures
{
public:
    // The mapping and repository the lookups read (the lightmap settings'
    // and the runtime's); both must outlive the sets' use.
    GIAtlasTextures(const EnlightenSceneMapping& mapping, RadiosityDataRepository& repository)
        : m_Mapping(&mapping), m_Repository(&repository)
    {
    }
    // The mapping of the lightmap settings in use at each lookup (scene
    // loads replace them).
    explicit GIAtlasTextures(RadiosityDataRepository& repository) : m_Repository(&repository) {}
    ~GIAtlasTextures() { ReleaseAll(); }
    GIAtlasTextures(const GIAtlasTextures&) = delete;
    GIAtlasTextures& operator=(const GIAtlasTextures&) = delete;

    // The address of the system's first texel in the atlas texture of the
    // output index (set receives the atlas's set, one more reference). Null,
    // set null and nothing referenced when the mapping does not list the
    // system or its atlas, when its rectangle of width x height texels at
    // its offset leaves the atlas, or when the texture could not be made.
    uint8_t* AcquireAtlasOutput(const Hash128& systemGuid, GIAtlasTextureSet*& set, int index, int32_t width,
                                int32_t height);
    // atlasSize x 4 of the system's atlas; 0 when not listed.
    int32_t GetAtlasPitch(const Hash128& systemGuid) const;
    // Texture i (0 to 2) of a set, or null.
    static Texture2D* GetSetTexture(const GIAtlasTextureSet* set, int i);
    // Destroys the set's textures unless systems still reference it ("...
    // in use", logged); the set record goes in either case.
    void ReleaseAtlasSet(const Hash128& atlasHash);
    // Per frame: sets no system references any more are released.
    void ReleaseUnreferencedSets();
    void ReleaseAll();
    // Per frame: every changed texture uploaded (no mip-maps rebuilt, the
    // pixels kept), its flag cleared.
    void UploadChanged();
    // Textures 0 to 2 of the set of the system listed under a radiosity
    // hash, as found by the lookup (the runtime's present systems); missing
    // ones give the default texture's handle. One triple per atlas, the
    // whole table replaced (empty without atlases).
    using SetOfRadiositySystem = std::function<const GIAtlasTextureSet*(const Hash128& radiosityHash)>;
    void PublishRealtimeLightmaps(LightmapSettings& settings, const SetOfRadiositySystem& lookup) const;

    size_t GetSetCount() const { return m_Sets.size(); }
    const GIAtlasTextureSet* FindSet(const Hash128& atlasHash) const;

private:
    // Null without lightmap settings.
    const EnlightenSceneMapping* Mapping() const;

    const EnlightenSceneMapping* m_Mapping = nullptr;
    RadiosityDataRepository* m_Repository;
    std::map<Hash128, std::unique_ptr<GIAtlasTextureSet>> m_Sets;
};
