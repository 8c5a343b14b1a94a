/*
 * Turns the XML target list of a data set into a table of entries, and holds a data set's
 * description against that table. A read goes from file to document to one entry per child
 * element, and the first bad entry fails the whole list. Entries gather in a local list and reach
 * the caller's table in a single step at the end, so a half-read list is not handed over. The
 * description check runs the same reader on the list inside the data set's archive, then looks up
 * each described target by name and kind.
 */
#include "Tracking/NaturalFeatureTracker/DataSetInfo.h"

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/KitZipStorage.h"

namespace VRIX
{
namespace
{
bool ReadVersion(const char* text, int32_t& major, int32_t& minor)
{
    // Both numbers must be present: "5.1" gives 5 and 1, while "5" converts one number and is
    // refused. Text after the second number is ignored. As %i is used, a leading 0 or 0x makes a
    // number octal or hexadecimal.
    return text != nullptr && *text != '\0' && std::sscanf(text, "%i.%i", &major, &minor) == 2;
}

bool ReadFloatAttribute(const TiXmlElement& element, const char* name, float& out)
{
    const char* text = element.Attribute(name);
    // Text after the number is accepted, so "12.5mm" reads as 12.5; ScanExactly is the strict
    // variant.
    return text != nullptr && *text != '\0' && std::sscanf(text, "%f", &out) == 1;
}

const char* NonEmpty(const TiXmlElement& element, const char* name)
{
    const char* text = element.Attribute(name);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

// Exactly the pattern's numbers and nothing after them.
template<int N>
bool ScanExactly(const char* text, const char* pattern, float (&out)[N])
{
    // %n stores how many characters were consumed but does not count in sscanf's result. It stays
    // -1 when the scan stops before reaching it, which tells a full match from a partial one. For
    // "1 2 3x" it becomes 5, text[5] is 'x', and the text is refused; a trailing space is refused
    // the same way.
    int used = -1;
    if (text == nullptr)
        return false;
    int read = 0;
    // N is 3 or 4, and the pattern must hold N floats followed by %n. The "% N" keeps the indices
    // inside the array in the branch that is compiled but not taken for N = 3.
    if (N == 3)
        read = std::sscanf(text, pattern, &out[0], &out[1 % N], &out[2 % N], &used);
    else
        read = std::sscanf(text, pattern, &out[0], &out[1 % N], &out[2 % N], &out[3 % N], &used);
    return read == N && used >= 0 && text[used] == '\0';
}

// Every "Keyframe" (a name, a translation and an "AR:" rotation), then every
// "PoselessKeyframe" (a name); at least one.
bool ReadKeyframes(const TiXmlElement& element, TargetInfo& info)
{
    // Posed keyframes come first in the list whatever their order in the file, because the two
    // element names are walked separately. On failure the keyframes already pushed stay in info,
    // so the caller must drop the entry.
    for (const TiXmlElement* k = element.FirstChildElement("Keyframe"); k != nullptr;
         k = k->NextSiblingElement("Keyframe"))
    {
        PartKeyframe keyframe;
        const char* name = NonEmpty(*k, "name");
        if (name == nullptr || !ScanExactly(k->Attribute("translation"), "%f %f %f%n", keyframe.translation) ||
            !ScanExactly(k->Attribute("rotation"), "AR: %f %f %f %f%n", keyframe.rotation))
            return false;
        keyframe.name = name;
        keyframe.hasPose = true;
        if (!info.keyframes.pushBack(keyframe))
            return false;
    }
    for (const TiXmlElement* k = element.FirstChildElement("PoselessKeyframe"); k != nullptr;
         k = k->NextSiblingElement("PoselessKeyframe"))
    {
        PartKeyframe keyframe;
        const char* name = NonEmpty(*k, "name");
        if (name == nullptr)
            return false;
        keyframe.name = name;
        if (!info.keyframes.pushBack(keyframe))
            return false;
    }
    return !info.keyframes.empty();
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
    // The version limit depends on the kind: major 5 passes for an image target but not for a
    // cylinder. The test comes before the element name is checked, so an unknown element with
    // major 5 or more is also logged as too new.
    if (info.versionMajor >= (image ? 6 : 5))
    {
        KitLogger::instance().errorf("This version of the Vesprin SDK is not compatible with target called: %s. "
                                     "Please upgrade to a newer version of the Vesprin SDK ",
                                     name);
        return false;
    }
    if (image)
    {
        // The kind numbers 0 for an image and 2 for a cylinder are the ones CheckDataSetTargets
        // compares with, so both places must change together.
        info.kind = 0;
        if (const TiXmlElement* unpadded = element.FirstChildElement("UnpaddedImage"))
        {
            const char* size = unpadded->Attribute("size");
            if (size == nullptr || std::sscanf(size, "%i %i", &info.unpaddedWidth, &info.unpaddedHeight) != 2)
                return false;
        }
        return true;
    }
    // An element of any other name fails, and with it the whole list, rather than being skipped.
    if (std::strcmp(element.Value(), "CylinderTarget") != 0)
        return false;
    info.kind = 2;
    return ReadFloatAttribute(element, "sideLength", info.sideLength) &&
           ReadFloatAttribute(element, "topDiameter", info.topDiameter) &&
           ReadFloatAttribute(element, "bottomDiameter", info.bottomDiameter) && ReadKeyframes(element, info);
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
    // Counted first, so the list is sized once whatever the file lists.
    uint64_t count = 0;
    for (const TiXmlElement* element = set->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement())
        ++count;
    KitVector<TargetInfo> read;
    if (!read.reserve(count))
        return false;
    for (const TiXmlElement* element = set->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement())
    {
        TargetInfo entry;
        if (!ReadEntry(*element, entry) || !read.pushBack(entry))
            return false;
    }
    // The table is first touched here, so any earlier failure leaves it as it was at the call.
    return table.adopt(read);
}

bool ReadDataSetInfo(KitInputFile* file, TargetInfoTable& table)
{
    // Cleared before anything can fail, so a null or unreadable file does not leave the entries of
    // an earlier read behind.
    table.clear();
    if (file == nullptr)
        return false;
    TiXmlDocument* document = LoadXmlFromFile(file);
    if (document == nullptr)
        return false;
    const bool read = ReadDataSetInfoDocument(*document, table);
    // The document is released whether or not the entries were read. The file is not destroyed
    // here; that stays with the caller, as CheckDataSetTargets does for the file it opens.
    DeleteXmlDocument(&document);
    return read;
}

bool CheckDataSetTargets(const DataSetFiles& files, KitString& refusal)
{
    const TiXmlElement* root = files.document() != nullptr ? files.document()->RootElement() : nullptr;
    const TiXmlElement* tracking = root != nullptr && std::strcmp(root->Value(), "VRIXConfig") == 0
                                       ? root->FirstChildElement("Tracking")
                                       : nullptr;
    if (tracking == nullptr)
        return true;
    // The archive is mounted only when the description names an image or cylinder target, so other
    // descriptions pass even if the data set has no list.
    bool named = false;
    for (const TiXmlElement* e = tracking->FirstChildElement(); e != nullptr && !named; e = e->NextSiblingElement())
        named = std::strcmp(e->Value(), "ImageTarget") == 0 || std::strcmp(e->Value(), "CylinderTarget") == 0;
    if (!named)
        return true;
    TargetInfoTable table;
    // Each step runs only if the one before it succeeded, and every failure ends in the same
    // refusal: unverified data, an archive that does not mount, a missing list, or a list that
    // does not parse.
    bool listed = files.verified() && files.bytes() != nullptr;
    if (listed)
    {
        ZipStorage archive;
        listed = archive.mountArchiveFile(new KitMemoryFile(files.bytes(), files.archiveLength()),
                                          ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen |
                                              ZipStorage::kMountVerified);
        KitInputFile* info = listed ? archive.openFile(StoragePath("config.info", kStorageFull), 0) : nullptr;
        listed = info != nullptr && ReadDataSetInfo(info, table);
        // Destroyed even when parsing failed, and while the archive it was opened from is still in
        // scope.
        if (info != nullptr)
            KitInputFile::destroy(info);
    }
    if (!listed)
    {
        refusal = "its data file holds no readable target list";
        return false;
    }
    char reason[160];
    for (const TiXmlElement* e = tracking->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        const bool image = std::strcmp(e->Value(), "ImageTarget") == 0;
        if (!image && std::strcmp(e->Value(), "CylinderTarget") != 0)
            continue;
        const char* name = e->Attribute("name");
        if (name == nullptr)
            continue;  // the readers skip it
        const TargetInfo* info = table.find(name);
        // A name listed under the other kind counts as missing: an "ImageTarget" whose entry has
        // kind 2 is refused.
        if (info == nullptr || info->kind != (image ? 0 : 2))
        {
            // The name is cut to 64 characters. With at most 54 characters of fixed text the
            // message needs 119 bytes including its terminator, which fits the 160.
            std::snprintf(reason, sizeof reason, "target '%.64s' is not in its data file as %s", name,
                          image ? "an image target" : "a cylinder target");
            refusal = reason;
            return false;
        }
    }
    return true;
}
}
