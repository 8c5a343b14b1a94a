/*
 * Reads precomputed lighting data from files and keeps it by hash until it is replaced, removed or
 * cleared. A load builds a path from the hash, OpenGIFile opens it, OrvexGeoStream serves the
 * bytes through a window buffer, and a reader for that kind returns an object or null. The
 * repository stores the object and frees the one it replaces. A system is listed as loaded once
 * its core, normal texture and pixel mask are all read, while probe sets wait in a second list
 * until CommitProbeSets.
 */
#include "Runtime/GI/GIDataFiles.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Files/FileEntry.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/Word.h"

// ---- OrvexGeoStream

OrvexGeoStream::OrvexGeoStream(FileAccessor& file) : m_File(file)
{
    m_FileSize = file.Size();
}

// A position past the end gives 0 instead of wrapping round to a huge unsigned number.
uint64_t OrvexGeoStream::BytesLeft() const
{
    return m_Position < m_FileSize ? m_FileSize - m_Position : 0;
}

// Small reads are served from a buffered window of the file, larger ones go straight to it. The
// position moves only when the full amount was read.
size_t OrvexGeoStream::Read(void* destination, size_t size, size_t count)
{
    const uint64_t n = uint64_t(size) * uint64_t(count);
    // Dividing back shows whether the product overflowed. An empty request returns 0 without
    // marking the stream as failed.
    if (n == 0 || (size != 0 && n / size != count))
        return 0;
    auto inWindow = [&] { return m_Position >= m_WindowStart && m_Position + n <= m_WindowStart + m_WindowLength; };
    if (!inWindow())
    {
        // Rounds down to a multiple of the window size. If the window were 4096 bytes, position
        // 5000 would load from 4096 on.
        const uint64_t page = m_Position / kWindowSize * kWindowSize;
        // The window is refilled only if the whole request lies within that one page; a request
        // that crosses its end keeps the old window and reads directly.
        if (page + kWindowSize >= m_Position + n)
        {
            uint64_t got = 0;
            if (!m_File.ReadAt(page, kWindowSize, m_Window, &got))
            {
                m_WindowLength = 0;
                m_Ok = false;
                return 0;
            }
            m_WindowStart = page;
            // Near the end of the file the window may be shorter than a page. The test below uses
            // this real length, so a request past it takes the direct read, which reports the
            // shortage.
            m_WindowLength = got;
        }
    }
    if (inWindow())
        std::memcpy(destination, m_Window + (m_Position - m_WindowStart), size_t(n));
    else
    {
        uint64_t got = 0;
        if (!m_File.ReadAt(m_Position, n, destination, &got) || got < n)
        {
            m_Ok = false;
            // Whole elements only: 10 bytes of 4-byte elements count as 2.
            return size_t(got / size);
        }
    }
    m_Position += n;
    return count;
}

size_t OrvexGeoStream::Write(const void* source, size_t size, size_t count)
{
    const uint64_t n = uint64_t(size) * uint64_t(count);
    if (n == 0)
        return 0;
    uint64_t written = 0;
    if (!m_File.WriteAt(m_Position, n, source, &written) || written < n)
    {
        m_Ok = false;
        return 0;
    }
    // A window over the written range would be stale.
    if (m_Position < m_WindowStart + m_WindowLength && m_Position + n > m_WindowStart)
        m_WindowLength = 0;
    m_Position += n;
    // Writing past the old end extends the size, so that BytesLeft counts the new bytes.
    m_FileSize = std::max(m_FileSize, m_Position);
    return count;
}

// ---- paths and files

const char* GetPlatformDataSuffix(int index)
{
    static const char* const kSuffixes[] = {"ref", "sse", "nil", "ps3", "wiu", "neo"};
    if (index == -1)
        return "neo";
    return index >= 0 && index < 6 ? kSuffixes[index] : "nil";
}

// Files are spread over folders named by the first two hex digits: a hash starting 3fa0 with
// extension vis lies in folder 3f, under its full hex name.
std::string BuildGIFilePath(const Hash128& guid, const std::string& extension)
{
    const std::string hex = BytesToHexString(guid.hashData.bytes, 16);
    return AppendPathNameExtension(AppendPathName(hex.substr(0, 2), hex), extension);
}

namespace
{
bool OpenBelow(FileAccessor& file, const std::string& base, const std::string& relativePath)
{
    std::string full = AppendPathName(base, relativePath);
    // The test is on the base folder alone; a relative one has the joined path made absolute
    // before opening.
    if (!IsAbsoluteFilePath(base))
        full = PathToAbsolutePath(full);
    return file.Open(full.c_str(), 0, 3);
}

// The path without its last component.
std::string DropLastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// With platform set, the suffix follows the kind, as in iws.neo. The loaders use this for iws, rsc
// and rpc files; vis, taw, rnt and ecm files have the plain extension.
std::string KindPath(const Hash128& guid, const char* extension, bool platform)
{
    std::string ext = extension;
    if (platform)
        ext += std::string(".") + GetPlatformDataSuffix(-1);
    return BuildGIFilePath(guid, ext);
}

// Opens, reads with reader, reports, closes; null when any step fails.
template<class Reader>
auto LoadGIFile(const std::string& baseFolder, const std::string& relativePath, Reader reader)
    -> decltype(reader(std::declval<Geo::IGeoStream&>()))
{
    FileAccessor file;
    if (!OpenGIFile(file, baseFolder, relativePath))
    {
        file.Close();
        return nullptr;
    }
    // The stream only refers to the file, so a reader must finish with it before returning: the
    // file is closed below.
    OrvexGeoStream stream(file);
    auto result = reader(stream);
    if (result == nullptr)
        LogMessage(Format("Failed reading from: '%s'.\n", relativePath.c_str()).c_str(), 0, "", __LINE__,
                   kLogModeError);
    file.Close();
    return result;
}
}

// Returns with the file open on success. Each failed attempt closes the accessor before it is used
// again, and the error is logged only when no place is left to try.
bool OpenGIFile(FileAccessor& file, const std::string& baseFolder, const std::string& relativePath)
{
    if (OpenBelow(file, baseFolder, relativePath))
        return true;
    file.Close();
    if (baseFolder.rfind("archive:/", 0) == 0)
    {
        // Two components are dropped: archive:/x/GI/hall leads to archive:/x/Lightmaps.
        const std::string lightmaps = AppendPathName(DropLastComponent(DropLastComponent(baseFolder)), "Lightmaps");
        if (OpenBelow(file, lightmaps, relativePath))
            return true;
        file.Close();
    }
    LogMessage(Format("Failed opening GI file: '%s'.\n", relativePath.c_str()).c_str(), 0, "", __LINE__,
               kLogModeError);
    return false;
}

// ---- normal texture and pixel mask

RadiosityNormalTexture* ReadNormalTexture(Geo::IGeoStream& stream)
{
    int32_t width = 0, height = 0;
    // Negative sizes are refused here, because they would turn into huge values in the unsigned
    // product below.
    if (stream.Read(&width, 4, 1) != 1 || stream.Read(&height, 4, 1) != 1 || width < 0 || height < 0)
        return nullptr;
    // Sizes in 64 bits, against the bytes really there.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
    // A size larger than the rest of the file is refused before it can cause a large allocation.
    if (bytes > stream.BytesLeft())
        return nullptr;
    // Header and texels share one block, with the texels starting 16 bytes in, so a single free
    // releases both and the texel pointer must not be freed by itself.
    void* memory = Geo::GeoAlignedMalloc(size_t(bytes) + 16, 16);
    if (memory == nullptr)
        return nullptr;
    RadiosityNormalTexture* texture = static_cast<RadiosityNormalTexture*>(memory);
    texture->width = width;
    texture->height = height;
    texture->texels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + 16);
    // A texture with no texels is valid and skips the read.
    if (bytes > 0 && stream.Read(texture->texels, 4, size_t(bytes / 4)) != size_t(bytes / 4))
    {
        Geo::GeoAlignedFree(memory);
        return nullptr;
    }
    return texture;
}

void FreeNormalTexture(RadiosityNormalTexture* texture)
{
    Geo::GeoAlignedFree(texture);
}

// Drops the old contents first, so a mask can be read again. A width or height of 0 succeeds and
// leaves words null, so users must not take success as proof that there are words.
bool GIPixelMask::Read(Geo::IGeoStream& stream)
{
    Free();
    int32_t w = 0, h = 0;
    if (stream.Read(&w, 4, 1) != 1 || stream.Read(&h, 4, 1) != 1 || w < 0 || h < 0)
        return false;
    width = w;
    height = h;
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (count == 0)
        return true;
    if (count * 4 > stream.BytesLeft())
        return false;
    words = static_cast<uint32_t*>(ORVEX_MALLOC(kMemGI, size_t(count * 4)));
    if (words == nullptr || stream.Read(words, 4, size_t(count)) != size_t(count))
    {
        Free();
        return false;
    }
    return true;
}

void GIPixelMask::Free()
{
    if (words != nullptr)
        ORVEX_FREE(kMemGI, words);
    words = nullptr;
    width = height = 0;
}

// ---- RadiosityData

bool RadiosityData::GetAlbedoSize(int32_t& width, int32_t& height) const
{
    return systemCore != nullptr && Enlighten::GetTextureAlbedoSize(systemCore, width, height);
}

namespace
{
// Both buffers are made together, whichever is asked for, and the member pointer picks the one to
// return. The size comes from the system core, so without a core the result is null.
uint8_t* EnsureAlbedoBuffers(RadiosityData& data, uint8_t* RadiosityData::*which)
{
    if (data.*which != nullptr)
        return data.*which;
    int32_t width = 0, height = 0;
    if (!data.GetAlbedoSize(width, height))
        return nullptr;
    // Clears whatever the other buffer still holds before both pointers are overwritten.
    data.FreeAlbedoBuffers();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    data.albedoBytes = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(bytes, 16));
    data.emissiveBytes = static_cast<uint8_t*>(Geo::GeoAlignedMalloc(bytes, 16));
    // Both or neither: if one allocation fails the other is given back, so a later call starts
    // afresh.
    if (data.albedoBytes == nullptr || data.emissiveBytes == nullptr)
    {
        data.FreeAlbedoBuffers();
        return nullptr;
    }
    // Texels that nobody fills afterwards read as zero in both buffers.
    std::memset(data.albedoBytes, 0, bytes);
    std::memset(data.emissiveBytes, 0, bytes);
    return data.*which;
}
}

uint8_t* RadiosityData::GetAlbedoBuffer()
{
    return EnsureAlbedoBuffers(*this, &RadiosityData::albedoBytes);
}

uint8_t* RadiosityData::GetEmissiveBuffer()
{
    return EnsureAlbedoBuffers(*this, &RadiosityData::emissiveBytes);
}

// Addresses handed out earlier end here. The kit may have been given them, so the system has to be
// out of the kit, with its commands flushed, before this runs.
void RadiosityData::FreeAlbedoBuffers()
{
    Geo::GeoAlignedFree(albedoBytes);
    Geo::GeoAlignedFree(emissiveBytes);
    albedoBytes = emissiveBytes = nullptr;
}

// Each object goes back through the free function that matches how it was made. The final
// assignment clears all pointers, so that none is left to be used or freed again.
void RadiosityData::FreeAll()
{
    Enlighten::FreeContainerObject(inputWorkspace);
    Geo::GeoAlignedFree(visibilityData);
    Enlighten::FreeContainerObject(systemCore);
    Enlighten::FreeContainerObject(albedoWorkspace);
    FreeNormalTexture(normalTexture);
    if (pixelMask != nullptr)
    {
        pixelMask->Free();
        ORVEX_DELETE(pixelMask, kMemGI);
    }
    FreeAlbedoBuffers();
    *this = RadiosityData();
}

// ---- RadiosityDataRepository

namespace
{
// A slot filled again: the old object goes first.
template<class T, class Free>
void Replace(T*& slot, T* value, Free free)
{
    // Storing the same pointer again must not free it, hence the second test.
    if (slot != nullptr && slot != value)
        free(slot);
    slot = value;
}
}

// An entry is touched only after a successful read, so a failure keeps the workspace that was
// there before. The visibility and albedo loaders work the same way.
bool RadiosityDataRepository::LoadInputWorkspace(const std::string& baseFolder, const Hash128& guid)
{
    Enlighten::InputWorkspace* loaded = LoadGIFile(baseFolder, KindPath(guid, "iws", true), [](Geo::IGeoStream& s) {
        return Enlighten::ReadInputWorkspace(s, 4);
    });
    if (loaded == nullptr)
        return false;
    Replace(SystemEntry(guid).inputWorkspace, loaded, Enlighten::FreeContainerObject);
    return true;
}

bool RadiosityDataRepository::LoadVisibilityData(const std::string& baseFolder, const Hash128& guid)
{
    void* loaded = LoadGIFile(baseFolder, KindPath(guid, "vis", false),
                              [](Geo::IGeoStream& s) { return Enlighten::ReadVisibilityData(s); });
    if (loaded == nullptr)
        return false;
    Replace(SystemEntry(guid).visibilityData, loaded, Geo::GeoAlignedFree);
    return true;
}

bool RadiosityDataRepository::LoadAlbedoWorkspace(const std::string& baseFolder, const Hash128& guid)
{
    Enlighten::TextureAlbedoWorkspaceMaterialData* loaded = LoadGIFile(
        baseFolder, KindPath(guid, "taw", false), [](Geo::IGeoStream& s) { return Enlighten::ReadTextureAlbedoWorkspace(s, 1); });
    if (loaded == nullptr)
        return false;
    Replace(SystemEntry(guid).albedoWorkspace, loaded, Enlighten::FreeContainerObject);
    return true;
}

// Reads three files as one unit: the core, its normal texture and its pixel mask. If either of the
// last two fails, the whole entry is removed, together with the input workspace and visibility
// data loaded for it earlier.
bool RadiosityDataRepository::LoadSystemCore(const std::string& baseFolder, const Hash128& guid)
{
    Enlighten::RadSystemCore* core = LoadGIFile(baseFolder, KindPath(guid, "rsc", true),
                                                [](Geo::IGeoStream& s) { return Enlighten::ReadRadSystemCore(s, 0); });
    if (core == nullptr)
        return false;
    RadiosityData& data = SystemEntry(guid);
    Replace(data.systemCore, core, Enlighten::FreeContainerObject);
    RadiosityNormalTexture* normals =
        LoadGIFile(baseFolder, KindPath(guid, "rnt", false), [](Geo::IGeoStream& s) { return ReadNormalTexture(s); });
    if (normals != nullptr)
        Replace(data.normalTexture, normals, FreeNormalTexture);
    // A mask that could not be read in full is deleted inside the reader, since the null it
    // returns gives the caller nothing to free.
    GIPixelMask* mask = LoadGIFile(baseFolder, KindPath(guid, "ecm", false), [](Geo::IGeoStream& s) -> GIPixelMask* {
        GIPixelMask* read = ORVEX_NEW(GIPixelMask, kMemGI)();
        if (read->Read(s))
            return read;
        read->Free();
        ORVEX_DELETE(read, kMemGI);
        return nullptr;
    });
    if (mask != nullptr)
        Replace(data.pixelMask, mask, [](GIPixelMask* old) {
            old->Free();
            ORVEX_DELETE(old, kMemGI);
        });
    if (normals == nullptr || mask == nullptr)
    {
        RemoveSystem(guid);
        return false;
    }
    // Reached only with all three parts in place; this list is what the runtime compares with the
    // scene and repairs the kit from.
    m_LoadedSystems.Append(GIKeyRecord{guid});
    m_LoadedSystems.MarkChanged();
    return true;
}

// The core can be found by hash at once, but the set is not in the loaded list before
// CommitProbeSets. That gives the runtime time to size its output between loading and repair.
bool RadiosityDataRepository::LoadProbeSet(const std::string& baseFolder, const Hash128& guid)
{
    Enlighten::RadProbeSetCore* core = LoadGIFile(
        baseFolder, KindPath(guid, "rpc", true), [](Geo::IGeoStream& s) { return Enlighten::ReadRadProbeSetCore(s, 0xFFFFFFFFu); });
    if (core == nullptr)
        return false;
    Replace(m_ProbeSets[guid], core, Enlighten::FreeContainerObject);
    m_NewProbeSets.Append(GIKeyRecord{guid});
    m_NewProbeSets.MarkChanged();
    return true;
}

// Emptying the waiting list afterwards keeps a second call from appending the same records again.
void RadiosityDataRepository::CommitProbeSets()
{
    for (const GIKeyRecord& record : m_NewProbeSets)
        m_LoadedProbeSets.Append(record);
    m_LoadedProbeSets.MarkChanged();
    m_NewProbeSets.Clear();
}

// Returns the stored entry itself, not a copy, so the pointer must not be used after the entry is
// removed or cleared.
RadiosityData* RadiosityDataRepository::FindSystem(const Hash128& guid)
{
    auto it = m_Systems.find(guid);
    return it != m_Systems.end() ? &it->second : nullptr;
}

// The address of the slot is returned, so two tests are needed: null means no entry, and a slot
// holding null means an entry without a workspace.
Enlighten::InputWorkspace** RadiosityDataRepository::FindInputWorkspace(const Hash128& guid)
{
    RadiosityData* data = FindSystem(guid);
    return data != nullptr ? &data->inputWorkspace : nullptr;
}

Enlighten::RadProbeSetCore** RadiosityDataRepository::FindProbeSet(const Hash128& guid)
{
    auto it = m_ProbeSets.find(guid);
    return it != m_ProbeSets.end() ? &it->second : nullptr;
}

Enlighten::RadCubeMapCore** RadiosityDataRepository::FindCubeMap(const Hash128& guid)
{
    auto it = m_CubeMaps.find(guid);
    return it != m_CubeMaps.end() ? &it->second : nullptr;
}

// An unknown hash is ignored. The entry's objects are freed before it is erased, so the kit must
// have let go of them by then.
void RadiosityDataRepository::RemoveSystem(const Hash128& guid)
{
    auto it = m_Systems.find(guid);
    if (it == m_Systems.end())
        return;
    it->second.FreeAll();
    m_Systems.erase(it);
}

void RadiosityDataRepository::RemoveCubeMap(const Hash128& guid)
{
    auto it = m_CubeMaps.find(guid);
    if (it == m_CubeMaps.end())
        return;
    Enlighten::FreeContainerObject(it->second);
    m_CubeMaps.erase(it);
}

// The loaded list is emptied along with the data; otherwise the next scene comparison would count
// freed systems as loaded.
void RadiosityDataRepository::ClearSystems()
{
    for (auto& entry : m_Systems)
        entry.second.FreeAll();
    m_Systems.clear();
    m_LoadedSystems.Clear();
}

void RadiosityDataRepository::ClearProbeSets()
{
    for (auto& entry : m_ProbeSets)
        Enlighten::FreeContainerObject(entry.second);
    m_ProbeSets.clear();
    m_LoadedProbeSets.Clear();
    // Sets still waiting for a commit are dropped too, as their cores have just been freed.
    m_NewProbeSets.Clear();
}

void RadiosityDataRepository::ClearCubeMaps()
{
    for (auto& entry : m_CubeMaps)
        Enlighten::FreeContainerObject(entry.second);
    m_CubeMaps.clear();
    // The requests go with the cores, so none outlives the data it led to.
    m_RequestedCubeMaps.Clear();
}

void RadiosityDataRepository::ClearAll()
{
    ClearSystems();
    ClearProbeSets();
    ClearCubeMaps();
}

// Frees only the albedo and emissive bytes; cores and workspaces stay. The next GetAlbedoBuffer or
// GetEmissiveBuffer makes new zeroed buffers, which then have to be filled again.
void RadiosityDataRepository::FreeAllAlbedoBuffers()
{
    for (auto& entry : m_Systems)
        entry.second.FreeAlbedoBuffers();
}
