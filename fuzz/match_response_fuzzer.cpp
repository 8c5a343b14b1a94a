#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/Json/JsonReader.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Networking/Networking.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

// A matchmaking service's reply as the client takes it: read by the JSON
// reader, then parsed into each response type (the format, overflow and
// cast errors the parse may raise are the managed outcome, any other
// failure a fault) and printed as the client logs it.
namespace
{
namespace nm = OrvexEngine::Networking::Match;

template<class T>
void ParseAndPrint(mrt::Object* value)
{
    T* response = T::New();
    try
    {
        T::Parse(response, value);
    }
    catch (const mrt::ManagedException&)
    {
    }
    OrvexEngine::ObjectToString(response);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!mrt::IsInitialized())
    {
        RegisterOrvexEngineImage();
        mrt::Initialize("match response fuzz");
    }
    mrt::Object* value = nullptr;
    if (!orvex::json::TryRead(reinterpret_cast<const char*>(data), size, &value) || value == nullptr ||
        value->klass != &mrt::kDictionaryClass)
        return 0;
    ParseAndPrint<nm::BasicResponse>(value);
    ParseAndPrint<nm::CreateMatchResponse>(value);
    ParseAndPrint<nm::JoinMatchResponse>(value);
    ParseAndPrint<nm::ListMatchResponse>(value);
    ParseAndPrint<nm::MatchDesc>(value);
    ParseAndPrint<nm::MatchDirectConnectInfo>(value);
    return 0;
}
