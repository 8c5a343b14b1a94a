#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/RakNet/LightweightDatabaseClient.h"
#include "Runtime/Networking/HostData.h"
#include "tests/support/LogCapture.h"

using namespace orvex::raknet;

namespace
{
struct Row
{
    std::string name = "Toy room";
    std::vector<uint8_t> ip;
    double port = 25000;
    std::string guid = "1234";
    std::string comment;
};

std::vector<uint8_t> Slots(std::initializer_list<const char*> texts)
{
    std::vector<uint8_t> bytes;
    for (const char* text : texts)
    {
        const size_t at = bytes.size();
        bytes.resize(at + kHostAddressSlot, 0);
        std::memcpy(bytes.data() + at, text, std::min(std::strlen(text), kHostAddressSlot));
    }
    return bytes;
}

// The master server's table: the eight registration columns and its GUID column.
DatabaseTable Table(const std::vector<Row>& rows)
{
    DatabaseTable table;
    table.columns = {{"NAT", kDatabaseNumeric},         {"Game name", kDatabaseString},
                     {"Connected players", kDatabaseNumeric}, {"Player limit", kDatabaseNumeric},
                     {"Password protected", kDatabaseNumeric}, {"IP address", kDatabaseBinary},
                     {"Port", kDatabaseNumeric},        {"Comment", kDatabaseString},
                     {"GUID", kDatabaseString}};
    uint32_t id = 0;
    for (const Row& r : rows)
    {
        DatabaseRow row;
        row.rowId = id++;
        row.cells.resize(9);
        for (size_t c = 0; c < 9; ++c)
            row.cells[c].type = table.columns[c].type;
        row.cells[0].SetNumber(1);
        if (!r.name.empty())
            row.cells[1].SetText(r.name);
        row.cells[2].SetNumber(2.9);
        row.cells[3].SetNumber(8);
        row.cells[4].SetNumber(1);
        if (!r.ip.empty())
            row.cells[5].SetBinary(r.ip.data(), r.ip.size());
        row.cells[6].SetNumber(r.port);
        if (!r.comment.empty())
            row.cells[7].SetText(r.comment);
        if (!r.guid.empty())
            row.cells[8].SetText(r.guid);
        table.rows.push_back(row);
    }
    return table;
}
}

// A well-formed row gives every field (numbers truncated, the queried type,
// addresses until the first empty slot).
TEST(HostList, RowsBecomeHostData)
{
    Row row;
    row.ip = Slots({"192.168.1.4", "10.0.0.2", "", "10.9.9.9"});
    row.comment = "come in";
    std::vector<HostData> hosts(3);
    ReadHostList(Table({row}), "Toys", hosts);
    ASSERT_EQ(1u, hosts.size());
    const HostData& host = hosts[0];
    EXPECT_EQ(1, host.useNat);
    EXPECT_EQ("Toys", host.gameType);
    EXPECT_EQ("Toy room", host.gameName);
    EXPECT_EQ(2, host.connectedPlayers);
    EXPECT_EQ(8, host.playerLimit);
    EXPECT_EQ((std::vector<std::string>{"192.168.1.4", "10.0.0.2"}), host.IP);
    EXPECT_EQ(25000, host.port);
    EXPECT_TRUE(host.passwordProtected);
    EXPECT_EQ("come in", host.comment);
    EXPECT_EQ("1234", host.guid);
}

// Malformed rows are dropped with their error and the others kept; an
// address column of the wrong size keeps its row without addresses; an
// address filling its whole slot without a terminator is read within the
// slot, never into the next one or past the column.
TEST(HostList, MalformedRowsAndAddressColumns)
{
    const std::vector<uint8_t> ip = Slots({"127.0.0.1"});
    Row good;
    good.ip = ip;
    Row noPort = good, noName = good, noGuid = good, noIp = good, twentyBytes = good, unterminated = good;
    noPort.port = 0;
    noName.name.clear();
    noGuid.guid.clear();
    noIp.ip.clear();
    twentyBytes.ip.resize(20, 0);
    unterminated.ip.assign(32, '7');  // two slots of sixteen digits, no zero anywhere
    orvex::test::LogCapture log;
    std::vector<HostData> hosts;
    ReadHostList(Table({noPort, good, noName, noGuid, noIp, twentyBytes, unterminated}), "Toys", hosts);
    EXPECT_EQ(4u, log.CountContaining("Received malformed data in the host list from the master server"));
    EXPECT_TRUE(log.Contains("Malformed data inside IP information packet. Size was 20.000000"));
    ASSERT_EQ(3u, hosts.size());
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), hosts[0].IP);
    EXPECT_TRUE(hosts[1].IP.empty());
    EXPECT_EQ((std::vector<std::string>{std::string(15, '7'), std::string(15, '7')}), hosts[2].IP);
}
