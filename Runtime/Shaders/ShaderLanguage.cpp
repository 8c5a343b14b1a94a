#include "Runtime/Shaders/ShaderLanguage.h"

#include "Runtime/Shaders/ShaderKeywords.h"

void InitializeShaderLanguage(void*)
{
    CreateShaderKeywordRegistry();
}

void CleanupShaderLanguage(void*)
{
    DestroyShaderKeywordRegistry();
}
