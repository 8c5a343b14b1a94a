/*
 * Encodes database requests and tables into a BitStream and decodes them again, field by field,
 * with no padding between fields. The client methods check name lengths, build a whole request in
 * a local stream and pass it to the attached peer through SendRequest, so a request refused
 * halfway sends nothing. The request readers take the same fields in the same order, starting
 * after the identifier byte, so a change to one side has to be matched on the other. Readers stop
 * at the first field that fails; the table reader then empties its output, while the request
 * readers leave what they had filled in.
 */
#include "Platform/RakNet/LightweightDatabaseClient.h"

#include <cstring>

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/RakPeerInterface.h"

namespace orvex::raknet
{
namespace
{
// Bits the smallest encoding of each element takes: what a count read from
// a peer is checked against before anything is made for it.
constexpr uint64_t kColumnMinBits = 16 + 8;
// An empty string is its 16-bit length and nothing more.
constexpr uint64_t kStringMinBits = 16;

// The length is cut to 16 bits, so callers must refuse longer text first: 65536 bytes would be
// announced as 0 and the reader would take the text for the next fields.
void WriteString(BitStream& out, const std::string& text)
{
    out.WriteNetworkOrder(static_cast<uint16_t>(text.size()));
    out.WriteBytes(text.data(), text.size());
}

// The length is held against both the caller's maximum and the bits left before text is resized. A
// refusal leaves text as it was, but the 16 length bits are already consumed, so the stream cannot
// simply be read again from there.
bool ReadString(BitStream& in, std::string& text, size_t maximum)
{
    uint16_t length = 0;
    if (!in.ReadNetworkOrder(length) || length > maximum || uint64_t(length) * 8 > in.GetNumberOfUnreadBits())
        return false;
    text.resize(length);
    return in.ReadBytes(text.data(), length);
}

bool ReadFlag(BitStream& in, bool& flag)
{
    // Read right-aligned, the single bit arrives as 0 or 1.
    uint8_t bit = 0;
    if (!in.ReadBits(&bit, 1, true))
        return false;
    flag = bit != 0;
    return true;
}

// The cell's type is not written here, so the reader has to know it beforehand: from the column in
// a table, from the type byte in a row update. A present number takes 65 bits, which leaves the
// fields after it off byte boundaries.
void WriteCell(BitStream& out, const DatabaseCell& cell)
{
    if (cell.isEmpty)
    {
        out.Write0();
        return;
    }
    out.Write1();
    switch (cell.type)
    {
        case kDatabaseNumeric:
        {
            uint64_t bits = 0;
            // The double's bit pattern travels as an integer, so it gets the same byte order as
            // the other fields and comes back bit for bit.
            std::memcpy(&bits, &cell.number, sizeof bits);
            out.WriteNetworkOrder(bits);
            break;
        }
        case kDatabaseString:
            WriteString(out, cell.text);
            break;
        case kDatabaseBinary:
            out.WriteNetworkOrder(static_cast<uint32_t>(cell.binary.size()));
            out.WriteBytes(cell.binary.data(), cell.binary.size());
            break;
    }
}

// The cell stays marked empty until its value has been read completely, so a failure never leaves
// a half-read value marked as present.
bool ReadCell(BitStream& in, DatabaseColumnType type, DatabaseCell& cell)
{
    cell.Clear();
    cell.type = type;
    bool present = false;
    if (!ReadFlag(in, present))
        return false;
    // An absent cell is a success: it keeps the type it was given and no value.
    if (!present)
        return true;
    switch (type)
    {
        case kDatabaseNumeric:
        {
            uint64_t bits = 0;
            if (!in.ReadNetworkOrder(bits))
                return false;
            std::memcpy(&cell.number, &bits, sizeof bits);
            break;
        }
        case kDatabaseString:
            if (!ReadString(in, cell.text, 0xFFFF))
                return false;
            break;
        case kDatabaseBinary:
        {
            uint32_t size = 0;
            // The size is widened to 64 bits before the multiplication; in 32 bits, 0x20000000 * 8
            // would wrap to 0 and pass the check.
            if (!in.ReadNetworkOrder(size) || uint64_t(size) * 8 > in.GetNumberOfUnreadBits())
                return false;
            cell.binary.resize(size);
            if (!in.ReadBytes(cell.binary.data(), size))
                return false;
            break;
        }
        default:
            return false;
    }
    cell.isEmpty = false;
    return true;
}

bool ValidType(uint8_t type)
{
    // Relies on the types being numbered from 0 without gaps and kDatabaseBinary being the last; a
    // type added after it needs this bound moved.
    return type <= kDatabaseBinary;
}

void WritePassword(BitStream& out)
{
    out.Write0();
}

bool ReadPassword(BitStream& in, DatabaseRequest& request)
{
    bool hasPassword = false;
    if (!ReadFlag(in, hasPassword))
        return false;
    // Cleared first, so that a request without a password yields an empty one.
    request.password.clear();
    return !hasPassword || ReadString(in, request.password, 0xFFFF);
}

bool ReadTableName(BitStream& in, DatabaseRequest& request)
{
    return ReadString(in, request.tableName, kDatabaseMaxTableName);
}
}

void DatabaseCell::Clear()
{
    // The type is left alone; only the value goes. The setters call this first, so a cell never
    // holds values of two types at once.
    isEmpty = true;
    number = 0.0;
    text.clear();
    binary.clear();
}

void DatabaseCell::SetNumber(double value)
{
    Clear();
    type = kDatabaseNumeric;
    number = value;
    isEmpty = false;
}

void DatabaseCell::SetText(const std::string& value)
{
    Clear();
    type = kDatabaseString;
    text = value;
    isEmpty = false;
}

void DatabaseCell::SetBinary(const uint8_t* data, size_t size)
{
    Clear();
    type = kDatabaseBinary;
    binary.assign(data, data + size);
    isEmpty = false;
}

void DatabaseTable::Clear()
{
    columns.clear();
    rows.clear();
}

int DatabaseTable::ColumnIndex(const std::string& name) const
{
    // Names are compared exactly, and the first match wins when two columns share a name.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool SerializeDatabaseTable(const DatabaseTable& table, BitStream& out)
{
    // These are the largest counts the 16-bit and 32-bit count fields can carry.
    if (table.columns.size() > 0xFFFF || table.rows.size() > 0xFFFFFFFFu)
        return false;
    out.WriteNetworkOrder(static_cast<uint16_t>(table.columns.size()));
    for (const DatabaseColumn& column : table.columns)
    {
        if (column.name.size() > kDatabaseMaxColumnName || !ValidType(column.type))
            return false;
        WriteString(out, column.name);
        out.WriteNetworkOrder(static_cast<uint8_t>(column.type));
    }
    out.WriteNetworkOrder(static_cast<uint32_t>(table.rows.size()));
    for (const DatabaseRow& row : table.rows)
    {
        // The format has no cell count per row: the reader takes one cell per column, so a shorter
        // or longer row would shift everything after it.
        if (row.cells.size() != table.columns.size())
            return false;
        out.WriteNetworkOrder(row.rowId);
        for (size_t c = 0; c < row.cells.size(); ++c)
        {
            const DatabaseCell& cell = row.cells[c];
            // An empty cell may have any type, since it is written as a lone 0 bit.
            if (!cell.isEmpty && cell.type != table.columns[c].type)
                return false;
            if (cell.type == kDatabaseString && cell.text.size() > 0xFFFF)
                return false;
            WriteCell(out, cell);
        }
    }
    return true;
}

bool DeserializeDatabaseTable(BitStream& in, DatabaseTable& table)
{
    table.Clear();
    uint16_t columnCount = 0;
    if (!in.ReadNetworkOrder(columnCount) || columnCount * kColumnMinBits > in.GetNumberOfUnreadBits())
        return false;
    table.columns.resize(columnCount);
    for (DatabaseColumn& column : table.columns)
    {
        uint8_t type = 0;
        if (!ReadString(in, column.name, kDatabaseMaxColumnName) || !in.ReadNetworkOrder(type) || !ValidType(type))
        {
            // Drops the columns already read, so the caller never sees part of a table.
            table.Clear();
            return false;
        }
        column.type = static_cast<DatabaseColumnType>(type);
    }
    uint32_t rowCount = 0;
    // A row is at least its identifier and one presence bit per column.
    const uint64_t rowMinBits = 32 + uint64_t(columnCount);
    // With 3 columns a row takes at least 35 bits, so a count of 100 is refused unless 3500 bits
    // are left. The product is computed in 64 bits and cannot wrap.
    if (!in.ReadNetworkOrder(rowCount) || rowCount * rowMinBits > in.GetNumberOfUnreadBits())
    {
        table.Clear();
        return false;
    }
    table.rows.resize(rowCount);
    for (DatabaseRow& row : table.rows)
    {
        if (!in.ReadNetworkOrder(row.rowId))
        {
            table.Clear();
            return false;
        }
        // The row count check has already allowed for one bit per cell, which bounds the cells
        // made here by the size of the input.
        row.cells.resize(columnCount);
        for (size_t c = 0; c < columnCount; ++c)
            if (!ReadCell(in, table.columns[c].type, row.cells[c]))
            {
                table.Clear();
                return false;
            }
    }
    return true;
}

bool ReadDatabaseQuery(BitStream& in, DatabaseRequest& request)
{
    // Starts from defaults, so nothing from an earlier request survives when the caller reuses the
    // object.
    request = DatabaseRequest();
    uint16_t columnCount = 0, filterCount = 0;
    uint32_t rowIdCount = 0;
    if (!in.ReadBytes(request.version, 3) || !ReadTableName(in, request) || !ReadPassword(in, request) ||
        !in.ReadNetworkOrder(columnCount) || columnCount * kStringMinBits > in.GetNumberOfUnreadBits())
        return false;
    request.columnNames.resize(columnCount);
    for (std::string& name : request.columnNames)
        if (!ReadString(in, name, kDatabaseMaxColumnName))
            return false;
    // Filters are not part of this encoding: a request with any is refused.
    if (!in.ReadNetworkOrder(filterCount) || filterCount != 0 || !in.ReadNetworkOrder(rowIdCount) ||
        uint64_t(rowIdCount) * 32 > in.GetNumberOfUnreadBits())
        return false;
    // Identifiers have a fixed 32-bit size, so the check above is exact: once it passes, there are
    // enough bits for all of them.
    request.rowIds.resize(rowIdCount);
    for (uint32_t& id : request.rowIds)
        if (!in.ReadNetworkOrder(id))
            return false;
    return true;
}

bool ReadDatabaseUpdateRow(BitStream& in, DatabaseRequest& request)
{
    request = DatabaseRequest();
    uint8_t mode = 0;
    uint8_t cellCount = 0;
    if (!in.ReadBytes(request.version, 3) || !ReadTableName(in, request) || !ReadPassword(in, request) ||
        !in.ReadNetworkOrder(mode) || mode > kDatabaseAdd || !ReadFlag(in, request.hasRowId))
        return false;
    // The cast comes after the range check, so updateMode only ever holds a declared mode.
    request.updateMode = static_cast<DatabaseUpdateMode>(mode);
    if (request.hasRowId && !in.ReadNetworkOrder(request.rowId))
        return false;
    if (!in.ReadNetworkOrder(cellCount))
        return false;
    // The count is a single byte, so at most 255 updates are made before their contents are read.
    request.cells.resize(cellCount);
    for (DatabaseCellUpdate& update : request.cells)
    {
        uint8_t type = 0;
        // Each update carries its own type byte because the request does not include the table's
        // column list; ReadCell needs the type to know how to decode the value.
        if (!ReadString(in, update.columnName, kDatabaseMaxColumnName) || !in.ReadNetworkOrder(type) ||
            !ValidType(type) || !ReadCell(in, static_cast<DatabaseColumnType>(type), update.cell))
            return false;
    }
    return true;
}

bool ReadDatabaseRemoveRow(BitStream& in, DatabaseRequest& request)
{
    request = DatabaseRequest();
    // Unlike the other two requests, this one has no version bytes before the table name, matching
    // what RemoveRow writes.
    return ReadTableName(in, request) && ReadPassword(in, request) && in.ReadNetworkOrder(request.rowId);
}

void LightweightDatabaseClient::OnDetach(RakPeerInterface* peer)
{
    // The detaching of some other peer leaves the current attachment in place.
    if (peer == m_Peer)
        m_Peer = nullptr;
}

bool LightweightDatabaseClient::SendRequest(const BitStream& stream, SystemAddress target)
{
    // The null test comes first, so a request made before attaching or after detaching answers
    // false.
    return m_Peer != nullptr && m_Peer->Send(&stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, false);
}

namespace
{
// The identifier, the protocol version the caller gives, the table and no password.
void BeginVersionedRequest(BitStream& out, DatabaseMessageId id, const uint8_t version[3], const std::string& tableName)
{
    // The identifier takes one whole byte, so the receiver can recognise the message before
    // decoding the rest. The password flag is a single bit, so whatever follows it starts off a
    // byte boundary.
    out.WriteNetworkOrder(static_cast<uint8_t>(id));
    out.WriteBytes(version, 3);
    WriteString(out, tableName);
    WritePassword(out);
}
}

bool LightweightDatabaseClient::QueryTable(const uint8_t version[3], const std::string& tableName,
                                           SystemAddress target)
{
    if (tableName.size() > kDatabaseMaxTableName)
        return false;
    BitStream out;
    BeginVersionedRequest(out, ID_DATABASE_QUERY_REQUEST, version, tableName);
    // The widths must stay 16, 16 and 32 bits, as ReadDatabaseQuery reads them. For a table named
    // "users" the request comes to 88 bits up to the name's end, 1 for the password flag and 64
    // here: 153 bits, sent in 20 bytes.
    out.WriteNetworkOrder(uint16_t(0));  // every column
    out.WriteNetworkOrder(uint16_t(0));  // no filters
    out.WriteNetworkOrder(uint32_t(0));  // every row
    return SendRequest(out, target);
}

bool LightweightDatabaseClient::UpdateRow(const uint8_t version[3], const std::string& tableName,
                                          DatabaseUpdateMode mode, bool hasRowId, uint32_t rowId,
                                          const DatabaseCellUpdate* cells, size_t cellCount, SystemAddress target)
{
    // The cell count travels in one byte, so more than 255 cells are refused, not cut short.
    if (tableName.size() > kDatabaseMaxTableName || cellCount > 0xFF)
        return false;
    BitStream out;
    BeginVersionedRequest(out, ID_DATABASE_UPDATE_ROW, version, tableName);
    out.WriteNetworkOrder(static_cast<uint8_t>(mode));
    // The identifier is written only after a 1 bit; without one, rowId is ignored.
    if (hasRowId)
    {
        out.Write1();
        out.WriteNetworkOrder(rowId);
    }
    else
        out.Write0();
    out.WriteNetworkOrder(static_cast<uint8_t>(cellCount));
    for (size_t i = 0; i < cellCount; ++i)
    {
        const DatabaseCellUpdate& update = cells[i];
        if (update.columnName.size() > kDatabaseMaxColumnName ||
            (update.cell.type == kDatabaseString && update.cell.text.size() > 0xFFFF))
            return false;
        // Name, type, then cell: the type is written even for an empty cell, since the reader
        // expects it before the presence bit.
        WriteString(out, update.columnName);
        out.WriteNetworkOrder(static_cast<uint8_t>(update.cell.type));
        WriteCell(out, update.cell);
    }
    return SendRequest(out, target);
}

bool LightweightDatabaseClient::RemoveRow(const std::string& tableName, uint32_t rowId, SystemAddress target)
{
    if (tableName.size() > kDatabaseMaxTableName)
        return false;
    BitStream out;
    // Written out here because BeginVersionedRequest would add version bytes that
    // ReadDatabaseRemoveRow does not expect.
    out.WriteNetworkOrder(static_cast<uint8_t>(ID_DATABASE_REMOVE_ROW));
    WriteString(out, tableName);
    WritePassword(out);
    out.WriteNetworkOrder(rowId);
    return SendRequest(out, target);
}
}
