#pragma once
#include <cstdint>
#include <string>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtConvert.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Components.h"

// The matchmaking client: requests posted as forms to the service's JSON
// endpoints, replies read by the JSON reader into typed responses handed
// to the caller's callback from a coroutine. Replies are outside data: the
// reader bounds their size and depth, and a reply that is not an object
// reaches the callback as null.
namespace OrvexEngine::Networking
{
namespace Types
{
// The identifier enumerations: values of their underlying integers.
typedef uint64_t AppID;
typedef uint64_t SourceID;
typedef uint64_t NetworkID;
typedef uint16_t NodeID;
constexpr uint64_t kInvalidID = UINT64_MAX;  // AppID, SourceID, NetworkID "Invalid"
constexpr uint16_t kInvalidNode = 0;         // NodeID "Invalid"

// Plain text: "Invalid" for that member, else decimal digits.
std::string IDText(uint64_t id);
std::string NodeText(uint16_t id);
// Upper-case hexadecimal digits, 16 and 4 of them.
std::string IDHex(uint64_t id);
std::string NodeHex(uint16_t id);

struct NetworkAccessToken : mrt::Object
{
    mrt::Array* array;  // byte[64]
    static const mrt::ClassDef kClassDef;
    static NetworkAccessToken* New();  // all zero
    // Base64 of the 64 bytes: 88 characters ending "==".
    static mrt::String* GetByteString(NetworkAccessToken* self);
};
}

struct Utility
{
    struct Statics
    {
        int32_t s_randomSourceComponent;
        uint64_t s_programAppID;
        mrt::DictionaryObject* s_dictTokens;  // NetworkID (boxed UInt64) to token
    };
    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();

    // The stable string hash of the device identifier followed by the
    // decimal s_randomSourceComponent, sign-extended.
    static Types::SourceID GetSourceID();
    static void SetAppID(Types::AppID newAppID);
    static Types::AppID GetAppID();
    // The stored token, else a new all-zero one (not stored).
    static Types::NetworkAccessToken* GetAccessTokenForNetwork(Types::NetworkID netId);
};

namespace Match
{
struct Request : mrt::Object
{
    uint64_t sourceId;
    uint64_t appId;
    int32_t domain;
    static const mrt::ClassDef kClassDef;
    static mrt::String* ToString(Request* self);
};

struct CreateMatchRequest : Request
{
    mrt::String* name;
    uint32_t size;
    bool advertise;
    mrt::String* password;
    mrt::DictionaryObject* matchAttributes;  // string to Int64, made empty
    static const mrt::ClassDef kClassDef;
    static CreateMatchRequest* New();
    static mrt::String* ToString(CreateMatchRequest* self);
};

struct JoinMatchRequest : Request
{
    uint64_t networkId;
    mrt::String* password;
    static const mrt::ClassDef kClassDef;
    static JoinMatchRequest* New();
    static mrt::String* ToString(JoinMatchRequest* self);
};

struct DestroyMatchRequest : Request
{
    uint64_t networkId;
    static const mrt::ClassDef kClassDef;
    static DestroyMatchRequest* New();
    static mrt::String* ToString(DestroyMatchRequest* self);
};

struct DropConnectionRequest : Request
{
    uint64_t networkId;
    uint16_t nodeId;
    static const mrt::ClassDef kClassDef;
    static DropConnectionRequest* New();
    static mrt::String* ToString(DropConnectionRequest* self);
};

struct ListMatchRequest : Request
{
    int32_t pageSize;
    int32_t pageNum;
    mrt::String* nameFilter;
    mrt::DictionaryObject* matchAttributeFilterLessThan;
    mrt::DictionaryObject* matchAttributeFilterGreaterThan;
    static const mrt::ClassDef kClassDef;
    static ListMatchRequest* New();
    static mrt::String* ToString(ListMatchRequest* self);
};

// The parse operations: each reads the entry name of the JSON object (a
// missing entry raises FormatException "<name> not found in JSON
// dictionary") with the base library's conversions.
struct ResponseBase : mrt::Object
{
    static const mrt::ClassDef kClassDef;
    static mrt::String* ParseJSONString(mrt::String* name, mrt::Object* obj, mrt::DictionaryObject* dictJsonObj);
    static int32_t ParseJSONInt32(mrt::String* name, mrt::Object* obj, mrt::DictionaryObject* dictJsonObj);
    static uint16_t ParseJSONUInt16(mrt::String* name, mrt::Object* obj, mrt::DictionaryObject* dictJsonObj);
    static uint64_t ParseJSONUInt64(mrt::String* name, mrt::Object* obj, mrt::DictionaryObject* dictJsonObj);
    static bool ParseJSONBool(mrt::String* name, mrt::Object* obj, mrt::DictionaryObject* dictJsonObj);
    // List<T> of T::New() parsed from each element (an element that is not
    // an object raises InvalidCastException); a missing entry or one that
    // is not an array raises the FormatException above.
    template<class T>
    static mrt::ListObject* ParseJSONList(mrt::String* name, mrt::Object* obj, mrt::DictionaryObject* dictJsonObj);
};

struct Response : ResponseBase
{
    bool success;
    mrt::String* extendedInfo;
    static const mrt::ClassDef kClassDef;
    // Not an object: nothing changes. success false raises FormatException
    // "FAILURE Returned from server: " + extendedInfo.
    static void Parse(Response* self, mrt::Object* obj);
    static mrt::String* ToString(Response* self);
};

struct BasicResponse : Response
{
    static const mrt::ClassDef kClassDef;
    static BasicResponse* New();
    static void Parse(BasicResponse* self, mrt::Object* obj) { Response::Parse(self, obj); }
};

// The reply to create and join (JoinMatchResponse has the same layout).
struct CreateMatchResponse : Response
{
    mrt::String* address;
    int32_t port;
    uint64_t networkId;
    mrt::String* accessTokenString;
    uint16_t nodeId;
    bool usingRelay;
    static const mrt::ClassDef kClassDef;
    static CreateMatchResponse* New();
    static void Parse(CreateMatchResponse* self, mrt::Object* obj);
    static mrt::String* ToString(CreateMatchResponse* self);
};

struct JoinMatchResponse : CreateMatchResponse
{
    static const mrt::ClassDef kClassDef;
    static JoinMatchResponse* New();
};

struct MatchDirectConnectInfo : ResponseBase
{
    uint16_t nodeId;
    mrt::String* publicAddress;
    mrt::String* privateAddress;
    static const mrt::ClassDef kClassDef;
    static MatchDirectConnectInfo* New();
    static void Parse(MatchDirectConnectInfo* self, mrt::Object* obj);
    static mrt::String* ToString(MatchDirectConnectInfo* self);
};

struct MatchDesc : ResponseBase
{
    uint64_t networkId;
    mrt::String* name;
    int32_t averageEloScore;
    int32_t maxSize;
    int32_t currentSize;
    bool isPrivate;
    mrt::DictionaryObject* matchAttributes;
    uint16_t hostNodeId;
    mrt::ListObject* directConnectInfos;
    static const mrt::ClassDef kClassDef;
    static MatchDesc* New();
    static void Parse(MatchDesc* self, mrt::Object* obj);
    static mrt::String* ToString(MatchDesc* self);
};

struct ListMatchResponse : Response
{
    mrt::ListObject* matches;  // List<MatchDesc>
    static const mrt::ClassDef kClassDef;
    static ListMatchResponse* New();
    static void Parse(ListMatchResponse* self, mrt::Object* obj);
    static mrt::String* ToString(ListMatchResponse* self);
};

// The callback: a delegate taking the response (or null).
struct ResponseDelegate : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
};

// The class is defined with the engine image (it derives from its
// MonoBehaviour).
struct NetworkMatch : MonoBehaviour
{
    mrt::UriObject* m_BaseUri;
    static const mrt::ClassDef kClassDef;
    static constexpr const char* kMultiplayerNetworkingIdKey = "CloudNetworkingId";

    // The component's constructor: the default base address, then the
    // application ID from the player preference (logged when it is not a
    // 64-bit decimal number).
    static void Construct(NetworkMatch* self);
    static mrt::UriObject* get_baseUri(NetworkMatch* self) { return self->m_BaseUri; }
    static void set_baseUri(NetworkMatch* self, mrt::UriObject* value) { self->m_BaseUri = value; }
    static void SetProgramAppID(NetworkMatch* self, Types::AppID programAppID);

    static Coroutine* CreateMatch(NetworkMatch* self, mrt::String* matchName, uint32_t matchSize, bool matchAdvertise,
                                  mrt::String* matchPassword, ResponseDelegate* callback);
    static Coroutine* CreateMatch(NetworkMatch* self, CreateMatchRequest* req, ResponseDelegate* callback);
    static Coroutine* JoinMatch(NetworkMatch* self, Types::NetworkID netId, mrt::String* matchPassword,
                                ResponseDelegate* callback);
    static Coroutine* JoinMatch(NetworkMatch* self, JoinMatchRequest* req, ResponseDelegate* callback);
    static Coroutine* DestroyMatch(NetworkMatch* self, Types::NetworkID netId, ResponseDelegate* callback);
    static Coroutine* DestroyMatch(NetworkMatch* self, DestroyMatchRequest* req, ResponseDelegate* callback);
    static Coroutine* DropConnection(NetworkMatch* self, Types::NetworkID netId, Types::NodeID dropNodeId,
                                     ResponseDelegate* callback);
    static Coroutine* DropConnection(NetworkMatch* self, DropConnectionRequest* req, ResponseDelegate* callback);
    static Coroutine* ListMatches(NetworkMatch* self, int32_t startPageNumber, int32_t resultPageSize,
                                  mrt::String* matchNameFilter, ResponseDelegate* callback);
    static Coroutine* ListMatches(NetworkMatch* self, ListMatchRequest* req, ResponseDelegate* callback);
};

}

// The service's addresses (settings; the defaults are the production service).
struct MatchmakingSettings
{
    static std::string& DefaultBaseAddress();
    static std::string& SignUpAddress();
};

// The coroutine of each response type (ProcessMatchResponse<T>), for the
// engine image's list.
namespace Match
{
extern const mrt::ClassDef kProcessCreateMatchResponseClass;
extern const mrt::ClassDef kProcessJoinMatchResponseClass;
extern const mrt::ClassDef kProcessBasicResponseClass;
extern const mrt::ClassDef kProcessListMatchResponseClass;
}
}

namespace OrvexEngine
{
// What a script's "OnSerializeNetworkView" packs or unpacks its state
// through: m_Ptr is the engine's state packer for the length of that call
// and null outside it (a stream a script keeps reaches nothing).
struct BitStream : mrt::Object
{
    void* m_Ptr;
    static const mrt::ClassDef kClassDef;
};
}
