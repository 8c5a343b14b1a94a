#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// A character's expected shape (a table row) or a cell's measured one.
struct ShapeRecord
{
    int32_t reserved = 0;
    uint8_t enclosed = 0;  // table: a mismatch when the cell shows an enclosed region; measured: it does
    int32_t extent = 0;    // 0 not compared, 1 descender, 2 ascender/capital, 3 x-height, 4 accented capital
    int32_t marks = 0;     // 0 not compared, 1 one body, 2 mark above, 3 mark below
    int32_t accent = 0;    // 0 none, 2-8 accent kinds, -1 in a measured record

    static void set(ShapeRecord& record, uint8_t enclosed, int32_t extent, int32_t marks, int32_t accent);
    static void clear(ShapeRecord& record);
};

// The expected shapes of 134 characters, indexed by code (0-399); unlisted
// codes are all 0 and never mismatch.
struct ShapeTable
{
    static constexpr int32_t kEntries = 400;
    KitVector<ShapeRecord> entries;
    int32_t count = 0;

    static void create(ShapeTable& table);
    // -1 for a code of 400 or more; else bit 1 enclosed, 2 extent, 4 marks
    // (never for 'i'), 0 when consistent. The accent is not compared.
    static int32_t mismatch(const ShapeTable& table, uint32_t code, const ShapeRecord& measured);
};
}
