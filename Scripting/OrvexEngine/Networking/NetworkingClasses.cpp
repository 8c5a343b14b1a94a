// The class definitions of the matchmaking client in "OrvexEngine.dll".
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/Networking/Networking.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine::Networking
{
namespace
{
// A field of a runtime collection or address type, which has no C++
// class definition of its own to name.
#define ORVEX_NET_FIELD(Struct, member, klass)                                                                   \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(Struct, member)),           \
                    ::mrt::kFieldAttrPublic, nullptr}

#define ORVEX_NET_CLASS(Type, Ns, Name, Parent, Fields, Methods, Flags)                                          \
    const mrt::ClassDef Type::kClassDef = {.nameSpace = Ns,                                                      \
                                           .name = Name,                                                         \
                                           .parent = Parent,                                                     \
                                           .flags = Flags,                                                       \
                                           .elementType = mrt::kTypeClass,                                       \
                                           .instanceSize = sizeof(Type),                                         \
                                           .fields = Fields,                                                     \
                                           .fieldCount = MRT_COUNT(Fields),                                      \
                                           .methods = Methods,                                                   \
                                           .methodCount = MRT_COUNT(Methods),                                    \
                                           .image = &kImage}

constexpr uint32_t kPublic = mrt::kTypeAttrPublic;
constexpr uint16_t kVirtual = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;
constexpr const char* kMatchNs = "OrvexEngine.Networking.Match";
constexpr const char* kTypesNs = "OrvexEngine.Networking.Types";

void Token_ctor(Types::NetworkAccessToken* self)
{
    self->array = mrt::ArrayNew(&mrt::kByteClass, 64);
}
const mrt::FieldDef kTokenFields[] = {MRT_FIELD(Types::NetworkAccessToken, array)};
const mrt::MethodDef kTokenMethods[] = {
    mrt::InstanceMethod<&Token_ctor>(".ctor"),
    mrt::InstanceMethod<&Types::NetworkAccessToken::GetByteString>("GetByteString"),
};

void Utility_cctor()
{
    Utility::Statics& statics = Utility::GetStatics();
    statics.s_programAppID = Types::kInvalidID;
    statics.s_dictTokens = mrt::DictionaryNew();
}
const mrt::FieldDef kUtilityFields[] = {
    MRT_STATIC_FIELD(Utility::Statics, s_randomSourceComponent),
    MRT_STATIC_FIELD(Utility::Statics, s_programAppID),
    mrt::FieldDef{"s_dictTokens", mrt::TypeRef{&mrt::kDictionaryClass, 0},
                  static_cast<int32_t>(offsetof(Utility::Statics, s_dictTokens)),
                  static_cast<uint16_t>(mrt::kFieldAttrPrivate | mrt::kFieldAttrStatic), nullptr},
};
const mrt::MethodDef kUtilityMethods[] = {
    mrt::StaticMethod<&Utility::GetSourceID>("GetSourceID"),
    mrt::StaticMethod<&Utility::SetAppID>("SetAppID"),
    mrt::StaticMethod<&Utility::GetAppID>("GetAppID"),
    mrt::StaticMethod<&Utility::GetAccessTokenForNetwork>("GetAccessTokenForNetwork"),
};
}

namespace Types
{
ORVEX_NET_CLASS(NetworkAccessToken, kTypesNs, "NetworkAccessToken", &mrt::kObjectClass, kTokenFields, kTokenMethods,
                kPublic);
}

const mrt::ClassDef Utility::kClassDef = {.nameSpace = "OrvexEngine.Networking",
                                          .name = "Utility",
                                          .parent = &mrt::kObjectClass,
                                          .flags = kPublic | mrt::kTypeAttrAbstract | mrt::kTypeAttrSealed,
                                          .elementType = mrt::kTypeClass,
                                          .instanceSize = sizeof(mrt::Object),
                                          .fields = kUtilityFields,
                                          .fieldCount = MRT_COUNT(kUtilityFields),
                                          .methods = kUtilityMethods,
                                          .methodCount = MRT_COUNT(kUtilityMethods),
                                          .staticsSize = sizeof(Utility::Statics),
                                          .classConstructor = &Utility_cctor,
                                          .image = &kImage};

namespace Match
{
namespace
{
const mrt::FieldDef kRequestFields[] = {MRT_FIELD(Request, sourceId), MRT_FIELD(Request, appId),
                                        MRT_FIELD(Request, domain)};
const mrt::MethodDef kRequestMethods[] = {mrt::InstanceMethod<&Request::ToString>("ToString", kVirtual)};

const mrt::FieldDef kCreateRequestFields[] = {
    MRT_FIELD(CreateMatchRequest, name), MRT_FIELD(CreateMatchRequest, size),
    MRT_FIELD(CreateMatchRequest, advertise), MRT_FIELD(CreateMatchRequest, password),
    ORVEX_NET_FIELD(CreateMatchRequest, matchAttributes, &mrt::kDictionaryClass)};
const mrt::MethodDef kCreateRequestMethods[] = {
    mrt::InstanceMethod<&CreateMatchRequest::ToString>("ToString", kVirtual)};

const mrt::FieldDef kJoinRequestFields[] = {MRT_FIELD(JoinMatchRequest, networkId),
                                            MRT_FIELD(JoinMatchRequest, password)};
const mrt::MethodDef kJoinRequestMethods[] = {mrt::InstanceMethod<&JoinMatchRequest::ToString>("ToString", kVirtual)};

const mrt::FieldDef kDestroyRequestFields[] = {MRT_FIELD(DestroyMatchRequest, networkId)};
const mrt::MethodDef kDestroyRequestMethods[] = {
    mrt::InstanceMethod<&DestroyMatchRequest::ToString>("ToString", kVirtual)};

const mrt::FieldDef kDropRequestFields[] = {MRT_FIELD(DropConnectionRequest, networkId),
                                            MRT_FIELD(DropConnectionRequest, nodeId)};
const mrt::MethodDef kDropRequestMethods[] = {
    mrt::InstanceMethod<&DropConnectionRequest::ToString>("ToString", kVirtual)};

const mrt::FieldDef kListRequestFields[] = {
    MRT_FIELD(ListMatchRequest, pageSize), MRT_FIELD(ListMatchRequest, pageNum),
    MRT_FIELD(ListMatchRequest, nameFilter),
    ORVEX_NET_FIELD(ListMatchRequest, matchAttributeFilterLessThan, &mrt::kDictionaryClass),
    ORVEX_NET_FIELD(ListMatchRequest, matchAttributeFilterGreaterThan, &mrt::kDictionaryClass)};
const mrt::MethodDef kListRequestMethods[] = {mrt::InstanceMethod<&ListMatchRequest::ToString>("ToString", kVirtual)};

const mrt::MethodDef kResponseBaseMethods[] = {
    mrt::StaticMethod<&ResponseBase::ParseJSONString>("ParseJSONString"),
    mrt::StaticMethod<&ResponseBase::ParseJSONInt32>("ParseJSONInt32"),
    mrt::StaticMethod<&ResponseBase::ParseJSONUInt16>("ParseJSONUInt16"),
    mrt::StaticMethod<&ResponseBase::ParseJSONUInt64>("ParseJSONUInt64"),
    mrt::StaticMethod<&ResponseBase::ParseJSONBool>("ParseJSONBool"),
};

const mrt::FieldDef kResponseFields[] = {MRT_FIELD(Response, success), MRT_FIELD(Response, extendedInfo)};
const mrt::MethodDef kResponseMethods[] = {mrt::InstanceMethod<&Response::Parse>("Parse", kVirtual),
                                           mrt::InstanceMethod<&Response::ToString>("ToString", kVirtual)};
const mrt::MethodDef kBasicResponseMethods[] = {mrt::InstanceMethod<&BasicResponse::Parse>("Parse", kVirtual)};

const mrt::FieldDef kCreateResponseFields[] = {
    MRT_FIELD(CreateMatchResponse, address),           MRT_FIELD(CreateMatchResponse, port),
    MRT_FIELD(CreateMatchResponse, networkId),         MRT_FIELD(CreateMatchResponse, accessTokenString),
    MRT_FIELD(CreateMatchResponse, nodeId),            MRT_FIELD(CreateMatchResponse, usingRelay)};
const mrt::MethodDef kCreateResponseMethods[] = {
    mrt::InstanceMethod<&CreateMatchResponse::Parse>("Parse", kVirtual),
    mrt::InstanceMethod<&CreateMatchResponse::ToString>("ToString", kVirtual)};

const mrt::FieldDef kConnectInfoFields[] = {MRT_FIELD(MatchDirectConnectInfo, nodeId),
                                            MRT_FIELD(MatchDirectConnectInfo, publicAddress),
                                            MRT_FIELD(MatchDirectConnectInfo, privateAddress)};
const mrt::MethodDef kConnectInfoMethods[] = {
    mrt::InstanceMethod<&MatchDirectConnectInfo::Parse>("Parse", kVirtual),
    mrt::InstanceMethod<&MatchDirectConnectInfo::ToString>("ToString", kVirtual)};

const mrt::FieldDef kMatchDescFields[] = {
    MRT_FIELD(MatchDesc, networkId),   MRT_FIELD(MatchDesc, name),      MRT_FIELD(MatchDesc, averageEloScore),
    MRT_FIELD(MatchDesc, maxSize),     MRT_FIELD(MatchDesc, currentSize), MRT_FIELD(MatchDesc, isPrivate),
    ORVEX_NET_FIELD(MatchDesc, matchAttributes, &mrt::kDictionaryClass), MRT_FIELD(MatchDesc, hostNodeId),
    ORVEX_NET_FIELD(MatchDesc, directConnectInfos, &mrt::kListClass)};
const mrt::MethodDef kMatchDescMethods[] = {mrt::InstanceMethod<&MatchDesc::Parse>("Parse", kVirtual),
                                            mrt::InstanceMethod<&MatchDesc::ToString>("ToString", kVirtual)};

const mrt::FieldDef kListResponseFields[] = {ORVEX_NET_FIELD(ListMatchResponse, matches, &mrt::kListClass)};
const mrt::MethodDef kListResponseMethods[] = {
    mrt::InstanceMethod<&ListMatchResponse::Parse>("Parse", kVirtual),
    mrt::InstanceMethod<&ListMatchResponse::ToString>("ToString", kVirtual)};
}

ORVEX_NET_CLASS(Request, kMatchNs, "Request", &mrt::kObjectClass, kRequestFields, kRequestMethods, kPublic);
ORVEX_NET_CLASS(CreateMatchRequest, kMatchNs, "CreateMatchRequest", &Request::kClassDef, kCreateRequestFields,
                kCreateRequestMethods, kPublic);
ORVEX_NET_CLASS(JoinMatchRequest, kMatchNs, "JoinMatchRequest", &Request::kClassDef, kJoinRequestFields,
                kJoinRequestMethods, kPublic);
ORVEX_NET_CLASS(DestroyMatchRequest, kMatchNs, "DestroyMatchRequest", &Request::kClassDef, kDestroyRequestFields,
                kDestroyRequestMethods, kPublic);
ORVEX_NET_CLASS(DropConnectionRequest, kMatchNs, "DropConnectionRequest", &Request::kClassDef, kDropRequestFields,
                kDropRequestMethods, kPublic);
ORVEX_NET_CLASS(ListMatchRequest, kMatchNs, "ListMatchRequest", &Request::kClassDef, kListRequestFields,
                kListRequestMethods, kPublic);
const mrt::ClassDef ResponseBase::kClassDef = {.nameSpace = kMatchNs,
                                               .name = "ResponseBase",
                                               .parent = &mrt::kObjectClass,
                                               .flags = kPublic | mrt::kTypeAttrAbstract,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = sizeof(ResponseBase),
                                               .methods = kResponseBaseMethods,
                                               .methodCount = MRT_COUNT(kResponseBaseMethods),
                                               .image = &kImage};
ORVEX_NET_CLASS(Response, kMatchNs, "Response", &ResponseBase::kClassDef, kResponseFields, kResponseMethods, kPublic);
const mrt::ClassDef BasicResponse::kClassDef = {.nameSpace = kMatchNs,
                                                .name = "BasicResponse",
                                                .parent = &Response::kClassDef,
                                                .flags = kPublic,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(BasicResponse),
                                                .methods = kBasicResponseMethods,
                                                .methodCount = MRT_COUNT(kBasicResponseMethods),
                                                .image = &kImage};
ORVEX_NET_CLASS(CreateMatchResponse, kMatchNs, "CreateMatchResponse", &Response::kClassDef, kCreateResponseFields,
                kCreateResponseMethods, kPublic);
// The same fields and text as the create reply, a class of its own.
const mrt::ClassDef JoinMatchResponse::kClassDef = {.nameSpace = kMatchNs,
                                                    .name = "JoinMatchResponse",
                                                    .parent = &Response::kClassDef,
                                                    .flags = kPublic,
                                                    .elementType = mrt::kTypeClass,
                                                    .instanceSize = sizeof(JoinMatchResponse),
                                                    .fields = kCreateResponseFields,
                                                    .fieldCount = MRT_COUNT(kCreateResponseFields),
                                                    .methods = kCreateResponseMethods,
                                                    .methodCount = MRT_COUNT(kCreateResponseMethods),
                                                    .image = &kImage};
ORVEX_NET_CLASS(MatchDirectConnectInfo, kMatchNs, "MatchDirectConnectInfo", &ResponseBase::kClassDef,
                kConnectInfoFields, kConnectInfoMethods, kPublic);
ORVEX_NET_CLASS(MatchDesc, kMatchNs, "MatchDesc", &ResponseBase::kClassDef, kMatchDescFields, kMatchDescMethods,
                kPublic);
ORVEX_NET_CLASS(ListMatchResponse, kMatchNs, "ListMatchResponse", &Response::kClassDef, kListResponseFields,
                kListResponseMethods, kPublic);

const mrt::ClassDef ResponseDelegate::kClassDef = {
    .nameSpace = "",
    .name = "ResponseDelegate`1",
    .parent = &mrt::kMulticastDelegateClass,
    .flags = mrt::kTypeAttrNestedPublic | mrt::kTypeAttrSealed | mrt::kTypeAttrScanUndescribedData,
    .elementType = mrt::kTypeClass,
    .instanceSize = sizeof(mrt::DelegateObject),
    .nestedIn = &NetworkMatch::kClassDef,
    .image = &kImage};
}
}

namespace OrvexEngine
{
namespace
{
const mrt::FieldDef kBitStreamFields[] = {MRT_FIELD_FLAGS(BitStream, m_Ptr, mrt::kFieldAttrPrivate)};
}
const mrt::ClassDef BitStream::kClassDef = {.nameSpace = "OrvexEngine",
                                            .name = "BitStream",
                                            .parent = &mrt::kObjectClass,
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(BitStream),
                                            .fields = kBitStreamFields,
                                            .fieldCount = MRT_COUNT(kBitStreamFields),
                                            .image = &kImage};
}
