/*
 * Collects live objects, asset entries and preload lists, then serialises them as an asset bundle
 * package. Add hands an object to the writer at once, while AddAsset and SetMainAsset just record
 * instance IDs and ranges, which BuildFiles later copies into the AssetBundle object. BuildFiles
 * comes last: it runs the writer and then destroys the added objects, and BuildContainer wraps its
 * result in a web stream.
 */
#include "tools/BundleBuilder/BundleBuilder.h"

#include "Runtime/AssetBundles/AssetBundle.h"

namespace orvex::tools
{
BundleBuilder::BundleBuilder(std::string firstEntry) : firstEntryName(std::move(firstEntry)), writer(15, false)
{
}

int64_t BundleBuilder::Add(Object& object, int32_t typeID)
{
    // An object added before keeps its first path ID, and typeID is then ignored. New IDs start at
    // 3, so 1 and 2 stay free for the AssetBundle object.
    for (const auto& added : m_Added)
        if (added.first == object.GetInstanceID())
            return added.second;
    const int64_t pathID = m_NextPathID++;
    writer.AddObject(object, pathID, typeID);
    m_Added.emplace_back(object.GetInstanceID(), pathID);
    return pathID;
}

int32_t BundleBuilder::AppendPreload(const std::vector<Object*>& preload)
{
    // Taken before the append: with 4 entries in the table, a preload of 2 objects gets index 4
    // and size 2. Repeated objects are not merged, so a range stays contiguous.
    const int32_t index = static_cast<int32_t>(m_PreloadTable.size());
    for (Object* object : preload)
        m_PreloadTable.push_back(object->GetInstanceID());
    return index;
}

void BundleBuilder::AddAsset(const std::string& name, Object& asset, const std::vector<Object*>& preload)
{
    const int32_t index = AppendPreload(preload);
    m_Entries.push_back(Entry{name, asset.GetInstanceID(), index, static_cast<int32_t>(preload.size())});
}

void BundleBuilder::SetMainAsset(Object& asset, const std::vector<Object*>& preload)
{
    const int32_t index = AppendPreload(preload);
    m_Main = Entry{"", asset.GetInstanceID(), index, static_cast<int32_t>(preload.size())};
}

std::string BundleBuilder::ArchivePath(const std::string& firstEntry, const std::string& fileName)
{
    return GetArchivePrefix(firstEntry) + fileName;
}

void BundleBuilder::MapExternal(const Object& object, const std::string& otherFirstEntry, int64_t pathID)
{
    const int32_t fileID = writer.FindOrAddExternal(ArchivePath(otherFirstEntry, otherFirstEntry));
    writer.MapReference(object.GetInstanceID(), fileID, pathID);
}

std::vector<WebStreamFile> BundleBuilder::BuildFiles()
{
    // Stays null when bundleLocalIdentifier is 0; the recorded entries and preloads are then not
    // written.
    AssetBundle* bundle = nullptr;
    if (bundleLocalIdentifier != 0)
    {
        bundle = static_cast<AssetBundle*>(Object::Produce(AssetBundle::kClassID, 0, kMemBaseObject, kCreateDefault));
        bundle->SetName(bundleName.c_str());
        bundle->m_RuntimeCompatibility = runtimeCompatibility;
        bundle->m_AssetBundleName = InternedString(bundleName.c_str(), kMemString);
        for (const std::string& dependency : dependencies)
            bundle->m_Dependencies.emplace_back(dependency.c_str(), kMemString);
        bundle->m_IsStreamedSceneAssetBundle = streamedScenes;
        for (InstanceID id : m_PreloadTable)
            bundle->m_PreloadTable.push_back(PPtr<Object>(id));
        const auto info = [](const Entry& entry) {
            AssetInfo result;
            result.preloadIndex = entry.preloadIndex;
            result.preloadSize = entry.preloadSize;
            result.asset = PPtr<Object>(entry.asset);
            return result;
        };
        for (const Entry& entry : m_Entries)
            bundle->m_Container.emplace(entry.name, info(entry));
        bundle->m_MainAsset = info(m_Main);
        writer.AddObject(*bundle, bundleLocalIdentifier);
    }
    std::vector<WebStreamFile> files;
    files.push_back(WebStreamFile{firstEntryName, writer.Build()});
    files.insert(files.end(), extraFiles.begin(), extraFiles.end());

    // The AssetBundle object is not in m_Added, so it needs its own destruction, after Build()
    // like the others.
    if (bundle != nullptr)
        DestroySingleObject(bundle);
    std::vector<InstanceID> ids;
    for (const auto& added : m_Added)
        ids.push_back(added.first);
    orvex::tools::DestroyWrittenObjects(ids);
    m_Added.clear();
    return files;
}

WebStreamContainer BundleBuilder::BuildContainer(const WebStreamWriterOptions& options)
{
    return WriteWebStream(BuildFiles(), options);
}
}
