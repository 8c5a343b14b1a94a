#include "Scripting/OrvexEngine/Networking/Networking.h"

#include <inttypes.h>
#include <cstdio>
#include <string>

#include "Platform/Json/JsonReader.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtStringBuilder.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/WWW.h"

namespace mrt
{
extern const ClassDef kFormatExceptionClass;
}

namespace OrvexEngine::Networking
{
namespace
{
std::string Text(mrt::String* s)
{
    return s != nullptr ? mrt::StringToUtf8(s) : std::string();
}
mrt::String* Str(const std::string& text)
{
    return mrt::StringNewLength(text.data(), text.size());
}
const char* Bool(bool b)
{
    return b ? "True" : "False";
}
std::string FullName(mrt::Object* self)
{
    return mrt::TypeGetFullName(*mrt::ClassGetType(self->klass));
}
int32_t CountOf(mrt::DictionaryObject* table)
{
    return table != nullptr ? mrt::DictionaryCount(table) : 0;
}
int32_t CountOf(mrt::ListObject* list)
{
    return list != nullptr ? mrt::ListCount(list) : 0;
}
[[noreturn]] void RaiseNullReference()
{
    mrt::RaiseByName("System", "NullReferenceException", "Object reference not set to an instance of an object");
}
template<class T>
T* Checked(T* object)
{
    if (object == nullptr)
        RaiseNullReference();
    return object;
}
bool IsJsonObject(mrt::Object* obj)
{
    return obj != nullptr && obj->klass == &mrt::kDictionaryClass;
}
mrt::Object* Entry(mrt::String* name, mrt::DictionaryObject* dictJsonObj)
{
    mrt::Object* value = nullptr;
    if (!mrt::DictionaryTryGetValue(dictJsonObj, name, &value))
        mrt::RaiseByName("System", "FormatException", (Text(name) + " not found in JSON dictionary").c_str());
    return value;
}
mrt::String* Key(const char* name)
{
    return mrt::StringNew(name);
}
// What a response's parse reads beyond Response: the JSON object, or the
// error for anything else.
mrt::DictionaryObject* ObjectToParse(mrt::Object* obj)
{
    if (obj == nullptr)
        RaiseNullReference();
    if (!IsJsonObject(obj))
        mrt::RaiseByName(
            "System", "FormatException",
            ("While parsing JSON response, found obj is not of type IDictionary<string,object>:" +
             Text(ObjectToString(obj)))
                .c_str());
    return static_cast<mrt::DictionaryObject*>(obj);
}
}

std::string& MatchmakingSettings::DefaultBaseAddress()
{
    static std::string address = "https://mm.orvex3d.com";
    return address;
}
std::string& MatchmakingSettings::SignUpAddress()
{
    static std::string address = "https://multiplayer.orvex3d.com";
    return address;
}

// ---- identifiers and the token ----
namespace Types
{
std::string IDText(uint64_t id)
{
    return id == kInvalidID ? "Invalid" : std::to_string(id);
}
std::string NodeText(uint16_t id)
{
    return id == kInvalidNode ? "Invalid" : std::to_string(id);
}
std::string IDHex(uint64_t id)
{
    char text[17];
    snprintf(text, sizeof(text), "%016" PRIX64, id);
    return text;
}
std::string NodeHex(uint16_t id)
{
    char text[5];
    snprintf(text, sizeof(text), "%04X", unsigned(id));
    return text;
}

NetworkAccessToken* NetworkAccessToken::New()
{
    auto* token = static_cast<NetworkAccessToken*>(mrt::ObjectNew(&kClassDef));
    token->array = mrt::ArrayNew(&mrt::kByteClass, 64);
    return token;
}
mrt::String* NetworkAccessToken::GetByteString(NetworkAccessToken* self)
{
    return mrt::ConvertToBase64String(Checked(self)->array);
}
}

// ---- Utility ----
Utility::Statics& Utility::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}
Types::SourceID Utility::GetSourceID()
{
    std::string text = Text(SystemInfo::get_deviceUniqueIdentifier()) +
                       std::to_string(GetStatics().s_randomSourceComponent);
    return Types::SourceID(int64_t(mrt::StringGetHashCode(Str(text))));
}
void Utility::SetAppID(Types::AppID newAppID)
{
    GetStatics().s_programAppID = newAppID;
}
Types::AppID Utility::GetAppID()
{
    return GetStatics().s_programAppID;
}
Types::NetworkAccessToken* Utility::GetAccessTokenForNetwork(Types::NetworkID netId)
{
    mrt::Object* token = nullptr;
    if (mrt::DictionaryTryGetValue(GetStatics().s_dictTokens, mrt::Box(&mrt::kUInt64Class, &netId), &token))
        return static_cast<Types::NetworkAccessToken*>(token);
    return Types::NetworkAccessToken::New();
}

namespace Match
{
// ---- requests ----
mrt::String* Request::ToString(Request* self)
{
    Checked(self);
    return Str("[" + FullName(self) + "]-SourceID:0x" + Types::IDHex(self->sourceId) + ",AppID:0x" +
               Types::IDHex(self->appId) + ",domain:" + std::to_string(self->domain));
}
namespace
{
// "NO" only for the empty string; a null password counts as one.
const char* HasPassword(mrt::String* password)
{
    return password != nullptr && password->length == 0 ? "NO" : "YES";
}
template<class T>
T* NewRequest()
{
    return static_cast<T*>(mrt::ObjectNew(&T::kClassDef));
}
std::string Base(Request* self)
{
    return "[" + Text(Request::ToString(self)) + "]-";
}
}
CreateMatchRequest* CreateMatchRequest::New()
{
    auto* request = NewRequest<CreateMatchRequest>();
    request->matchAttributes = mrt::DictionaryNew();
    return request;
}
mrt::String* CreateMatchRequest::ToString(CreateMatchRequest* self)
{
    return Str(Base(self) + "name:" + Text(self->name) + ",size:" + std::to_string(self->size) +
               ",advertise:" + Bool(self->advertise) + ",HasPassword:" + HasPassword(self->password) +
               ",matchAttributes.Count:" + std::to_string(CountOf(self->matchAttributes)));
}
JoinMatchRequest* JoinMatchRequest::New()
{
    return NewRequest<JoinMatchRequest>();
}
mrt::String* JoinMatchRequest::ToString(JoinMatchRequest* self)
{
    return Str(Base(self) + "networkId:0x" + Types::IDHex(self->networkId) + ",HasPassword:" +
               HasPassword(self->password));
}
DestroyMatchRequest* DestroyMatchRequest::New()
{
    return NewRequest<DestroyMatchRequest>();
}
mrt::String* DestroyMatchRequest::ToString(DestroyMatchRequest* self)
{
    return Str(Base(self) + "networkId:0x" + Types::IDHex(self->networkId));
}
DropConnectionRequest* DropConnectionRequest::New()
{
    return NewRequest<DropConnectionRequest>();
}
mrt::String* DropConnectionRequest::ToString(DropConnectionRequest* self)
{
    return Str(Base(self) + "networkId:0x" + Types::IDHex(self->networkId) + ",nodeId:0x" +
               Types::NodeHex(self->nodeId));
}
ListMatchRequest* ListMatchRequest::New()
{
    auto* request = NewRequest<ListMatchRequest>();
    request->matchAttributeFilterLessThan = mrt::DictionaryNew();
    request->matchAttributeFilterGreaterThan = mrt::DictionaryNew();
    return request;
}
mrt::String* ListMatchRequest::ToString(ListMatchRequest* self)
{
    return Str(Base(self) + "pageSize:" + std::to_string(self->pageSize) + ",pageNum:" +
               std::to_string(self->pageNum) + ",nameFilter:" + Text(self->nameFilter) +
               ",matchAttributeFilterLessThan.Count:" + std::to_string(CountOf(self->matchAttributeFilterLessThan)) +
               ", matchAttributeFilterGreaterThan.Count:" +
               std::to_string(CountOf(self->matchAttributeFilterGreaterThan)));
}

// ---- parsing ----
mrt::String* ResponseBase::ParseJSONString(mrt::String* name, mrt::Object*, mrt::DictionaryObject* dictJsonObj)
{
    mrt::Object* value = Entry(name, dictJsonObj);
    return value != nullptr && value->klass == &mrt::kStringClass ? static_cast<mrt::String*>(value) : nullptr;
}
int32_t ResponseBase::ParseJSONInt32(mrt::String* name, mrt::Object*, mrt::DictionaryObject* dictJsonObj)
{
    return mrt::ConvertToInt32(Entry(name, dictJsonObj));
}
uint16_t ResponseBase::ParseJSONUInt16(mrt::String* name, mrt::Object*, mrt::DictionaryObject* dictJsonObj)
{
    return mrt::ConvertToUInt16(Entry(name, dictJsonObj));
}
uint64_t ResponseBase::ParseJSONUInt64(mrt::String* name, mrt::Object*, mrt::DictionaryObject* dictJsonObj)
{
    return mrt::ConvertToUInt64(Entry(name, dictJsonObj));
}
bool ResponseBase::ParseJSONBool(mrt::String* name, mrt::Object*, mrt::DictionaryObject* dictJsonObj)
{
    return mrt::ConvertToBoolean(Entry(name, dictJsonObj));
}
template<class T>
mrt::ListObject* ResponseBase::ParseJSONList(mrt::String* name, mrt::Object*, mrt::DictionaryObject* dictJsonObj)
{
    mrt::Object* value = nullptr;
    if (!mrt::DictionaryTryGetValue(dictJsonObj, name, &value) || value == nullptr ||
        value->klass->genericDefinition != &mrt::kListClass)
        mrt::RaiseByName("System", "FormatException", (Text(name) + " not found in JSON dictionary").c_str());
    auto* elements = static_cast<mrt::ListObject*>(value);
    mrt::ListObject* list = mrt::ListNew(&T::kClassDef);
    for (int32_t i = 0; i < mrt::ListCount(elements); ++i)
    {
        mrt::Object* element = mrt::ListGet(elements, i);
        if (element != nullptr && !IsJsonObject(element))
            mrt::RaiseByName("System", "InvalidCastException",
                             ("Cannot cast from source type '" + FullName(element) +
                              "' to destination type 'System.Collections.Generic.IDictionary`2'.")
                                 .c_str());
        T* item = T::New();
        T::Parse(item, element);
        mrt::ListAdd(list, item);
    }
    return list;
}

void Response::Parse(Response* self, mrt::Object* obj)
{
    if (!IsJsonObject(obj))
        return;
    auto* dict = static_cast<mrt::DictionaryObject*>(obj);
    self->success = ParseJSONBool(Key("success"), obj, dict);
    self->extendedInfo = ParseJSONString(Key("extendedInfo"), obj, dict);
    if (!self->success)
        mrt::RaiseByName("System", "FormatException",
                         ("FAILURE Returned from server: " + Text(self->extendedInfo)).c_str());
}
mrt::String* Response::ToString(Response* self)
{
    Checked(self);
    return Str("[" + FullName(self) + "]-success:" + Bool(self->success) + "-extendedInfo:" +
               Text(self->extendedInfo));
}
BasicResponse* BasicResponse::New()
{
    return static_cast<BasicResponse*>(mrt::ObjectNew(&kClassDef));
}

CreateMatchResponse* CreateMatchResponse::New()
{
    return static_cast<CreateMatchResponse*>(mrt::ObjectNew(&kClassDef));
}
JoinMatchResponse* JoinMatchResponse::New()
{
    return static_cast<JoinMatchResponse*>(mrt::ObjectNew(&kClassDef));
}
void CreateMatchResponse::Parse(CreateMatchResponse* self, mrt::Object* obj)
{
    Response::Parse(self, obj);
    mrt::DictionaryObject* dict = ObjectToParse(obj);
    self->address = ParseJSONString(Key("address"), obj, dict);
    self->port = ParseJSONInt32(Key("port"), obj, dict);
    self->networkId = ParseJSONUInt64(Key("networkId"), obj, dict);
    self->accessTokenString = ParseJSONString(Key("accessTokenString"), obj, dict);
    self->nodeId = ParseJSONUInt16(Key("nodeId"), obj, dict);
    self->usingRelay = ParseJSONBool(Key("usingRelay"), obj, dict);
}
mrt::String* CreateMatchResponse::ToString(CreateMatchResponse* self)
{
    return Str("[" + Text(Response::ToString(self)) + "]-address:" + Text(self->address) +
               ",port:" + std::to_string(self->port) + ",networkId:0x" + Types::IDHex(self->networkId) +
               ",nodeId:0x" + Types::NodeHex(self->nodeId) + ",usingRelay:" + Bool(self->usingRelay));
}

MatchDirectConnectInfo* MatchDirectConnectInfo::New()
{
    return static_cast<MatchDirectConnectInfo*>(mrt::ObjectNew(&kClassDef));
}
void MatchDirectConnectInfo::Parse(MatchDirectConnectInfo* self, mrt::Object* obj)
{
    mrt::DictionaryObject* dict = ObjectToParse(obj);
    self->nodeId = ParseJSONUInt16(Key("nodeId"), obj, dict);
    self->publicAddress = ParseJSONString(Key("publicAddress"), obj, dict);
    self->privateAddress = ParseJSONString(Key("privateAddress"), obj, dict);
}
mrt::String* MatchDirectConnectInfo::ToString(MatchDirectConnectInfo* self)
{
    Checked(self);
    return Str("[" + FullName(self) + "]-nodeId:" + Types::NodeText(self->nodeId) + ",publicAddress:" +
               Text(self->publicAddress) + ",privateAddress:" + Text(self->privateAddress));
}

MatchDesc* MatchDesc::New()
{
    return static_cast<MatchDesc*>(mrt::ObjectNew(&kClassDef));
}
void MatchDesc::Parse(MatchDesc* self, mrt::Object* obj)
{
    mrt::DictionaryObject* dict = ObjectToParse(obj);
    self->networkId = ParseJSONUInt64(Key("networkId"), obj, dict);
    self->name = ParseJSONString(Key("name"), obj, dict);
    self->maxSize = ParseJSONInt32(Key("maxSize"), obj, dict);
    self->currentSize = ParseJSONInt32(Key("currentSize"), obj, dict);
    self->isPrivate = ParseJSONBool(Key("isPrivate"), obj, dict);
    self->directConnectInfos = ParseJSONList<MatchDirectConnectInfo>(Key("directConnectInfos"), obj, dict);
}
mrt::String* MatchDesc::ToString(MatchDesc* self)
{
    Checked(self);
    return Str("[" + FullName(self) + "]-networkId:0x" + Types::IDHex(self->networkId) + ",name:" +
               Text(self->name) + ",averageEloScore:" + std::to_string(self->averageEloScore) +
               ",maxSize:" + std::to_string(self->maxSize) + ",currentSize:" + std::to_string(self->currentSize) +
               ",isPrivate:" + Bool(self->isPrivate) + ",matchAttributes.Count:" +
               std::to_string(CountOf(self->matchAttributes)) +
               ",directConnectInfos.Count:" + std::to_string(CountOf(self->directConnectInfos)));
}

ListMatchResponse* ListMatchResponse::New()
{
    return static_cast<ListMatchResponse*>(mrt::ObjectNew(&kClassDef));
}
void ListMatchResponse::Parse(ListMatchResponse* self, mrt::Object* obj)
{
    Response::Parse(self, obj);
    mrt::DictionaryObject* dict = ObjectToParse(obj);
    self->matches = ParseJSONList<MatchDesc>(Key("matches"), obj, dict);
}
mrt::String* ListMatchResponse::ToString(ListMatchResponse* self)
{
    return Str("[" + Text(Response::ToString(self)) + "]-matches.Count:" + std::to_string(CountOf(self->matches)));
}

// ---- the coroutine ----
namespace
{
// ProcessMatchResponse<T> as compiled code makes it: its locals are fields,
// its resume points the state $PC.
struct ProcessMatchResponseBase : mrt::Object
{
    WWW* client;
    mrt::Object* jsonInterface;
    mrt::Object* o;
    mrt::DictionaryObject* dictJsonObj;
    mrt::Object* exception;
    ResponseDelegate* callback;
    int32_t PC;
    mrt::Object* current;
};

template<class T>
bool ProcessMatchResponse_MoveNext(ProcessMatchResponseBase* self)
{
    int32_t state = self->PC;
    self->PC = -1;
    switch (state)
    {
        case 0:
            self->current = self->client;
            self->PC = 1;
            return true;
        case 1:
            break;
        default:
            return false;
    }
    self->jsonInterface = nullptr;
    mrt::String* error = WWW::get_error(self->client);
    mrt::String* body = WWW::get_text(self->client);
    if (error == nullptr || error->length == 0)
    {
        mrt::Object* value = nullptr;
        if (orvex::json::TryRead(body, &value) && IsJsonObject(value))
        {
            self->o = value;
            self->dictJsonObj = static_cast<mrt::DictionaryObject*>(value);
            T* response = T::New();
            self->jsonInterface = response;
            try
            {
                T::Parse(response, value);
            }
            catch (const mrt::ManagedException& thrown)
            {
                mrt::Object* exception = thrown.Get();
                if (!mrt::ClassIsSubclassOf(exception->klass, &mrt::kFormatExceptionClass))
                    throw;
                self->exception = exception;
                Debug::Log(Str(FullName(exception) + ": " + mrt::ExceptionGetMessage(exception)));
            }
        }
        if (self->jsonInterface != nullptr)
            Debug::Log(Str("JSON Response: " + Text(ObjectToString(self->jsonInterface))));
        else
            Debug::LogError(Str("Could not parse: " + Text(body)));
    }
    else
    {
        Debug::LogError(Str("Request error: " + Text(error)));
        Debug::LogError(Str("Raw response: " + Text(body)));
    }
    if (self->callback == nullptr)
        RaiseNullReference();
    void* arguments[] = {self->jsonInterface};
    mrt::DelegateInvoke(self->callback, arguments);
    return false;
}
mrt::Object* ProcessMatchResponse_get_Current(ProcessMatchResponseBase* self)
{
    return self->current;
}
void ProcessMatchResponse_Dispose(ProcessMatchResponseBase* self)
{
    self->PC = -1;
}

const mrt::FieldDef kProcessFields[] = {
    MRT_FIELD(ProcessMatchResponseBase, client),
    MRT_FIELD_FLAGS(ProcessMatchResponseBase, jsonInterface, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ProcessMatchResponseBase, o, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ProcessMatchResponseBase, dictJsonObj, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ProcessMatchResponseBase, exception, mrt::kFieldAttrPrivate),
    MRT_FIELD(ProcessMatchResponseBase, callback),
    MRT_FIELD_FLAGS(ProcessMatchResponseBase, PC, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ProcessMatchResponseBase, current, mrt::kFieldAttrPrivate),
};
template<class T>
const mrt::MethodDef kProcessMethods[] = {
    mrt::InstanceMethod<&ProcessMatchResponse_MoveNext<T>>("MoveNext", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&ProcessMatchResponse_get_Current>("get_Current",
                                                           mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&ProcessMatchResponse_Dispose>("Dispose", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
const mrt::ClassDef* const kProcessInterfaces[] = {&mrt::kIEnumeratorClass, &mrt::kIDisposableClass, nullptr};
}

#define ORVEX_PROCESS_CLASS(Var, Name, Response)                                                                 \
    const mrt::ClassDef Var = {.nameSpace = "",                                                                \
                               .name = Name,                                                                   \
                               .parent = &mrt::kObjectClass,                                                   \
                               .flags = mrt::kTypeAttrSealed,                                                  \
                               .elementType = mrt::kTypeClass,                                                 \
                               .instanceSize = sizeof(ProcessMatchResponseBase),                               \
                               .fields = kProcessFields,                                                       \
                               .fieldCount = MRT_COUNT(kProcessFields),                                        \
                               .methods = kProcessMethods<Response>,                                           \
                               .methodCount = MRT_COUNT(kProcessMethods<Response>),                            \
                               .interfaces = kProcessInterfaces,                                               \
                               .nestedIn = &NetworkMatch::kClassDef,                                           \
                               .image = &kImage}
ORVEX_PROCESS_CLASS(kProcessCreateMatchResponseClass, "<ProcessMatchResponse>c__Iterator0`1[CreateMatchResponse]",
                    CreateMatchResponse);
ORVEX_PROCESS_CLASS(kProcessJoinMatchResponseClass, "<ProcessMatchResponse>c__Iterator0`1[JoinMatchResponse]",
                    JoinMatchResponse);
ORVEX_PROCESS_CLASS(kProcessBasicResponseClass, "<ProcessMatchResponse>c__Iterator0`1[BasicResponse]",
                    BasicResponse);
ORVEX_PROCESS_CLASS(kProcessListMatchResponseClass, "<ProcessMatchResponse>c__Iterator0`1[ListMatchResponse]",
                    ListMatchResponse);
#undef ORVEX_PROCESS_CLASS

// ---- NetworkMatch ----
void NetworkMatch::Construct(NetworkMatch* self)
{
    self->m_BaseUri = mrt::UriNew(Str(MatchmakingSettings::DefaultBaseAddress()));
    std::string stored = Text(PlayerPrefs::GetString(mrt::StringNew(kMultiplayerNetworkingIdKey)));
    // UInt64.TryParse: blanks around, an optional plus sign, decimal digits.
    size_t first = stored.find_first_not_of(" \t\r\n");
    size_t last = stored.find_last_not_of(" \t\r\n");
    std::string digits = first == std::string::npos ? "" : stored.substr(first, last - first + 1);
    if (!digits.empty() && digits[0] == '+')
        digits.erase(0, 1);
    bool ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    uint64_t id = 0;
    for (size_t i = 0; ok && i < digits.size(); ++i)
    {
        uint64_t digit = uint64_t(digits[i] - '0');
        if (id > (UINT64_MAX - digit) / 10)
            ok = false;
        else
            id = id * 10 + digit;
    }
    if (ok)
        SetProgramAppID(self, id);
    else
        Debug::Log(Str("Failed to read the ID for the match maker, please set the Cloud Project ID string in the "
                       "Player Settings (" +
                       MatchmakingSettings::SignUpAddress() + ")"));
}

void NetworkMatch::SetProgramAppID(NetworkMatch*, Types::AppID programAppID)
{
    Utility::SetAppID(programAppID);
}

namespace
{
struct Operation
{
    const char* path;
    const char* label;
    const mrt::ClassDef* coroutine;
};
const Operation kCreate = {"/json/reply/CreateMatchRequest", "MatchMakingClient Create :",
                           &kProcessCreateMatchResponseClass};
const Operation kJoin = {"/json/reply/JoinMatchRequest", "MatchMakingClient Join :", &kProcessJoinMatchResponseClass};
const Operation kDestroy = {"/json/reply/DestroyMatchRequest", "MatchMakingClient Destroy :",
                            &kProcessBasicResponseClass};
const Operation kDrop = {"/json/reply/DropConnectionRequest", "MatchMakingClient DropConnection :",
                         &kProcessBasicResponseClass};
const Operation kList = {"/json/reply/ListMatchRequest", "MatchMakingClient ListMatches :",
                         &kProcessListMatchResponseClass};

void Field(WWWForm* form, const char* name, const std::string& value)
{
    WWWForm::AddField(form, mrt::StringNew(name), Str(value));
}
void Field(WWWForm* form, const char* name, mrt::String* value)
{
    WWWForm::AddField(form, mrt::StringNew(name), value);
}

// Steps 1-3 of every send: the address logged, the form with the common
// four fields (the token text given by the caller, which may read the
// request and so raise for a null one).
template<class TokenText>
WWWForm* Begin(NetworkMatch* self, const Operation& operation, mrt::UriObject** uri, TokenText&& tokenText)
{
    *uri = mrt::UriNew(Checked(self)->m_BaseUri, mrt::StringNew(operation.path));
    Debug::Log(Str(operation.label + Text(mrt::UriGetAbsoluteUri(*uri))));
    WWWForm* form = WWWForm::New();
    Field(form, "sourceId", Types::IDText(Utility::GetSourceID()));
    Field(form, "appId", Types::IDText(Utility::GetAppID()));
    Field(form, "accessTokenString", tokenText());
    Field(form, "domain", "0");
    return form;
}

Coroutine* Send(NetworkMatch* self, const Operation& operation, mrt::UriObject* uri, WWWForm* form,
                ResponseDelegate* callback)
{
    mrt::DictionaryObject* headers = WWWForm::get_headers(form);
    mrt::DictionarySet(headers, mrt::StringNew("Accept"), mrt::StringNew("application/json"));
    WWW* client = static_cast<WWW*>(mrt::ObjectNew(&WWW::kClassDef));
    WWW::InitWWW(client, mrt::UriGetAbsoluteUri(uri), WWWForm::get_data(form), WWW::FlattenedHeadersFrom(headers));
    auto* routine = static_cast<ProcessMatchResponseBase*>(mrt::ObjectNew(operation.coroutine));
    routine->client = client;
    routine->callback = callback;
    return MonoBehaviour::StartCoroutine(self, routine);
}

std::string TokenTextFor(uint64_t networkId)
{
    return Text(Types::NetworkAccessToken::GetByteString(Utility::GetAccessTokenForNetwork(networkId)));
}
}

Coroutine* NetworkMatch::CreateMatch(NetworkMatch* self, mrt::String* matchName, uint32_t matchSize,
                                     bool matchAdvertise, mrt::String* matchPassword, ResponseDelegate* callback)
{
    CreateMatchRequest* req = CreateMatchRequest::New();
    req->name = matchName;
    req->size = matchSize;
    req->advertise = matchAdvertise;
    req->password = matchPassword;
    return CreateMatch(self, req, callback);
}
Coroutine* NetworkMatch::CreateMatch(NetworkMatch* self, CreateMatchRequest* req, ResponseDelegate* callback)
{
    mrt::UriObject* uri;
    WWWForm* form = Begin(self, kCreate, &uri, [] { return std::string("0"); });
    Checked(req);
    Field(form, "name", req->name);
    Field(form, "size", std::to_string(req->size));
    Field(form, "advertise", Bool(req->advertise));
    Field(form, "password", req->password);
    return Send(self, kCreate, uri, form, callback);
}
Coroutine* NetworkMatch::JoinMatch(NetworkMatch* self, Types::NetworkID netId, mrt::String* matchPassword,
                                   ResponseDelegate* callback)
{
    JoinMatchRequest* req = JoinMatchRequest::New();
    req->networkId = netId;
    req->password = matchPassword;
    return JoinMatch(self, req, callback);
}
Coroutine* NetworkMatch::JoinMatch(NetworkMatch* self, JoinMatchRequest* req, ResponseDelegate* callback)
{
    mrt::UriObject* uri;
    WWWForm* form = Begin(self, kJoin, &uri, [] { return std::string("0"); });
    Checked(req);
    Field(form, "networkId", Types::IDText(req->networkId));
    Field(form, "password", req->password);
    return Send(self, kJoin, uri, form, callback);
}
Coroutine* NetworkMatch::DestroyMatch(NetworkMatch* self, Types::NetworkID netId, ResponseDelegate* callback)
{
    DestroyMatchRequest* req = DestroyMatchRequest::New();
    req->networkId = netId;
    return DestroyMatch(self, req, callback);
}
Coroutine* NetworkMatch::DestroyMatch(NetworkMatch* self, DestroyMatchRequest* req, ResponseDelegate* callback)
{
    mrt::UriObject* uri;
    WWWForm* form = Begin(self, kDestroy, &uri, [&] { return TokenTextFor(Checked(req)->networkId); });
    Field(form, "networkId", Types::IDText(req->networkId));
    return Send(self, kDestroy, uri, form, callback);
}
Coroutine* NetworkMatch::DropConnection(NetworkMatch* self, Types::NetworkID netId, Types::NodeID dropNodeId,
                                        ResponseDelegate* callback)
{
    DropConnectionRequest* req = DropConnectionRequest::New();
    req->networkId = netId;
    req->nodeId = dropNodeId;
    return DropConnection(self, req, callback);
}
Coroutine* NetworkMatch::DropConnection(NetworkMatch* self, DropConnectionRequest* req, ResponseDelegate* callback)
{
    mrt::UriObject* uri;
    WWWForm* form = Begin(self, kDrop, &uri, [&] { return TokenTextFor(Checked(req)->networkId); });
    Field(form, "networkId", Types::IDText(req->networkId));
    Field(form, "nodeId", Types::NodeText(req->nodeId));
    return Send(self, kDrop, uri, form, callback);
}
Coroutine* NetworkMatch::ListMatches(NetworkMatch* self, int32_t startPageNumber, int32_t resultPageSize,
                                     mrt::String* matchNameFilter, ResponseDelegate* callback)
{
    ListMatchRequest* req = ListMatchRequest::New();
    req->pageNum = startPageNumber;
    req->pageSize = resultPageSize;
    req->nameFilter = matchNameFilter;
    return ListMatches(self, req, callback);
}
Coroutine* NetworkMatch::ListMatches(NetworkMatch* self, ListMatchRequest* req, ResponseDelegate* callback)
{
    mrt::UriObject* uri;
    WWWForm* form = Begin(self, kList, &uri, [] { return std::string("0"); });
    Checked(req);
    Field(form, "pageSize", std::to_string(req->pageSize));
    Field(form, "pageNum", std::to_string(req->pageNum));
    Field(form, "nameFilter", req->nameFilter);
    return Send(self, kList, uri, form, callback);
}
}
}
