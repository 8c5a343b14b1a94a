/*
 * Holds a fixed list of shader texts under short names and builds two further kinds of text to
 * order. MakeTexts fills the list once, on the first call of GetPrismelTexts, and GetPrismelText
 * searches that same list, so the references both hand out stay good until the program ends. The
 * two makers share nothing with the list and return a new string at each call: one grows in
 * nesting depth on a single line, the other in length to a requested number of lines. Nothing here
 * parses or checks a text.
 */
#include "tests/support/PrismelTexts.h"

#include <cstring>
#include <string>

namespace orvex::test
{
namespace
{
// The names are string literals, so the pointers stored in the list outlive it. Line breaks and
// indentation inside the raw strings are part of the texts: reindenting one moves the columns and
// lines a parser would report.
std::vector<PrismelText> MakeTexts()
{
    // The raw strings end in )P" and not in a bare )", because a text may hold that pair itself:
    // "Base (RGB)" in fixed_function would otherwise end its literal early.
    std::vector<PrismelText> texts;
    texts.push_back({"letter_case", R"P(SHADER "Case/Mixed" {
PROPERTIES { _Color ("Main Color", COLOR) = (1, 0.5, 0.25, 1) }
subshader { TAGS { "queue" = "Geometry" } PASS { ZTEST LEQUAL ZWrite OFF } }
SubShader { Pass { zTest Always } }
})P"});
    texts.push_back({"comments", R"P(/* a comment /* with a nested one */ still inside */
Shader "Comments" { // to the end of the line
    /** stars ***/ SubShader { Pass { /* */ } }
})P"});
    texts.push_back({"directives", "#line 40\nShader \"Directives\" {\n#warning check the blend\n"
                                    "SubShader { Pass { Blend One One } }\n}\n"});
    // Values set by the Category are set again further in: Queue is Transparent outside and
    // Overlay in the subshader, Cull is Off outside and Back in the third pass, and the second
    // pass brings its own Material. The last subshader lies outside the Category and so shows what
    // a pass has without it.
    texts.push_back({"category", R"P(Shader "Category" {
Category {
    Tags { "Queue" = "Transparent" "RenderType" = "Transparent" }
    Blend SrcAlpha OneMinusSrcAlpha
    Cull Off
    Name "Outer"
    SubShader {
        Tags { "Queue" = "Overlay" "IgnoreProjector" = "True" }
        LOD 200
        Material { Diffuse (1, 0, 0, 1) }
        Pass { Name "Base" Tags { "LightMode" = "ForwardBase" } ZWrite Off }
        Pass { Material { Ambient (0, 1, 0, 1) } }
        Pass { Cull Back }
    }
}
SubShader { Pass { } }
})P"});
    // The last SetTexture has no block and names _Detail, which Properties does not declare, while
    // the first two use the declared _MainTex with one and two combine parts.
    texts.push_back({"fixed_function", R"P(Shader "FixedFunction" {
Properties {
    _Color ("Main Color", Color) = (1, 1, 1, 1)
    _MainTex ("Base (RGB)", 2D) = "white" {}
}
SubShader {
    Pass {
        Material { Diffuse [_Color] Ambient (0.2, 0.2, 0.2) Shininess 0.7 Specular (1, 1, 1, 1) }
        Lighting On
        SeparateSpecular On
        ColorMaterial AmbientAndDiffuse
        Fog { Mode Linear Color (0.5, 0.5, 0.5, 1) Density 0.1 Range 1, 100 }
        BindChannels { Bind "Vertex", vertex Bind "normal", normal Bind "texcoord", texcoord0 }
        AlphaTest Greater 0.5
        ColorMask RGB
        Offset -1, -1
        SetTexture [_MainTex] { constantColor [_Color] combine texture * primary double, texture * constant }
        SetTexture [_MainTex] { combine previous lerp(texture) constant double Matrix [orvex_LightmapMatrix] }
        SetTexture [_Detail]
    }
}
})P"});
    // The first GrabPass has a name, a texture and tags, the second has nothing at all; the pass
    // after them uses the texture the first one names.
    texts.push_back({"grab_pass", R"P(Shader "Grab" {
SubShader {
    GrabPass { Name "grabbed" "_BackgroundTexture" Tags { "LightMode" = "Always" } }
    GrabPass { }
    Pass { SetTexture [_BackgroundTexture] }
}
})P"});
    // "Category" is the shader of the category text above, whose pass "Base" is written here in
    // capitals. In the other reference the shader name has a slash of its own, so the pass name
    // follows the last slash, not the first.
    texts.push_back({"use_pass", R"P(Shader "UsesPasses" {
SubShader {
    UsePass "Category/BASE"
    Pass { Name "Own" }
    UsePass "Folder/Deep Shader/SHADOWCASTER"
}
})P"});
    // Three Fallback statements follow each other and the last is Off, so the result depends on
    // how repeats are treated; their order matters.
    texts.push_back({"fallback", R"P(Shader "Fallbacks" {
SubShader { Pass { } }
Fallback "First"
Fallback "Second", 1
Fallback Off
Dependency "BaseMapShader" = "Diffuse"
Dependency "AddPassShader" = "Hidden/Add"
CustomEditor "MyEditor"
})P"});
    // The program strings run over several lines, and their later lines start in the first column
    // because any indentation would become program text. The metal offsets fit together: the
    // vector takes bytes 0 to 15, the matrix 16 to 79 and the float 80 to 83, within a buffer of
    // 96. The last SubProgram of "vp" names no platform.
    texts.push_back({"sub_programs", R"P(Shader "SubPrograms" {
SubShader {
    Pass {
        GpuProgramID 4711
        Program "vp" {
            SubProgram "gles3" {
                Bind "vertex" Vertex
                Bind "texcoord" TexCoord0
                Vector 0 [_Color]
                Matrix 4 [orvex_ObjectToWorld] 3
                "!!GLES3
#version 300 es
void main() {}"
            }
            SubProgram "gles" {
                "!!GLES
void main() {}"
            }
            SubProgram "metal" {
                ConstBuffer "$Globals" 96
                Vector 0 [_Color]
                Matrix 16 [_Object2World]
                Float 80 [_Cutoff]
                BindCB "$Globals" 0
                SetBuffer 2 [_Particles]
                "metal_vs
vertex void main() {}"
            }
            SubProgram "d3d11" {
                "vs_4_0
eefiecedmain"
            }
            SubProgram {
                "!!error"
            }
        }
        Program "fp" {
            SubProgram "gles3" {
                SetTexture 0 [_MainTex] 2D 1
                "!!GLES3
out lowp vec4 color; void main() {}"
            }
        }
    }
}
})P"});
    // Both variants have the same platform and the same program text, so only the keyword lists,
    // four words against none, tell them apart.
    texts.push_back({"keywords", R"P(Shader "Keywords" {
SubShader {
    Pass {
        Program "vp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_ON" "PRISMEL_TEST_KEYWORD" }
                "!!GLES3 void main() {}"
            }
            SubProgram "gles3" {
                Keywords { }
                "!!GLES3 void main() {}"
            }
        }
    }
}
})P"});
    // The attribute HDR comes twice in different case, an Int has a default of three numbers, and
    // a drawer attribute has arguments with a comma and a decimal point. The texture blocks range
    // from empty to several options in a row.
    texts.push_back({"properties", R"P(Shader "Properties" {
Properties {
    [HideInInspector] [hdr] [HDR] _Tint ("Tint", Color) = (1, 0.5, 0, 1)
    [Gamma] _Level ("Level", Float) = 2.5
    [sRGB] _Amount ("Amount", Int) = (1, 2, 3)
    _Offset ("Offset", Vector) = (0, 1, 2, 3)
    [MyDrawer(1, 2.5)] [PerRendererData] _Shine ("Shininess", Range(0.01, 10)) = 5
    [NoScaleOffset] [Normal] _BumpMap ("Normal Map", 2D) = "bump" { Cube TexGen CubeReflect LightmapMode }
    _Cube ("Reflection", Cube) = "" { Matrix [_Rotation] }
    _Volume ("Volume", 3D) = "gray" {}
    _Screen ("Screen", Rect) = "black" {}
    _Any ("Anything", Any) = "white" {}
}
SubShader { Pass { } }
})P"});
    // The program texts differ by variant ("plain" against "keyed"), so a test can see which one
    // was chosen. The fragment program of LIT has no keywords and is the only one for both vertex
    // variants. Each 16-byte constant buffer holds exactly the one vector at offset 0.
    texts.push_back({"pass_kinds", R"P(Shader "PassKinds" {
Properties {
    _Color ("Color", Color) = (0.25, 0.5, 0.75, 1)
    _MainTex ("Base", 2D) = "white" {}
}
Category {
    Tags { "Queue" = "Transparent" }
    Blend SrcAlpha OneMinusSrcAlpha
    SubShader {
        Pass {
            Name "FIXED"
            Lighting On
            Material { Diffuse [_Color] }
            SetTexture [_MainTex] { combine texture * primary }
        }
        GrabPass { "_Behind" }
        Pass {
            Name "LIT"
            Program "vp" {
                SubProgram "metal" {
                    ConstBuffer "$Globals" 16
                    Vector 0 [_Color]
                    BindCB "$Globals" 0
                    "metal_vs plain"
                }
                SubProgram "metal" {
                    Keywords { "PASSKINDS_ON" }
                    ConstBuffer "$Globals" 16
                    Vector 0 [_Color]
                    BindCB "$Globals" 0
                    "metal_vs keyed"
                }
            }
            Program "fp" { SubProgram "metal" { "metal_fs lit" } }
        }
        Pass {
            Name "VERTEXONLY"
            Program "vp" {
                SubProgram "metal" { "metal_vs only" }
                SubProgram "metal" { Keywords { "PASSKINDS_ON" } "metal_vs only keyed" }
            }
            SetTexture [_MainTex] { combine texture }
        }
    }
}
})P"});
    // The first pass gives the general stencil operations and then separate ones for front and
    // back, with some values taken from properties that the text does not declare. The second
    // gives a comparison alone, leaving the other stencil values to their defaults.
    texts.push_back({"stencil", R"P(Shader "Stencil" {
SubShader {
    Pass {
        Stencil {
            Ref 2 ReadMask [_ReadMask] WriteMask 15
            Comp Equal Pass Replace Fail Keep ZFail DecrWrap
            CompFront Always PassFront IncrSat
            CompBack Never FailBack Invert ZFailBack Zero
        }
        BlendOp RevSub, Max
        Blend SrcAlpha OneMinusSrcAlpha, One Zero
        AlphaToMask On
        ZTest [_ZTest]
        Cull [_Cull]
    }
    Pass { Stencil { Comp NotEqual } BlendOp LogicalXor }
}
})P"});
    texts.push_back({"syntax_error", "Shader \"Broken\" {\nSubShader {\nPass {\nZTest Lequal Lequal\n}\n}\n}\n"});
    texts.push_back({"unclosed_comment", "Shader \"Open\" {\nSubShader { Pass { } }\n/* never closed\n"});
    texts.push_back({"error_directive", "Shader \"Stopped\" {\n#error the build stops here\n"
                                        "SubShader { Pass { } }\n}\n"});
    // The braces balance here; what is odd lies in the contents, such as a second "vp" program and
    // the unknown kind "xp". The words "first" and "second" in the program texts show which of the
    // two was kept.
    texts.push_back({"program_errors", R"P(Shader "ProgramErrors" {
SubShader {
    Pass {
        Program "vp" { SubProgram "gles3" { "!!GLES3 first" } }
        Program "vp" { SubProgram "gles3" { "!!GLES3 second" } }
        Program "xp" { SubProgram "gles3" { "!!GLES3 unknown kind" } }
        BindChannels { Bind "color", normal }
        SetTexture [_MainTex] { combine texture +- primary Matrix [_Custom] }
        SetTexture [_MainTex] { combine texture dot3 primary, texture * primary - previous }
    }
}
})P"});
    texts.push_back({"trailing_tokens", "Shader \"Trailing\" { SubShader { Pass { } } }\nSubShader\n"});
    return texts;
}
}

const std::vector<PrismelText>& GetPrismelTexts()
{
    // Initialised once, even when several threads make the first call, and not changed afterwards.
    static const std::vector<PrismelText> texts = MakeTexts();
    return texts;
}

// Compares the names in list order, with case, and returns the first match. The name must not be
// null.
const std::string& GetPrismelText(const char* name)
{
    // Static because the function returns a reference, which has to outlive the call also when no
    // name matches.
    static const std::string none;
    for (const PrismelText& text : GetPrismelTexts())
        if (std::strcmp(text.name, name) == 0)
            return text.text;
    return none;
}

std::string MakeNestedCategories(int depth)
{
    std::string text = "Shader \"Deep\" {\n";
    // A level costs 13 characters, 11 to open and 2 to close, and the fixed parts 42. A depth of
    // 1000 makes 13042 characters in a reserve of 14064, so the string does not grow on the way.
    text.reserve(static_cast<size_t>(depth) * 14 + 64);
    for (int i = 0; i < depth; ++i)
        text += "Category { ";
    text += "SubShader { Pass { } } ";
    for (int i = 0; i < depth; ++i)
        text += "} ";
    text += "\n}\n";
    return text;
}

std::string GeneratePrismelShader(int lineCount)
{
    std::string text;
    text.reserve(static_cast<size_t>(lineCount) * 52);
    int lines = 0;
    // Counts one line per call, so the content must not hold a line break itself; the loops below
    // end by this count.
    auto line = [&](const std::string& content) {
        text += content;
        text += '\n';
        ++lines;
    };
    line("Shader \"Generated/Large\" {");
    line("Properties {");
    // The kinds rotate by index, giving _Color0, _Value1, _Tex2, _Vector3, _Color4 and so on. The
    // program texts below use the first three names, which exist from 40 lines on; a subshader is
    // not written before 94.
    const int propertyCount = lineCount / 40 + 2;
    for (int i = 0; i < propertyCount; ++i)
    {
        const std::string n = std::to_string(i);
        switch (i % 4)
        {
            case 0: line("    _Color" + n + " (\"Colour " + n + "\", Color) = (1, 0.5, 0.25, 1)"); break;
            case 1: line("    _Value" + n + " (\"Value " + n + "\", Range(0, 10)) = 2.5"); break;
            case 2: line("    [NoScaleOffset] _Tex" + n + " (\"Texture " + n + "\", 2D) = \"white\" {}"); break;
            default: line("    _Vector" + n + " (\"Vector " + n + "\", Vector) = (0, 1, 2, 3)"); break;
        }
    }
    line("}");
    // Each subshader block below takes 84 lines, about 4 KB, a third of it
    // program text (2,000 lines make about 100 KB).
    int block = 0;
    // Room for the 84 lines of a block plus the Fallback and the closing brace. With 200 lines the
    // head takes 10, two blocks bring the count to 178, and a third does not fit. A change to the
    // lines of a block must change this number too.
    while (lines + 86 < lineCount)
    {
        const std::string b = std::to_string(block++);
        line("SubShader {");
        line("    Tags { \"Queue\" = \"Geometry+" + b + "\" \"RenderType\" = \"Opaque\" \"DisableBatching\" = \"False\" }");
        // The counter has already moved on, so the block with queue Geometry+0 gets LOD 110 and
        // the next one 120.
        line("    LOD " + std::to_string(100 + block * 10));
        line("    Pass {");
        line("        Name \"FORWARD" + b + "\"");
        line("        Tags { \"LightMode\" = \"ForwardBase\" \"ShadowSupport\" = \"True\" }");
        line("        ZTest LEqual ZWrite On Cull Back AlphaToMask Off");
        line("        Blend SrcAlpha OneMinusSrcAlpha, One Zero BlendOp Add");
        line("        ColorMask RGBA Lighting Off SeparateSpecular Off");
        line("        Stencil { Ref 1 ReadMask 255 Comp Always Pass Replace }");
        line("        Offset 0, 0 Fog { Mode Off } Color (1, 1, 1, 1)");
        for (const char* kind : {"vp", "fp"})
        {
            line(std::string("        Program \"") + kind + "\" {");
            for (const char* platform : {"gles3", "gles", "metal"})
            {
                line(std::string("            SubProgram \"") + platform + "\" {");
                line("                Keywords { \"DIRECTIONAL\" \"SHADOWS_OFF\" \"LIGHTMAP_OFF\" }");
                line("                Bind \"vertex\" Vertex Bind \"texcoord\" TexCoord0");
                line("                Vector 0 [_Color0] Float 32 [_Value1]");
                line("                Matrix 48 [orvex_ObjectToWorld]");
                line("                SetTexture 0 [_Tex2] 2D 0");
                // Opens a quoted string that is closed only at the end of the main function's
                // line; the lines between belong to the program text.
                line("                \"!!GLES3 // generated program text of pass " + b + " for " + platform);
                for (int k = 0; k < 2; ++k)
                    line("uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_" +
                         std::to_string(k) + ";");
                line("void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }\"");
                line("            }");
            }
            line("        }");
        }
        line("        SetTexture [_Tex2] { combine texture * primary }");
        line("    }");
        line("}");
    }
    line("Fallback \"Diffuse\"");
    // Fills up to one line short of the target, so that the closing brace makes the count exact:
    // 200 lines with two blocks need 20 lines of padding.
    while (lines + 1 < lineCount)
        line("// padding comment line of the generated shader text.........");
    line("}");
    return text;
}
}
