/*
 * Turns the table of a master server's answer into HostData records. Cells are looked up by column
 * name, except the GUID, which is taken by position, and small helpers give a null pointer or 0
 * for a cell that is absent, empty or of the wrong type. ReadHostList can thus check the required
 * values of a row in one condition before it builds the record, while the optional ones fall back
 * to 0 or empty text.
 */
#include "Runtime/Networking/HostData.h"

#include <cstring>

#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Runtime/Logging/LogAssert.h"

using orvex::raknet::DatabaseCell;
using orvex::raknet::DatabaseTable;

namespace
{
// The column the master server adds to every row: the host's GUID.
constexpr size_t kGuidColumn = 8;

// The index is checked against the row as well as the table, because a row may hold fewer cells
// than there are columns. The pointer refers into the row and lives only as long as it.
const DatabaseCell* Cell(const DatabaseTable& table, const orvex::raknet::DatabaseRow& row, const char* name)
{
    const int index = table.ColumnIndex(name);
    return index < 0 || size_t(index) >= row.cells.size() || row.cells[index].isEmpty ? nullptr : &row.cells[index];
}

// Numeric cells travel as doubles; a value out of int range (or not a
// number) would make the truncation undefined, so it reads as 0.
int Truncated(const DatabaseCell* cell)
{
    if (cell == nullptr || cell->type != orvex::raknet::kDatabaseNumeric)
        return 0;
    const double value = cell->number;
    // The lower bound is one below the smallest int, since truncation goes towards zero:
    // -2147483648.5 still becomes -2147483648. A NaN fails both comparisons and gives 0.
    return value > -2147483649.0 && value < 2147483648.0 ? static_cast<int>(value) : 0;
}

const std::string* Text(const DatabaseCell* cell)
{
    return cell != nullptr && cell->type == orvex::raknet::kDatabaseString ? &cell->text : nullptr;
}
}

void ReadHostList(const DatabaseTable& table, const std::string& gameType, std::vector<HostData>& hosts)
{
    hosts.clear();
    for (const orvex::raknet::DatabaseRow& row : table.rows)
    {
        const std::string* name = Text(Cell(table, row, "Game name"));
        const DatabaseCell* ip = Cell(table, row, "IP address");
        // Index 8 needs at least nine cells; a shorter row counts as having no GUID.
        const std::string* guid = row.cells.size() > kGuidColumn && !row.cells[kGuidColumn].isEmpty
                                      ? Text(&row.cells[kGuidColumn])
                                      : nullptr;
        const int port = Truncated(Cell(table, row, "Port"));
        // A port cell that is missing, not numeric or out of int range has already become 0, so
        // this one test rejects them all.
        if (name == nullptr || name->empty() || ip == nullptr || ip->type != orvex::raknet::kDatabaseBinary ||
            ip->binary.empty() || port == 0 || guid == nullptr || guid->empty())
        {
            ORVEX_LOG_ERROR_FORMAT("Received malformed data in the host list from the master server\n");
            continue;
        }
        HostData host;
        host.useNat = Truncated(Cell(table, row, "NAT"));
        host.gameType = gameType;
        host.gameName = *name;
        host.connectedPlayers = Truncated(Cell(table, row, "Connected players"));
        host.playerLimit = Truncated(Cell(table, row, "Player limit"));
        host.port = port;
        host.passwordProtected = Truncated(Cell(table, row, "Password protected")) != 0;
        if (const std::string* comment = Text(Cell(table, row, "Comment")))
            host.comment = *comment;
        host.guid = *guid;
        const std::vector<uint8_t>& bytes = ip->binary;
        if (bytes.size() % kHostAddressSlot != 0)
            ORVEX_LOG_ERROR_FORMAT("Malformed data inside IP information packet. Size was %f", double(bytes.size()));
        else
            for (size_t offset = 0; offset < bytes.size(); offset += kHostAddressSlot)
            {
                const char* slot = reinterpret_cast<const char*>(bytes.data() + offset);
                const size_t length = strnlen(slot, kHostAddressSlot - 1);
                // The first empty slot ends the list. A 48-byte cell with text in slots 0 and 1
                // and zeros in slot 2 gives two addresses.
                if (length == 0)
                    break;
                host.IP.emplace_back(slot, length);
            }
        hosts.push_back(std::move(host));
    }
}
