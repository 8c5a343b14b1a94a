#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/RakNet/PluginInterface.h"
#include "Platform/RakNet/RakNetTypes.h"

// The lightweight database plug-in: the requests a peer sends to a table
// server (query a table 75, update or add a row 76, remove a row 77) and the
// table serialization the server's answer 78 carries. Our own encoding:
// - a string is a 16-bit length (network order) and its bytes; a table name
//   is at most 32 bytes and a column name at most 64, longer ones are not
//   sent (and refused when read);
// - a cell is a presence bit, then for a present cell its value: numeric a
//   64-bit IEEE double, string a string, binary a 32-bit size and the bytes;
// - a table is a 16-bit column count, each column its name and an 8-bit
//   type, then a 32-bit row count and each row its 32-bit identifier and one
//   cell per column.
// Every count read from a peer is checked against the bits left before
// anything is made for it: a table costs at most a few objects per byte.
namespace orvex::raknet
{
class BitStream;
class RakPeerInterface;

enum DatabaseMessageId : uint8_t
{
    ID_DATABASE_QUERY_REQUEST = 75,
    ID_DATABASE_UPDATE_ROW = 76,
    ID_DATABASE_REMOVE_ROW = 77,
    ID_DATABASE_QUERY_REPLY = 78,
    ID_DATABASE_UNKNOWN_TABLE = 79,
    ID_DATABASE_INCORRECT_PASSWORD = 80,
};

enum DatabaseColumnType : uint8_t
{
    kDatabaseNumeric = 0,
    kDatabaseString = 1,
    kDatabaseBinary = 2,
};

enum DatabaseUpdateMode : uint8_t
{
    kDatabaseUpdateExisting = 0,
    kDatabaseUpdateOrAdd = 1,
    kDatabaseAdd = 2,
};

constexpr size_t kDatabaseMaxTableName = 32;
constexpr size_t kDatabaseMaxColumnName = 64;

// A value of one of the three column types; unset until given one.
struct DatabaseCell
{
    bool isEmpty = true;
    DatabaseColumnType type = kDatabaseNumeric;
    double number = 0.0;
    std::string text;
    std::vector<uint8_t> binary;

    void Clear();
    void SetNumber(double value);
    void SetText(const std::string& value);
    void SetBinary(const uint8_t* data, size_t size);
};

// A cell of a row update: the column it goes to (at most 64 bytes) and its value.
struct DatabaseCellUpdate
{
    std::string columnName;
    DatabaseCell cell;
};

struct DatabaseColumn
{
    std::string name;
    DatabaseColumnType type = kDatabaseNumeric;
};

struct DatabaseRow
{
    uint32_t rowId = 0;
    std::vector<DatabaseCell> cells;  // one per column, in column order
};

struct DatabaseTable
{
    std::vector<DatabaseColumn> columns;
    std::vector<DatabaseRow> rows;

    void Clear();
    // The column's index, or -1.
    int ColumnIndex(const std::string& name) const;
};

// Appends the table; false (and the stream's content undefined) when a name
// is too long or a cell's type differs from its column's.
bool SerializeDatabaseTable(const DatabaseTable& table, BitStream& out);
// Reads a table from the stream's read position into table (emptied first);
// false when anything is cut short, a name is too long, a type unknown or a
// count larger than the bits left could hold. A failed read leaves table empty.
bool DeserializeDatabaseTable(BitStream& in, DatabaseTable& table);

// What a table server reads from a request (after its identifier byte).
struct DatabaseRequest
{
    uint8_t version[3] = {};
    std::string tableName;
    std::string password;
    DatabaseUpdateMode updateMode = kDatabaseUpdateOrAdd;
    bool hasRowId = false;
    uint32_t rowId = 0;
    std::vector<std::string> columnNames;  // queries
    std::vector<uint32_t> rowIds;          // queries
    std::vector<DatabaseCellUpdate> cells; // row updates
};
// Each reads the fields of its request from the stream (positioned after
// the identifier); false when cut short or out of bounds.
bool ReadDatabaseQuery(BitStream& in, DatabaseRequest& request);
bool ReadDatabaseUpdateRow(BitStream& in, DatabaseRequest& request);
bool ReadDatabaseRemoveRow(BitStream& in, DatabaseRequest& request);

// The client half, attached to the peer the requests leave from. Every
// request goes reliable ordered on channel 0 with high priority to one
// address; each answers whether it left (false when not attached, a name
// is too long, or the peer refused the send).
class LightweightDatabaseClient : public PluginInterface
{
public:
    void OnAttach(RakPeerInterface* peer) override { m_Peer = peer; }
    void OnDetach(RakPeerInterface* peer) override;
    RakPeerInterface* GetPeer() const { return m_Peer; }

    // No password, every column, no filters, every row.
    bool QueryTable(const uint8_t version[3], const std::string& tableName, SystemAddress target);
    bool UpdateRow(const uint8_t version[3], const std::string& tableName, DatabaseUpdateMode mode, bool hasRowId,
                   uint32_t rowId, const DatabaseCellUpdate* cells, size_t cellCount, SystemAddress target);
    bool RemoveRow(const std::string& tableName, uint32_t rowId, SystemAddress target);

private:
    bool SendRequest(const BitStream& stream, SystemAddress target);

    RakPeerInterface* m_Peer = nullptr;
};
}
