#pragma once
// The engine's own built-in shaders as shader-language texts: written into
// the built-in resources file by make-demo-app and by the tests' writers, and
// registered by the tests that look them up by their declared names.
#include <vector>

namespace orvex::test
{
struct BuiltinShaderText
{
    const char* name;      // the declared name ("Hidden/BlitCopy")
    const char* fileName;  // its name in the built-in resources file
    const char* text;
};

// "Hidden/BlitCopy": _MainTex copied as it is, depth test and writes off,
// both faces drawn.
inline const char* BlitCopyShaderText()
{
    return "Shader \"Hidden/BlitCopy\" {\n"
           "  Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
           "  SubShader {\n"
           "    Pass { ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
           "      SetTexture [_MainTex] { combine texture } }\n"
           "  }\n"
           "  Fallback Off\n"
           "}\n";
}

inline const std::vector<BuiltinShaderText>& GetBuiltinShaderTexts()
{
    static const std::vector<BuiltinShaderText> texts = {
        {"Hidden/BlitCopy", "Internal-BlitCopy.shader", BlitCopyShaderText()},
    };
    return texts;
}
}
