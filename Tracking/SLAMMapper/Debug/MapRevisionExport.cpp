/*
 * Builds up one X3D scene over the life of the object, with a Group for each exported revision of
 * a map, and saves it after each one. The constructor opens a root Switch that stays open, so
 * later revisions are added beside earlier ones. Within a revision come a text label, the map
 * points, optionally the keyframes' features coloured by keyframe, and the lines. Nesting follows
 * the lifetime of the element handles, so the scopes and the declaration order in the code shape
 * the document.
 */
#include "Tracking/SLAMMapper/Debug/MapRevisionExport.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"

namespace VRIX
{
namespace
{
// An element's wrappers: a "Switch" named for it holding a "Group", unless
// the export leaves them out.
class Wrapped
{
public:
    // A Switch shows a single child, picked by whichChoice, so the Group gathers the content into
    // child 0. Setting whichChoice to -1 in the saved file hides that whole layer.
    Wrapped(X3DWriter& writer, const char* name, bool without)
    {
        if (without)
            return;
        m_Switch.emplace(writer.beginElement("Switch"));
        writer.setAttribute(m_Switch->element(), "DEF", name);
        writer.setIntAttribute(m_Switch->element(), "whichChoice", 0);
        m_Group.emplace(writer.beginElement("Group"));
    }
    ~Wrapped()
    {
        // The group first, then its switch.
        m_Group.reset();
        m_Switch.reset();
    }

private:
    // Both stay empty when the wrappers are left out, and the resets then do nothing.
    std::optional<X3DWriter::Handle> m_Switch;
    std::optional<X3DWriter::Handle> m_Group;
};
}

void RevisionExportColour(float hue, float level, float out[3])
{
    const float c = level * level, m = level - level * level;
    const int sector = static_cast<int>(hue) / 60;
    // The second channel is either full or absent, with no blend between. At level 1, hue 30 gives
    // x = c and so (1, 1, 0), while hue 90 gives x = 0 and so (0, 1, 0).
    const float x = (static_cast<int>(hue / 60.0f + 0.5f) % 2) != 0 ? c : 0.0f;
    float rgb[3];
    switch (sector)
    {
    case 0: rgb[0] = c, rgb[1] = x, rgb[2] = 0; break;
    case 1: rgb[0] = x, rgb[1] = c, rgb[2] = 0; break;
    case 2: rgb[0] = 0, rgb[1] = c, rgb[2] = x; break;
    case 3: rgb[0] = 0, rgb[1] = x, rgb[2] = c; break;
    case 4: rgb[0] = x, rgb[1] = 0, rgb[2] = c; break;
    case 5: rgb[0] = c, rgb[1] = 0, rgb[2] = x; break;
    // A hue of 360 or more lands here and comes out grey at m, so callers wrap the hue first.
    default: rgb[0] = rgb[1] = rgb[2] = 0; break;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = rgb[i] + m;
}

MapRevisionExport::MapRevisionExport(const MapStoreSettings& settings) : m_Settings(settings)
{
    m_Writer.begin(true);
    // Kept as a member so that the element outlives the constructor and encloses every revision.
    // With whichChoice 0 a viewer first shows the earliest revision; another index selects a later
    // one.
    m_Root.emplace(m_Writer.beginElement("Switch"));
    m_Writer.setAttribute(m_Root->element(), "DEF", "All Map Revisions");
    m_Writer.setIntAttribute(m_Root->element(), "whichChoice", 0);
}

void MapRevisionExport::exportRevision(SLAMMap& map, uint32_t revision, uint32_t globalRevision)
{
    // Recorded before any output, so it moves on even when no file path is found below.
    m_LastExported = revision;
    const bool without = m_Settings.exportWithoutSwitches != 0;
    char text[96];
    std::snprintf(text, sizeof(text), "Map Revision %u", revision);
    X3DWriter::Handle group = m_Writer.beginElement("Group");
    m_Writer.setAttribute(group.element(), "DEF", text);
    {
        Wrapped wrapped(m_Writer, "Text", without);
        X3DWriter::Handle instance = m_Writer.beginScreenAligned();
        // Each handle here stays alive to the end of the block, which keeps its element open
        // around those that follow; they then close in reverse order.
        X3DWriter::Handle children = m_Writer.addScreenOffset(-3.0f, 1.5f, -5.0f);
        X3DWriter::Handle shape = m_Writer.beginElement("Shape");
        m_Writer.addEmissiveMaterial(1.0f, 1.0f, 1.0f);
        // The inner quotes make two separate strings in X3D's syntax, which a viewer puts on
        // separate lines.
        std::snprintf(text, sizeof(text), "\"Map Revision: %u\" \"GBA Revision: %u\"", revision, globalRevision);
        X3DWriter::Handle label = m_Writer.addText(text);
        X3DWriter::Handle font = m_Writer.beginElement("FontStyle");
        m_Writer.setFloatAttribute(font.element(), "size", 0.25f);
    }
    {
        std::vector<float> positions;
        map.points.forEach([&](const SmartPtr<MapPoint>& point) {
            // Coordinates are stored flat as x, y, z, hence the division by 3 for the point count.
            positions.insert(positions.end(), point->position, point->position + 3);
        });
        Wrapped wrapped(m_Writer, "MapPoints", without);
        X3DWriter::Handle shape = m_Writer.beginElement("Shape");
        m_Writer.addEmissiveMaterial(0.0f, 170.0f / 255.0f, 181.0f / 255.0f);
        m_Writer.addPointSet(positions.data(), positions.size() / 3);
    }
    if (m_Settings.exportKeyframeFeatures != 0)
    {
        std::vector<float> positions, colours;
        float hue = 0, level = 1.0f;
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            const auto* set = dynamic_cast<const ICPFeatureSet*>(keyframe->features.get());
            // Keyframes with no features or another kind of feature set are skipped before the hue
            // moves, so they use up no colour.
            if (set == nullptr)
                return;
            float colour[3];
            RevisionExportColour(hue, level, colour);
            hue += 30;
            if (hue >= 360)
            {
                // Taking off 350 and not 360 offsets each round by 10 degrees: hues 0, 30, up to
                // 330 are followed by 10, 40 and so on, at level 0.8 instead of 1.
                hue -= 350;
                level -= 0.2f;
                if (double(level) < 0.4)
                    level += 0.9f;
            }
            const KeyframePose& pose = keyframe->pose;
            for (const ICPFeatureSet::Feature& feature : set->features)
            {
                // Camera to world: R^T p + centre.
                for (int r = 0; r < 3; ++r)
                    positions.push_back(pose.rotationTransposed[3 * r] * feature.values[0] +
                                        pose.rotationTransposed[3 * r + 1] * feature.values[1] +
                                        pose.rotationTransposed[3 * r + 2] * feature.values[2] + pose.centre[r]);
                // One colour per feature keeps this array in step with the positions.
                colours.insert(colours.end(), colour, colour + 3);
            }
        });
        Wrapped wrapped(m_Writer, "ICPFeatures", without);
        X3DWriter::Handle shape = m_Writer.beginElement("Shape");
        // The handle is held so that the colours are written inside the point set.
        X3DWriter::Handle set = m_Writer.addPointSet(positions.data(), positions.size() / 3);
        m_Writer.addColors(colours.data(), colours.size() / 3);
    }
    {
        std::vector<float> ends;
        std::vector<int32_t> indices;
        map.lines.forEach([&](const SmartPtr<MapLine>& line) {
            if (line->state <= 2)
                return;
            ends.insert(ends.end(), line->geometry.start, line->geometry.start + 3);
            ends.insert(ends.end(), line->geometry.end, line->geometry.end + 3);
            // Every line adds two vertices and two indices, so the index count is also the number
            // of the next vertex: the second line kept gets 2 and 3.
            const int32_t n = static_cast<int32_t>(indices.size());
            indices.push_back(n);
            indices.push_back(n + 1);
        });
        Wrapped wrapped(m_Writer, "MapLines", without);
        X3DWriter::Handle shape = m_Writer.beginElement("Shape");
        m_Writer.addEmissiveMaterial(244.0f / 255.0f, 28.0f / 255.0f, 84.0f / 255.0f);
        m_Writer.addIndexedLineSet(ends.data(), ends.size() / 3, indices.data(), indices.size(), 2);
    }
    KitString path;
    // Without a path nothing is saved now, but the revision is already in the writer's scene.
    if (m_Settings.exportFile.getAbsolutePath(path))
        m_Writer.save(path.c_str());
    // Ended before returning so that the next revision starts beside this one, not within it.
    group.end();
}
}
