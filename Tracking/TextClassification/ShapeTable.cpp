/*
 * Expands a compact list of shapes, each shared by several characters, into an array indexed by
 * character code, and compares measured shapes with it. An extent or marks value of 0, in the
 * table or in the measurement, means that the field is not compared. The table must be created
 * before use: until then mismatch returns -1 for every code.
 */
#include "Tracking/TextClassification/ShapeTable.h"

namespace VRIX
{
namespace
{
struct ShapeRow
{
    uint8_t enclosed;
    int32_t extent, marks, accent;
    const char16_t* characters;
};

// (enclosed, extent, marks, accent): characters.
const ShapeRow kRows[] = {
    {0, 0, 0, 2, u"\u00FF"},
    {0, 0, 0, 4, u"\u00FD"},
    {1, 0, 1, 0, u"()<>t"},
    {1, 0, 2, 8, u"i"},
    {0, 1, 1, 0, u"gpq\u00E7"},
    {1, 1, 1, 0, u"y"},
    {1, 1, 2, 8, u"\u00A1\u00BF"},
    {0, 2, 0, 2, u"\u00E4\u00EB\u00EF\u00F6\u00FC"},
    {0, 2, 0, 3, u"\u00E0\u00E8\u00F2\u00F9"},
    {0, 2, 0, 4, u"\u00E1\u00E9\u00F3\u00FA"},
    {0, 2, 0, 5, u"\u00E2\u00EA\u00F4\u00FB"},
    {0, 2, 0, 6, u"\u00E3\u00F1"},
    {0, 2, 0, 7, u"\u00E5"},
    {0, 2, 1, 0, u"#$%&034568" u"9ABDGHOPQRSUWbdhkl\u00C6\u00DF\u0152@"},
    {1, 2, 1, 0, u"127CEFIJKLMNTVXYZf\u00C7"},
    {1, 2, 2, 3, u"\u00EC"},
    {1, 2, 2, 4, u"\u00ED"},
    {0, 2, 2, 5, u"\u00EE"},
    {1, 2, 2, 8, u"j"},
    {1, 2, 3, 0, u"!?"},
    {0, 3, 1, 0, u"=acemnosuw\u00E6\u0153"},
    {1, 3, 1, 0, u"+rvxz"},
    {0, 4, 0, 2, u"\u00C4\u00CB\u00D6\u00DC\u0178"},
    {1, 4, 0, 2, u"\u00CF"},
    {0, 4, 0, 3, u"\u00C0\u00C8\u00D2\u00D9"},
    {1, 4, 0, 3, u"\u00CC"},
    {0, 4, 0, 4, u"\u00C1\u00C9\u00D3\u00DA\u00DD"},
    {1, 4, 0, 4, u"\u00CD"},
    {0, 4, 0, 5, u"\u00C2\u00CA\u00CE\u00D4\u00DB"},
    {0, 4, 0, 6, u"\u00C3\u00D1"},
    {0, 4, 0, 7, u"\u00C5"},
};
}

void ShapeRecord::set(ShapeRecord& record, uint8_t enclosed, int32_t extent, int32_t marks, int32_t accent)
{
    record.enclosed = enclosed;
    record.extent = extent;
    record.marks = marks;
    record.accent = accent;
}

void ShapeRecord::clear(ShapeRecord& record)
{
    record = ShapeRecord{};
}

void ShapeTable::create(ShapeTable& table)
{
    table.entries.clear();
    table.entries.resize(kEntries);
    table.count = static_cast<int32_t>(table.entries.size());
    for (const ShapeRow& row : kRows)
    {
        // Spreads the row over its characters; the string's terminating null ends the loop.
        for (const char16_t* c = row.characters; *c != 0; ++c)
        {
            if (*c < table.entries.size())
                ShapeRecord::set(table.entries[*c], row.enclosed, row.extent, row.marks, row.accent);
        }
    }
}

int32_t ShapeTable::mismatch(const ShapeTable& table, uint32_t code, const ShapeRecord& measured)
{
    if (code >= static_cast<uint32_t>(kEntries) || code >= table.entries.size())
        return -1;
    const ShapeRecord& expected = table.entries[code];
    // An enclosed region counts against a character whose row has enclosed 1; O, with 0, is never
    // faulted for it. A cell measured as enclosed 1, extent 3, marks 1 gives 1 + 2 = 3 for C,
    // whose row is 1, 2, 1.
    int32_t r = expected.enclosed == 1 ? measured.enclosed : 0;
    if (expected.extent != 0 && measured.extent != 0 && expected.extent != measured.extent)
        r |= 2;
    // The row of i expects a mark above, but an i measured as one body is let through.
    if (expected.marks != 0 && measured.marks != 0 && expected.marks != measured.marks && code != 'i')
        r |= 4;
    return r;
}
}
