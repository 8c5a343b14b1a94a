/*
 * Collects objects, solids, portals and cells in four lists, and Write lays them out as one blob:
 * a 32-byte header, then fixed-size records in that order, then the cells' object lists joined
 * into one run. The Add methods answer indices by order of adding, which cells and portals use to
 * name one another's records. The offset methods repeat the record sizes Write produces, so a
 * change to the layout has to be made in both. No reference is checked on the way, which lets a
 * test store one that leads nowhere.
 */
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace orvex::test
{
// Writes cell occlusion data ("OCCL" version 2) byte by byte, apart from the
// kit's own writer, so loader tests meet the stored form itself: objects
// (a scene renderer's box and user ID), cells listing their objects, and
// portals joining two cells. Fields can be spoiled after writing through
// the offsets it answers.
class OcclusionDataWriter
{
public:
    struct Box
    {
        float min[3];
        float max[3];
    };

    int AddObject(const Box& box, int32_t userID)
    {
        m_Objects.push_back({box, userID});
        return static_cast<int>(m_Objects.size()) - 1;
    }
    int AddCell(const Box& box, std::initializer_list<int32_t> objects = {})
    {
        m_Cells.push_back({box, std::vector<int32_t>(objects)});
        return static_cast<int>(m_Cells.size()) - 1;
    }
    // The cell must be an index AddCell has answered; the object number is stored as given.
    void AddObjectToCell(int cell, int32_t object) { m_Cells[static_cast<size_t>(cell)].objects.push_back(object); }
    int AddPortal(const Box& box, int32_t cellA, int32_t cellB, int32_t userID = 0)
    {
        m_Portals.push_back({box, cellA, cellB, userID});
        return static_cast<int>(m_Portals.size()) - 1;
    }
    // The default -1 is stored as 0xffffffff.
    void AddSolid(const Box& box, int32_t portal = -1) { m_Solids.push_back({box, portal}); }

    std::vector<uint8_t> Write() const
    {
        std::vector<uint8_t> out = {'O', 'C', 'C', 'L'};
        // Counts listings, not objects: an object in two cells counts twice.
        uint32_t entries = 0;
        for (const CellEntry& cell : m_Cells)
            entries += static_cast<uint32_t>(cell.objects.size());
        U32(out, 2);
        // Holds the place at offset 8, after the magic and the version, until the length is known.
        U32(out, 0);  // total size, set below
        U32(out, static_cast<uint32_t>(m_Objects.size()));
        U32(out, static_cast<uint32_t>(m_Solids.size()));
        U32(out, static_cast<uint32_t>(m_Portals.size()));
        U32(out, static_cast<uint32_t>(m_Cells.size()));
        U32(out, entries);
        for (const ObjectEntry& o : m_Objects)
        {
            U32(out, static_cast<uint32_t>(o.userID));
            WriteBox(out, o.box);
        }
        for (const SolidEntry& s : m_Solids)
        {
            WriteBox(out, s.box);
            U32(out, static_cast<uint32_t>(s.portal));
        }
        for (const PortalEntry& p : m_Portals)
        {
            U32(out, static_cast<uint32_t>(p.userID));
            WriteBox(out, p.box);
            U32(out, static_cast<uint32_t>(p.cellA));
            U32(out, static_cast<uint32_t>(p.cellB));
        }
        // Each cell stores where its objects begin in the joined list, counted in entries and not
        // bytes. Cells with 2 and 3 objects get first 0 and 2, and the header's entry count is 5.
        uint32_t first = 0;
        for (const CellEntry& c : m_Cells)
        {
            WriteBox(out, c.box);
            U32(out, first);
            U32(out, static_cast<uint32_t>(c.objects.size()));
            first += static_cast<uint32_t>(c.objects.size());
        }
        // Has to visit the cells in the same order as the loop above, or the stored first indices
        // would point at other cells' objects.
        for (const CellEntry& c : m_Cells)
            for (int32_t o : c.objects)
                U32(out, static_cast<uint32_t>(o));
        const uint32_t size = static_cast<uint32_t>(out.size());
        std::memcpy(out.data() + 8, &size, 4);
        return out;
    }

    // Offsets into Write()'s bytes, for spoiling fields.
    static size_t CountOffset(int which) { return 12 + 4 * static_cast<size_t>(which); }  // 0 objects .. 4 entries
    // Records take 28 bytes per object, 28 per solid, 36 per portal and 32 per cell. With 2
    // objects, 1 solid and 1 portal, cell 1 starts at 32 + 56 + 28 + 36 + 32 = 184. The cell's
    // first index lies 24 bytes further on and its count 28. Adding a record after Write moves
    // these offsets away from the bytes already written.
    size_t CellOffset(int cell) const
    {
        return 32 + m_Objects.size() * 28 + m_Solids.size() * 28 + m_Portals.size() * 36 +
               static_cast<size_t>(cell) * 32;
    }
    // The portal's user ID comes first, its box 4 bytes in, and its two cells at 28 and 32.
    size_t PortalOffset(int portal) const
    {
        return 32 + m_Objects.size() * 28 + m_Solids.size() * 28 + static_cast<size_t>(portal) * 36;
    }

    // Bytes of another product's occlusion data: a magic this kit does not know.
    static std::vector<uint8_t> ForeignBlob()
    {
        std::vector<uint8_t> out = {'T', 'O', 'M', 'E'};
        U32(out, 7);
        U32(out, 40);
        // Keeps the 12 bytes written so far and fills only the 28 after them, so the length agrees
        // with the 40 stored above.
        out.resize(40, 0xab);
        return out;
    }

    // Lowest byte first whatever the machine: 0x01020304 becomes 04 03 02 01.
    static void U32(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // Overwrites in place in the same byte order as U32; all four bytes must already exist, as
    // nothing is checked or grown.
    static void SetU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }

private:
    struct ObjectEntry
    {
        Box box;
        int32_t userID;
    };
    struct CellEntry
    {
        Box box;
        std::vector<int32_t> objects;
    };
    // The fields stand in the order AddPortal's braces fill them, which is not the stored order:
    // Write puts the user ID first.
    struct PortalEntry
    {
        Box box;
        int32_t cellA, cellB, userID;
    };
    struct SolidEntry
    {
        Box box;
        int32_t portal;
    };
    static void WriteBox(std::vector<uint8_t>& out, const Box& b)
    {
        for (float v : {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]})
        {
            // Copies the float's bits unchanged, so even values such as NaN or infinity can be
            // stored for a loader to meet.
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            U32(out, bits);
        }
    }

    std::vector<ObjectEntry> m_Objects;
    std::vector<CellEntry> m_Cells;
    std::vector<PortalEntry> m_Portals;
    std::vector<SolidEntry> m_Solids;
};
}
