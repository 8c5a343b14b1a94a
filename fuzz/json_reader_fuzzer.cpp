/*
 * Reads the same bytes twice with TryRead and aborts when a result contradicts itself: a failure
 * that leaves a value or reports kNone, or a success on input above the byte limit. Values that
 * read go to Walk, which holds each dictionary to its own lookup. The managed runtime must be up
 * before the first read and stays up for later inputs.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/Json/JsonReader.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"

// A service reply read into managed values under the default limits and
// under tight ones, then walked (every entry looked up again by its key) the
// way replies are used.
namespace
{
void Walk(mrt::Object* root)
{
    // An explicit stack replaces recursion, so deep nesting uses heap and not call stack.
    std::vector<mrt::Object*> pending{root};
    while (!pending.empty())
    {
        mrt::Object* value = pending.back();
        pending.pop_back();
        if (value == nullptr)
            continue;
        if (value->klass == &mrt::kDictionaryClass)
        {
            auto* dictionary = static_cast<mrt::DictionaryObject*>(value);
            mrt::DictionaryEnumerator entries(dictionary);
            while (entries.MoveNext())
            {
                // Compares object pointers, so a key held twice with different values aborts,
                // since the lookup can answer only one.
                if (mrt::DictionaryGet(dictionary, entries.Key()) != entries.Value())
                    abort();
                pending.push_back(entries.Value());
            }
        }
        else if (value->klass->genericDefinition == &mrt::kListClass)
        {
            auto* list = static_cast<mrt::ListObject*>(value);
            for (int32_t i = 0; i < mrt::ListCount(list); ++i)
                pending.push_back(mrt::ListGet(list, i));
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!mrt::IsInitialized())
        mrt::Initialize("json fuzz");
    const char* text = reinterpret_cast<const char*>(data);
    mrt::Object* value = nullptr;
    orvex::json::ReadError error;
    if (orvex::json::TryRead(text, size, &value, &error))
        Walk(value);
    else if (value != nullptr || error == orvex::json::ReadError::kNone)
        abort();

    orvex::json::ReadLimits tight;
    tight.maxBytes = 256;
    tight.maxDepth = 3;
    if (orvex::json::TryRead(text, size, &value, &error, tight))
    {
        // 256 bytes may read, 257 must not.
        if (size > tight.maxBytes)
            abort();
        Walk(value);
    }
    return 0;
}
