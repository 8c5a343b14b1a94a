/*
 * Swaps the placeholders of six asset classes for their own registration functions, each matched
 * by the class's kClassID. The functions are only declared here and handed over as pointers;
 * nothing in this code calls them directly.
 */
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Shaders/CGProgram.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"

void RegisterClass_Shader();
void RegisterClass_CGProgram();
void RegisterClass_ScriptMapper();
void RegisterClass_ComputeShader();
void RegisterClass_ShaderVariantCollection();
namespace Orvex
{
// Declared inside Orvex, like the class itself: a declaration at global scope would name a
// different function.
void RegisterClass_Material();
}

void RegisterShaderClasses()
{
    ReplacePlaceholderClass(Shader::kClassID, &RegisterClass_Shader);
    ReplacePlaceholderClass(CGProgram::kClassID, &RegisterClass_CGProgram);
    ReplacePlaceholderClass(ScriptMapper::kClassID, &RegisterClass_ScriptMapper);
    ReplacePlaceholderClass(Orvex::Material::kClassID, &Orvex::RegisterClass_Material);
    ReplacePlaceholderClass(ComputeShader::kClassID, &RegisterClass_ComputeShader);
    ReplacePlaceholderClass(ShaderVariantCollection::kClassID, &RegisterClass_ShaderVariantCollection);
}
