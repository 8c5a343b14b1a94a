// Serialized files from untrusted bytes: the header and metadata through
// SerializedFile::Open, then the data of the first objects read into an
// object with every field kind; objects of the shader and material asset
// classes are also read into an object of their own class, which is then
// loaded (parsed, built, its variant compiled) and destroyed. Its own layout is
// read directly (or swapped), any other stored layout through the converting
// reader. Damaged tables, trees and counts must end in a refusal or an
// out-of-bounds reader, never in a crash or an allocation the data cannot back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/AllFieldKinds.h"

namespace
{
class FuzzedObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(FuzzedObject, EditorExtension, 298)
    DECLARE_OBJECT_SERIALIZE()
public:
    FuzzedObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    orvex::test::AllFieldKinds m_Fields;
};
}

template<class TransferFunction>
void FuzzedObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Fields, "m_Fields");
}

IMPLEMENT_REGISTER_CLASS(FuzzedObject, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(FuzzedObject)

namespace
{
const char* const kPath = "mem:/fuzz/file.assets";
const size_t kObjectsRead = 16;

// In the replay test the shared test main has brought the engine up; a
// libFuzzer program brings up what the reads need on its first input.
void EnsureEngine()
{
    EnsureFuzzEngine();
    if (GetAsyncReadManager() == nullptr)
        InitializeAsyncReadManager();
    if (FindClassInfo(EditorExtension::kClassID) == nullptr)
    {
        RegisterScriptingClasses();
        RegisterShaderClasses();
        RegisterAllEngineClasses();
        InitializeAllClasses();
    }
    if (FindClassInfo(FuzzedObject::kClassID) == nullptr)
    {
        RegisterClass_FuzzedObject();
        InitializeAllClasses();
    }
    GetFileSystem().MountMemoryFileSystem();
    CreateDirectoryRecursive("mem:/fuzz");
}

bool IsShaderAssetClass(int classID)
{
    return classID == 21 || classID == 48 || classID == 72 || classID == 94 || classID == 109 || classID == 200;
}

void CheckHeld(const FuzzedObject& object, size_t size)
{
    const orvex::test::AllFieldKinds& f = object.m_Fields;
    if (f.m_String.size() > size || f.m_Ints.size() > size || f.m_Floats.size() > size ||
        f.m_Strings.size() > size || f.m_Nested.size() > size || f.m_Map.size() > size ||
        f.m_Typeless.size() > size || f.m_References.size() > size)
        __builtin_trap();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureEngine();
    if (!WriteBytesToFile(data, size, kPath))
        return 0;
    SerializedFile* file = SerializedFile::Create();
    if (file->Open(kPath, nullptr, 7168, 2, 0, 0, -1) == SerializedFile::kOpenSucceeded)
    {
        if (file->GetObjects().size() > size)
            __builtin_trap();  // every entry takes bytes of the metadata
        FuzzedObject* object =
            static_cast<FuzzedObject*>(Object::Produce(FuzzedObject::kClassID, 0, kMemBaseObject, kCreateDefault));
        const size_t count = std::min(file->GetObjects().size(), kObjectsRead);
        for (size_t i = 0; i < count; ++i)
        {
            file->ReadObjectData(file->GetObjects()[i].pathID, 0, false, *object);
            CheckHeld(*object, size);
            const int classID = file->GetObjects()[i].classID;
            if (IsShaderAssetClass(classID))
            {
                Object* asset = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
                file->ReadObjectData(file->GetObjects()[i].pathID, 0, false, *asset);
                asset->OnAfterLoad(0);
                DestroySingleObject(asset);
            }
        }
        DestroySingleObject(object);
    }
    file->Release();
    return 0;
}
