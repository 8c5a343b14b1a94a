#include "Tracking/NaturalFeatureTracker/DataSetInfo.h"

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitXml.h"

namespace VRIX
{
namespace
{
bool ReadVersion(const char* text, int32_t& major, int32_t& minor)
{
    return text != nullptr && *text != '\0' && std::sscanf(text, "%i.%i", &major, &minor) == 2;
}

bool ReadFloatAttribute(const TiXmlElement& element, const char* name, float& out)
{
    const char* text = element.Attribute(name);
    return text != nullptr && *text != '\0' && std::sscanf(text, "%f", &out) == 1;
}

const char* NonEmpty(const TiXmlElement& element, const char* name)
{
    const char* text = element.Attribute(name);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

bool ReadEntry(const TiXmlElement& element, TargetInfo& info)
{
    const char* name = NonEmpty(element, "name");
    const char* targetId = NonEmpty(element, "targetId");
    if (name == nullptr || targetId == nullptr || !ReadVersion(element.Attribute("version"), info.versionMajor,
                                                              info.versionMinor))
        return false;
    info.name = name;
    info.targetId = targetId;
    if (const char* tool = element.Attribute("toolVersion"))
        info.toolVersion = tool;
    const bool image = std::strcmp(element.Value(), "ImageTarget") == 0;
    if (info.versionMajor >= (image ? 6 : 5))
    {
        KitLogger::instance().errorf("This version of the Vesprin SDK is not compatible with target called: %s. "
                                     "Please upgrade to a newer version of the Vesprin SDK ",
                                     name);
        return false;
    }
    if (image)
    {
        info.kind = 0;
        if (const TiXmlElement* unpadded = element.FirstChildElement("UnpaddedImage"))
        {
            const char* size = unpadded->Attribute("size");
            if (size == nullptr || std::sscanf(size, "%i %i", &info.unpaddedWidth, &info.unpaddedHeight) != 2)
                return false;
        }
        return true;
    }
    if (std::strcmp(element.Value(), "CylinderTarget") != 0)
        return false;
    info.kind = 2;
    return ReadFloatAttribute(element, "sideLength", info.sideLength) &&
           ReadFloatAttribute(element, "topDiameter", info.topDiameter) &&
           ReadFloatAttribute(element, "bottomDiameter", info.bottomDiameter);
}
}

bool ReadDataSetInfoDocument(const TiXmlDocument& document, TargetInfoTable& table)
{
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr || std::strcmp(root->Value(), "VRIXInfo") != 0)
        return false;
    const TiXmlElement* set = root->FirstChildElement("TargetSet");
    if (set == nullptr)
        return false;
    int32_t major = 0, minor = 0;
    if (!ReadVersion(set->Attribute("version"), major, minor))
        return false;
    if (major >= 6)
    {
        KitLogger::instance().error("This version of the Vesprin SDK is not compatible with this Device Database. "
                                    "Please upgrade to a newer version of the Vesprin SDK ");
        return false;
    }
    for (const TiXmlElement* element = set->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement())
    {
        TargetInfo read;
        if (!ReadEntry(*element, read))
            return false;
        TargetInfo* entry = table.insert(read.name);
        if (entry == nullptr)
            return false;
        *entry = read;
    }
    return true;
}

bool ReadDataSetInfo(KitInputFile* file, TargetInfoTable& table)
{
    if (file == nullptr)
        return false;
    TiXmlDocument* document = LoadXmlFromFile(file);
    if (document == nullptr)
        return false;
    const bool read = ReadDataSetInfoDocument(*document, table);
    DeleteXmlDocument(&document);
    return read;
}
}
