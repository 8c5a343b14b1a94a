/*
 * Supplies empty update steps and a null system, which callers must check.
 */
#include "Runtime/Graphics/TextureUploads.h"

void ProcessQueuedTextureUploads()
{
}

void SubstanceSystem::Update(bool isStopping)
{
}

SubstanceSystem* GetSubstanceSystemPtr()
{
    return nullptr;
}
