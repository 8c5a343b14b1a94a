/*
 * Builds one small table, serializes it through a BitStream, and checks what the reader makes of
 * those bytes, whole or damaged. The two tests share the fixture table: its serialized form is the
 * good input of the first and, cut short, part of the bad input of the second. The reader has to
 * fill the table completely or refuse and leave it empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"

using namespace orvex::raknet;

namespace
{
// The first row has a value in each column, the second has none, so one table covers both set and
// unset cells of the three types.
DatabaseTable HostTable()
{
    DatabaseTable table;
    table.columns = {{"Game name", kDatabaseString}, {"Port", kDatabaseNumeric}, {"IP address", kDatabaseBinary}};
    DatabaseRow first;
    first.rowId = 7;
    first.cells.resize(3);
    first.cells[0].SetText("Toy room");
    first.cells[1].SetNumber(25000.75);
    // The text takes nine bytes and the other seven are zero. The whole array is stored, so 16
    // bytes must come back, not nine.
    const uint8_t ip[16] = {'1', '2', '7', '.', '0', '.', '0', '.', '1'};
    first.cells[2].SetBinary(ip, sizeof ip);
    DatabaseRow second;
    // An id above INT32_MAX shows that row ids survive as unsigned 32-bit values.
    second.rowId = 0xFFFFFFF0u;
    second.cells.resize(3);  // all unset
    second.cells[0].type = kDatabaseString;
    second.cells[2].type = kDatabaseBinary;
    table.rows = {first, second};
    return table;
}

std::vector<uint8_t> Serialized(const DatabaseTable& table)
{
    BitStream out;
    EXPECT_TRUE(SerializeDatabaseTable(table, out));
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}
}

// Columns of the three types, values and unset cells come back as they left.
TEST(LightweightDatabase, TableRoundTripKeepsTypesValuesAndUnsetCells)
{
    const std::vector<uint8_t> bytes = Serialized(HostTable());
    BitStream in(bytes.data(), bytes.size());
    DatabaseTable read;
    ASSERT_TRUE(DeserializeDatabaseTable(in, read));
    ASSERT_EQ(3u, read.columns.size());
    EXPECT_EQ(2, read.ColumnIndex("IP address"));
    EXPECT_EQ(-1, read.ColumnIndex("Comment"));
    EXPECT_EQ(kDatabaseBinary, read.columns[2].type);
    ASSERT_EQ(2u, read.rows.size());
    EXPECT_EQ(7u, read.rows[0].rowId);
    EXPECT_EQ("Toy room", read.rows[0].cells[0].text);
    EXPECT_DOUBLE_EQ(25000.75, read.rows[0].cells[1].number);
    ASSERT_EQ(16u, read.rows[0].cells[2].binary.size());
    EXPECT_EQ('7', read.rows[0].cells[2].binary[2]);
    EXPECT_EQ(0xFFFFFFF0u, read.rows[1].rowId);
    for (const DatabaseCell& cell : read.rows[1].cells)
        EXPECT_TRUE(cell.isEmpty);
}

// Hostile tables: each is refused whole, leaving nothing behind, and none
// makes more than its bytes can describe.
TEST(LightweightDatabase, MalformedTablesAreRefusedWhole)
{
    const std::vector<uint8_t> good = Serialized(HostTable());
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"65535 columns in four bytes", {0xFF, 0xFF, 0, 0}},
        {"column name over 64 bytes", {0, 1, 0, 65}},
        {"unknown column type", {0, 1, 0, 1, 'a', 3, 0, 0, 0, 0}},
        {"four billion rows", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"binary size past the end", {0, 1, 0, 1, 'b', 2, 0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Drops the last byte, then half of the bytes, then everything after the fifth.
    for (size_t cut : {good.size() - 1, good.size() / 2, size_t(5)})
        cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + cut)});
    for (const Case& c : cases)
    {
        BitStream in(c.bytes.data(), c.bytes.size());
        // The table starts filled, so finding it empty afterwards proves that the refusal cleared
        // it.
        DatabaseTable table = HostTable();
        EXPECT_FALSE(DeserializeDatabaseTable(in, table)) << c.what;
        EXPECT_TRUE(table.columns.empty() && table.rows.empty()) << c.what;
    }
    // A name longer than its limit is never written either.
    DatabaseTable longName = HostTable();
    longName.columns[0].name.assign(kDatabaseMaxColumnName + 1, 'n');
    BitStream out;
    EXPECT_FALSE(SerializeDatabaseTable(longName, out));
}
