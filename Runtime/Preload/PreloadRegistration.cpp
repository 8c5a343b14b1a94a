#include "Runtime/Preload/PreloadRegistration.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Preload/AsyncOperation.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"

void RegisterClass_PreloadData();

namespace
{
ScriptingObjectPtr UnloadUnusedAssetsInternalCall()
{
    return CreateManagedAsyncOperation(UnloadUnusedAssetsOperation::Create(true));
}
}

void RegisterPreloadClasses()
{
    ReplacePlaceholderClass(PreloadData::kClassID, &RegisterClass_PreloadData);
}

void RegisterPreloadInternalCalls()
{
    AddInternalCall("OrvexEngine.AsyncOperation::InternalDestroy",
                         reinterpret_cast<const void*>(&AsyncOperation_InternalDestroy));
    AddInternalCall("OrvexEngine.Resources::UnloadUnusedAssets",
                         reinterpret_cast<const void*>(&UnloadUnusedAssetsInternalCall));
}
