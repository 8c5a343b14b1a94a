#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "Platform/Enlighten/EnlightenKit.h"
#include "Runtime/GI/GIKeySet.h"
#include "Runtime/Utilities/Hash128.h"

class FileAccessor;

// The precomputed global-illumination data of a scene: one small file per
// kind and per GUID below the scene's GI folder, read through the kit's
// readers over OrvexGeoStream, and the store of everything loaded. GI files
// come with scenes and bundles: every size is checked against the bytes the
// file really has before anything is allocated. Main thread.

// The engine's file as the kit's stream: reads served from one 4096-byte
// window (the kit's readers ask for 2 and 4 bytes at a time); a request
// larger than the window's page goes straight to the file.
class OrvexGeoStream : public Geo::IGeoStream
{
public:
    enum { kWindowSize = 4096 };
    explicit OrvexGeoStream(FileAccessor& file);
    ~OrvexGeoStream() override {}

    // Straight to the file at the position (the system never writes GI files).
    size_t Write(const void* source, size_t size, size_t count) override;
    size_t Read(void* destination, size_t size, size_t count) override;
    uint64_t GetPosition() const override { return m_Position; }
    bool SetPosition(uint64_t position) override
    {
        m_Position = position;
        return true;
    }
    bool GetSecondFlag() const override { return m_SecondFlag; }
    bool IsOk() const override { return m_Ok; }
    // The file's size past the position.
    uint64_t BytesLeft() const override;

private:
    FileAccessor& m_File;
    bool m_Ok = true;
    bool m_SecondFlag = false;
    uint64_t m_Position = 0;
    uint64_t m_WindowStart = 0;
    uint64_t m_WindowLength = 0;
    uint64_t m_FileSize = 0;
    uint8_t m_Window[kWindowSize];
};

// -1 "neo"; 0..5 "ref", "sse", "nil", "ps3", "wiu", "neo"; else "nil".
const char* GetPlatformDataSuffix(int index);
// "<first two hex digits>/<32 hex digits>.<extension>".
std::string BuildGIFilePath(const Hash128& guid, const std::string& extension);
// Below baseFolder (made absolute), else for a base folder inside
// "archive:/" in "Lightmaps" two levels up; false after "Failed opening GI
// file: '%s'.\n".
bool OpenGIFile(FileAccessor& file, const std::string& baseFolder, const std::string& relativePath);

// A system's normal texture: width x height 32-bit texels after the sides.
struct RadiosityNormalTexture
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t* texels = nullptr;
};
RadiosityNormalTexture* ReadNormalTexture(Geo::IGeoStream& stream);
void FreeNormalTexture(RadiosityNormalTexture* texture);

// The pixel mask of a system's albedo and emission rasterisers.
struct GIPixelMask
{
    uint32_t* words = nullptr;
    int32_t width = 0;
    int32_t height = 0;

    // Fills an empty mask; sides whose product is 0 or less give the valid
    // empty mask, a negative side is refused.
    bool Read(Geo::IGeoStream& stream);
    void Free();
};

// One system's loaded data (null until loaded).
struct RadiosityData
{
    Enlighten::InputWorkspace* inputWorkspace = nullptr;
    void* visibilityData = nullptr;
    Enlighten::RadSystemCore* systemCore = nullptr;
    Enlighten::TextureAlbedoWorkspaceMaterialData* albedoWorkspace = nullptr;
    RadiosityNormalTexture* normalTexture = nullptr;
    GIPixelMask* pixelMask = nullptr;
    uint8_t* albedoBytes = nullptr;
    uint8_t* emissiveBytes = nullptr;

    // The albedo size the kit gives for the core; false without one.
    bool GetAlbedoSize(int32_t& width, int32_t& height) const;
    // RGBA8 bytes, both made (zeroed) on the first request; null without a
    // core or when they cannot be made.
    uint8_t* GetAlbedoBuffer();
    uint8_t* GetEmissiveBuffer();
    void FreeAlbedoBuffers();
    void FreeAll();
};

// Everything the runtime loaded, by GUID.
class RadiosityDataRepository
{
public:
    RadiosityDataRepository() = default;
    ~RadiosityDataRepository() { ClearAll(); }
    RadiosityDataRepository(const RadiosityDataRepository&) = delete;
    RadiosityDataRepository& operator=(const RadiosityDataRepository&) = delete;

    bool LoadInputWorkspace(const std::string& baseFolder, const Hash128& guid);
    bool LoadVisibilityData(const std::string& baseFolder, const Hash128& guid);
    bool LoadAlbedoWorkspace(const std::string& baseFolder, const Hash128& guid);
    // The core, then its normal texture and pixel mask; when either of
    // those fails the whole system entry goes.
    bool LoadSystemCore(const std::string& baseFolder, const Hash128& guid);
    bool LoadProbeSet(const std::string& baseFolder, const Hash128& guid);
    void CommitProbeSets();

    RadiosityData* FindSystem(const Hash128& guid);
    Enlighten::InputWorkspace** FindInputWorkspace(const Hash128& guid);
    Enlighten::RadProbeSetCore** FindProbeSet(const Hash128& guid);
    Enlighten::RadCubeMapCore** FindCubeMap(const Hash128& guid);
    void RemoveSystem(const Hash128& guid);
    void RemoveCubeMap(const Hash128& guid);
    void ClearSystems();
    void ClearProbeSets();
    void ClearCubeMaps();
    void ClearAll();
    void FreeAllAlbedoBuffers();

    const GIKeySet<GIKeyRecord>& GetLoadedSystems() const { return m_LoadedSystems; }
    const GIKeySet<GIKeyRecord>& GetLoadedProbeSets() const { return m_LoadedProbeSets; }
    const GIKeySet<GIKeyRecord>& GetNewProbeSets() const { return m_NewProbeSets; }

private:
    RadiosityData& SystemEntry(const Hash128& guid) { return m_Systems[guid]; }

    GIKeySet<GIKeyRecord> m_LoadedSystems;
    std::map<Hash128, RadiosityData> m_Systems;
    GIKeySet<GIKeyRecord> m_LoadedProbeSets;
    GIKeySet<GIKeyRecord> m_NewProbeSets;
    std::map<Hash128, Enlighten::RadProbeSetCore*> m_ProbeSets;
    GIKeySet<GIKeyValueRecord> m_RequestedCubeMaps;
    std::map<Hash128, Enlighten::RadCubeMapCore*> m_CubeMaps;
};
