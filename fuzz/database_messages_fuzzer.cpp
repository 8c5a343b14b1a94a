// Table-server traffic: the table a query's answer carries and the three
// requests a table server reads. Input: a selector byte (0 table, 1 query,
// 2 row update, 3 row removal), then the message's bytes after its
// identifier. A table that reads is written again and must read back the
// same, and its columns are looked up by name as the host list does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/LightweightDatabaseClient.h"

using namespace orvex::raknet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    BitStream in(data + 1, size - 1);
    DatabaseRequest request;
    switch (data[0] & 3)
    {
        case 0:
        {
            DatabaseTable table;
            if (!DeserializeDatabaseTable(in, table))
                return 0;
            for (const char* name : {"Game name", "IP address", "Port", "Comment"})
                (void)table.ColumnIndex(name);
            BitStream again;
            if (!SerializeDatabaseTable(table, again))
                std::abort();
            BitStream back(again.GetData(), again.GetNumberOfBytesUsed());
            DatabaseTable copy;
            if (!DeserializeDatabaseTable(back, copy) || copy.rows.size() != table.rows.size() ||
                copy.columns.size() != table.columns.size())
                std::abort();
            break;
        }
        case 1:
            (void)ReadDatabaseQuery(in, request);
            break;
        case 2:
            (void)ReadDatabaseUpdateRow(in, request);
            break;
        default:
            (void)ReadDatabaseRemoveRow(in, request);
            break;
    }
    return 0;
}
