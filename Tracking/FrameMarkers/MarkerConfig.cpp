/*
 * Reads an XML marker configuration and turns its entries into tracking targets, with the
 * detectors they need. readMarkerConfig goes through the elements once; each usable one yields a
 * marker or a multi-marker target for the target manager, and ensureDetector provides the detector
 * for its kind. Ownership passes on only when the receiver accepts, so a refused object is deleted
 * where it was refused. wrapTargets runs last, when the targets are in place, and gives them their
 * handles.
 */
#include "Tracking/FrameMarkers/MarkerConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tinyxml.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/MultiMarkerFile.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

namespace VRIX::FrameMarkers
{
namespace
{
// The id's leading decimal integer as the C library reads it (0 without
// digits), kept in range for the 0..511 test.
int64_t LeadingInteger(const char* text)
{
    // "12abc" gives 12 and "-3" gives -3. The 64-bit result matters: 4294967301 stays too large
    // and is refused, while cut to 32 bits it would pass as 5.
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int64_t>(value);
}

void AddMarker(TargetManager& targets, const char* name, Marker* marker)
{
    // Takes over the marker in either case: the target manager keeps it, or it is deleted here.
    // The caller must not touch it afterwards.
    TargetSingleMarker* target = targets.addMarker(name, marker);
    if (target == nullptr)
    {
        delete marker;
        return;
    }
    target->setSmoothing(200, 0.3f, 0.6f);
}
}

// Callers get no failure report. If registration fails, the member goes back to null, so the next
// marker of that kind tries again; once it is set, further calls do nothing.
void MarkerConfiguration::ensureDetector(MarkerKind kind)
{
    switch (kind)
    {
        case MarkerKind::kFrame:
            if (m_Frame == nullptr)
            {
                m_Frame = new MarkerDetectorFrameSimpleId();
                // The border width depends on the detector's ring mode, so it can only be chosen
                // after construction.
                m_Frame->setBorderWidth(m_Frame->ringMode() == 1 ? 0.04545f : 0.06521739f);
                m_Frame->setThreshold(100);
                if (!m_Driver.registerFeature(m_Frame))
                {
                    delete m_Frame;
                    m_Frame = nullptr;
                }
            }
            break;
        case MarkerKind::kSimple:
            if (m_Simple == nullptr)
            {
                m_Simple = new MarkerDetectorSimpleId();
                m_Simple->setThreshold(100);
                if (!m_Driver.registerFeature(m_Simple))
                {
                    delete m_Simple;
                    m_Simple = nullptr;
                }
            }
            break;
        case MarkerKind::kTemplate:
            if (m_Template == nullptr)
            {
                m_Template = new MarkerDetectorTemplate();
                m_Template->setThreshold(100);
                if (!m_Driver.registerFeature(m_Template))
                {
                    delete m_Template;
                    m_Template = nullptr;
                }
            }
            break;
    }
}

bool MarkerConfiguration::readMarkerConfig(const StoragePath& path)
{
    // The document is owned here, and the attribute strings read below point into it. It has to
    // outlive the loop and be deleted on every way out.
    TiXmlDocument* document = LoadXmlDocument(path, 0);
    if (document == nullptr)
        return false;
    const TiXmlElement* root = document->FirstChildElement("VRIXConfig");
    const TiXmlElement* tracking = root != nullptr ? root->FirstChildElement("Tracking") : nullptr;
    if (tracking == nullptr)
    {
        DeleteXmlDocument(&document);
        return false;
    }
    for (const TiXmlElement* element = tracking->FirstChildElement("Marker"); element != nullptr;
         element = element->NextSiblingElement("Marker"))
    {
        const char* name = element->Attribute("name");
        const char* type = element->Attribute("type");
        // Elements without a name or type, or with a type other than the four exact,
        // case-sensitive words, are skipped while the rest of the file is still read.
        if (name == nullptr || type == nullptr)
            continue;
        const bool frame = std::strcmp(type, "id-frame") == 0, simple = std::strcmp(type, "id-simple") == 0;
        const bool pattern = std::strcmp(type, "template") == 0, multi = std::strcmp(type, "multi") == 0;
        if (!frame && !simple && !pattern && !multi)
            continue;
        const char* file = element->Attribute("file");
        if (multi)
        {
            if (file == nullptr)
                continue;
            TargetMultiMarker* target = loadMultiMarkerTarget(name, StoragePath(file, kStorageFull));
            if (target == nullptr)
                continue;
            // The manager owns the target once it accepts it. The members are read only after
            // that, so a refused target causes no detector to be made.
            if (!m_Targets.addTarget(target))
            {
                delete target;
                continue;
            }
            // One multi-marker target may mix kinds, so every member is checked. Repeats cost
            // little, since ensureDetector makes a detector only while there is none.
            for (const MultiMarkerMember& member : target->members)
            {
                if (member.marker->isOfType("MarkerFrameSimpleId"))
                    ensureDetector(MarkerKind::kFrame);
                else if (member.marker->isOfType("MarkerSimpleId"))
                    ensureDetector(MarkerKind::kSimple);
                else if (member.marker->isOfType("MarkerTemplate"))
                    ensureDetector(MarkerKind::kTemplate);
            }
            continue;
        }
        const char* size = element->Attribute("size");
        float width = 0, height = 0;
        // Both numbers must be present and positive: "60 40" passes, "60" yields one value and is
        // skipped. Writing !(width > 0) also refuses NaN, which width <= 0 would let through.
        if (size == nullptr || std::sscanf(size, "%f %f", &width, &height) != 2 || !(width > 0) || !(height > 0))
            continue;
        Marker* marker = nullptr;
        if (frame || simple)
        {
            const char* id = element->Attribute("id");
            if (id == nullptr)
                continue;
            const int64_t value = LeadingInteger(id);
            if (value < 0 || value > 511)
                continue;
            if (frame)
            {
                // The detector is requested only after the marker exists, so a failed creation
                // does not bring in a detector.
                marker = MarkerFrameSimpleId::create(static_cast<int32_t>(value), 1);
                if (marker != nullptr)
                    ensureDetector(MarkerKind::kFrame);
            }
            else
            {
                marker = MarkerSimpleId::create(static_cast<int32_t>(value), 1);
                if (marker != nullptr)
                    ensureDetector(MarkerKind::kSimple);
            }
        }
        else
        {
            if (file == nullptr)
                continue;
            marker = loadTemplateMarker(file, 1);
            if (marker != nullptr)
                ensureDetector(MarkerKind::kTemplate);
        }
        if (marker == nullptr)
            continue;
        // The size is set before AddMarker, because the marker may already be deleted when that
        // call returns.
        marker->setSize(width, height);
        AddMarker(m_Targets, name, marker);
    }
    // Reached even if every element was skipped, so true means the file was readable, not that it
    // gave any targets.
    DeleteXmlDocument(&document);
    wrapTargets();
    return true;
}

void MarkerConfiguration::wrapTargets()
{
    // Covers all targets of the manager, not just those of the latest read. Each handle is made
    // anew, so a handle pointer taken before this call must not be used after it.
    for (Target* target : m_Targets.targets())
    {
        delete target->handle;
        // Targets of other types end up with a null handle, so users of the field must test it.
        target->handle = target->isOfType("TargetSingleMarker") || target->isOfType("TargetMultiMarker")
                             ? new MarkerHandle(target)
                             : nullptr;
    }
}
}
