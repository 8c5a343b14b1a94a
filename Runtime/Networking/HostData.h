#pragma once
#include <string>
#include <vector>

namespace orvex::raknet
{
struct DatabaseTable;
}

// A game server as the master server lists it.
struct HostData
{
    int useNat = 0;
    std::string gameType;
    std::string gameName;
    int connectedPlayers = 0;
    int playerLimit = 0;
    std::vector<std::string> IP;
    int port = 0;
    bool passwordProtected = false;
    std::string comment;
    std::string guid;
};

// Each address slot of the "IP address" column is 16 bytes of zero-filled
// dotted text.
constexpr size_t kHostAddressSlot = 16;

// Fills hosts (emptied first) from the rows of a host-list answer for
// gameType. A row without a game name, address data, a port or the GUID
// column is logged as malformed and skipped; an address column whose size is
// not a multiple of the slot keeps the row without addresses. Each address
// is read within its own slot (at most 15 characters), so a text that is not
// terminated cannot run into the next slot or past the column.
void ReadHostList(const orvex::raknet::DatabaseTable& table, const std::string& gameType,
                  std::vector<HostData>& hosts);
