/*
 * Finds which file an XML graph element names and tries it against the storage paths before the
 * configured folder; the name points into the element's attribute, so the element must outlive its
 * use.
 */
#include "Tracking/Graph/ConfiguredDataSet.h"

#include <tinyxml.h>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Graph/KitType.h"

namespace VRIX
{
const char* ConfiguredDataSetFile(const XmlElement* element)
{
    const TiXmlElement* config = element != nullptr ? element->FirstChildElement("Config") : nullptr;
    if (config == nullptr)
        return nullptr;
    const char* file = config->Attribute("file");
    return file != nullptr && *file != '\0' ? file : nullptr;
}

bool LoadConfiguredDataSet(IDataSet& dataSet, const char* file)
{
    if (dataSet.load(StoragePath(file, kStorageFull)) || dataSet.load(StoragePath(file, kStorageResource)))
        return true;
    StoragePath folder("", kStorageFull);
    ResolveConfiguredPath("Application.CLGraph.NFT5FolderPath", folder);
    StoragePath inFolder(folder);
    const KitString& text = folder.path();
    // A folder "sets" needs the slash to give "sets/a.xml"; an empty folder gets none, so the name
    // is tried as it stands.
    if (!text.empty() && text.c_str()[text.length() - 1] != '/')
        inFolder.appendChars("/");
    inFolder.appendChars(file);
    return dataSet.load(inFolder);
}
}
