#include <tinyxml.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitXml.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceHandlers.h"

// The "VRIXRecoConfig" document's two handlers: the XML reading, and the
// binary one that brings stages 2 and 1 to XML first.
namespace VRIX
{
namespace
{
// atoi's reading (leading blanks, a sign, the digits; 0 without any),
// saturated where atoi's result would be undefined.
int32_t ReadInteger(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// atof's reading, narrowed to single precision without leaving its range.
float ReadReal(const char* text)
{
    const double value = std::strtod(text, nullptr);
    if (value > FLT_MAX)
        return __builtin_inff();
    if (value < -FLT_MAX)
        return -__builtin_inff();
    return static_cast<float>(value);
}

struct ParameterField
{
    uint32_t section;    // the element it is allowed in
    uint32_t attribute;  // its entry in the schema
    int32_t RecoClientParameters::*integer;
    float RecoClientParameters::*real;
};

using P = RecoClientParameters;
constexpr ParameterField kFields[] = {
    {kRecoElementSceneChange, 2, &P::featureThreshold, nullptr},
    {kRecoElementSceneChange, 3, nullptr, &P::featuresDropped},
    {kRecoElementSceneChange, 4, nullptr, &P::areaLost},
    {kRecoElementSceneChange, 5, nullptr, &P::fqeMeanScale},
    {kRecoElementSceneChange, 6, nullptr, &P::fqeVarianceScale},
    {kRecoElementSceneChange, 7, nullptr, &P::fqeMinFrameQuality},
    {kRecoElementSceneChange, 14, &P::poorQualityTimeout, nullptr},
    {kRecoElementQueryImage, 8, &P::imageSize, nullptr},
    {kRecoElementQueryImage, 9, nullptr, nullptr},  // "color_format"
    {kRecoElementQueryImage, 10, nullptr, &P::compressionRatio},
    {kRecoElementRequest, 11, &P::minPeriod, nullptr},
    {kRecoElementRequest, 12, &P::maxPeriod, nullptr},
    {kRecoElementRequest, 13, nullptr, &P::periodIncrement},
    {kRecoElementRequest, 15, &P::timeout, nullptr},
};

// One attribute of a parameter element into the set; false when it is not
// allowed there or its value is not one the entry takes.
bool ReadParameter(uint32_t section, const TiXmlAttribute& attribute, RecoClientParameters& set)
{
    const uint32_t entry = FindDocumentAttribute(kRecoConfigSchema, attribute.Name());
    for (const ParameterField& field : kFields)
    {
        if (field.section != section || field.attribute != entry)
            continue;
        if (field.integer != nullptr)
            set.*field.integer = ReadInteger(attribute.Value());
        else if (field.real != nullptr)
            set.*field.real = ReadReal(attribute.Value());
        else if (std::strcmp(attribute.Value(), "COLOR") == 0)
            set.colorFormat = 1;
        else if (std::strcmp(attribute.Value(), "GRAYSCALE") == 0)
            set.colorFormat = 0;
        else
            return false;
        return true;
    }
    return false;
}

bool ReadRecoService(const TiXmlElement& service, CloudRecoConfig& config)
{
    RecoClientParameters made;
    makeDefaultRecoConfig(made);
    for (const TiXmlAttribute* attribute = service.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next())
    {
        if (std::strcmp(attribute->Name(), "base") != 0)
            return false;
        made.base = KitString(attribute->Value());
    }
    return service.FirstChildElement() == nullptr && config.setRecord(made);
}

bool ReadRecoClient(const TiXmlElement& client, CloudRecoConfig& config)
{
    RecoClientParameters* set = config.record("DEFAULT");
    if (client.FirstAttribute() != nullptr || set == nullptr)
        return false;
    for (const TiXmlElement* section = client.FirstChildElement(); section != nullptr;
         section = section->NextSiblingElement())
    {
        const uint32_t kind = FindDocumentElement(kRecoConfigSchema, section->Value());
        if (kind != kRecoElementSceneChange && kind != kRecoElementQueryImage && kind != kRecoElementRequest)
            return false;
        // A bad attribute fails the section, but the others are still taken
        // (the document is refused whole either way).
        bool ok = section->FirstChildElement() == nullptr;
        for (const TiXmlAttribute* attribute = section->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next())
            ok = ReadParameter(kind, *attribute, *set) && ok;
        if (!ok)
            return false;
    }
    return true;
}

// Null when the document is refused.
SmartPtr<CloudRecoConfig> ReadRecoConfigRoot(const TiXmlElement& root)
{
    const char* version = root.Attribute("version");
    if (version == nullptr)
        return nullptr;
    SmartPtr<CloudRecoConfig> made(new CloudRecoConfig());
    made->version = ReadReal(version);
    if (const char* timeout = root.Attribute("timeout"))
        made->timeout = ReadInteger(timeout);
    // Two levels below the root are walked, no more.
    for (const TiXmlElement* child = root.FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
    {
        const uint32_t kind = FindDocumentElement(kRecoConfigSchema, child->Value());
        const bool read = kind == kRecoElementService   ? ReadRecoService(*child, *made)
                          : kind == kRecoElementClient ? ReadRecoClient(*child, *made)
                                                       : false;
        if (!read)
            return nullptr;
    }
    return made;
}
}

bool RecoConfigXmlHandler::process(ConfigRecords& out)
{
    const ConfigDocument& at = document();
    if (at.kind != kCloudRecoDocumentKind || at.stage != ConfigDocument::kStageXml || !at.payload)
        return false;
    // ParseXmlText bounds the nesting, the attributes an element carries and
    // the text's size before TinyXML sees it.
    TiXmlDocument* parsed = ParseXmlText(reinterpret_cast<const char*>(at.payload->data()), at.payload->size());
    if (parsed == nullptr)
        return false;
    SmartPtr<CloudRecoConfig> read;
    if (const TiXmlElement* root = parsed->FirstChildElement("VRIXRecoConfig"))
        read = ReadRecoConfigRoot(*root);
    DeleteXmlDocument(&parsed);
    if (read == nullptr)
        return false;
    const SmartPtr<CloudRecoConfig> handed = read->copy();
    if (handed == nullptr || !out.recognition.pushBack(handed))
        return false;
    m_Config = read;
    return true;
}

bool RecoConfigBinaryHandler::process(ConfigRecords& out)
{
    ConfigDocument xml;
    if (document().kind != kCloudRecoDocumentKind || !DocumentToXml(document(), xml))
        return false;
    RecoConfigXmlHandler reader(xml);
    return reader.process(out);
}
}
