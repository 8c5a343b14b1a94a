Shader "Generated/Large" {
Properties {
    _Color0 ("Colour 0", Color) = (1, 0.5, 0.25, 1)
    _Value1 ("Value 1", Range(0, 10)) = 2.5
    [NoScaleOffset] _Tex2 ("Texture 2", 2D) = "white" {}
    _Vector3 ("Vector 3", Vector) = (0, 1, 2, 3)
    _Color4 ("Colour 4", Color) = (1, 0.5, 0.25, 1)
    _Value5 ("Value 5", Range(0, 10)) = 2.5
    [NoScaleOffset] _Tex6 ("Texture 6", 2D) = "white" {}
    _Vector7 ("Vector 7", Vector) = (0, 1, 2, 3)
    _Color8 ("Colour 8", Color) = (1, 0.5, 0.25, 1)
}
SubShader {
    Tags { "Queue" = "Geometry+0" "RenderType" = "Opaque" "DisableBatching" = "False" }
    LOD 110
    Pass {
        Name "FORWARD0"
        Tags { "LightMode" = "ForwardBase" "ShadowSupport" = "True" }
        ZTest LEqual ZWrite On Cull Back AlphaToMask Off
        Blend SrcAlpha OneMinusSrcAlpha, One Zero BlendOp Add
        ColorMask RGBA Lighting Off SeparateSpecular Off
        Stencil { Ref 1 ReadMask 255 Comp Always Pass Replace }
        Offset 0, 0 Fog { Mode Off } Color (1, 1, 1, 1)
        Program "vp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 0 for gles3
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "gles" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 0 for gles
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "metal" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 0 for metal
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
        }
        Program "fp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 0 for gles3
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "gles" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 0 for gles
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "metal" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 0 for metal
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
        }
        SetTexture [_Tex2] { combine texture * primary }
    }
}
SubShader {
    Tags { "Queue" = "Geometry+1" "RenderType" = "Opaque" "DisableBatching" = "False" }
    LOD 120
    Pass {
        Name "FORWARD1"
        Tags { "LightMode" = "ForwardBase" "ShadowSupport" = "True" }
        ZTest LEqual ZWrite On Cull Back AlphaToMask Off
        Blend SrcAlpha OneMinusSrcAlpha, One Zero BlendOp Add
        ColorMask RGBA Lighting Off SeparateSpecular Off
        Stencil { Ref 1 ReadMask 255 Comp Always Pass Replace }
        Offset 0, 0 Fog { Mode Off } Color (1, 1, 1, 1)
        Program "vp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 1 for gles3
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "gles" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 1 for gles
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "metal" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 1 for metal
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
        }
        Program "fp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 1 for gles3
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "gles" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 1 for gles
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "metal" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 1 for metal
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
        }
        SetTexture [_Tex2] { combine texture * primary }
    }
}
SubShader {
    Tags { "Queue" = "Geometry+2" "RenderType" = "Opaque" "DisableBatching" = "False" }
    LOD 130
    Pass {
        Name "FORWARD2"
        Tags { "LightMode" = "ForwardBase" "ShadowSupport" = "True" }
        ZTest LEqual ZWrite On Cull Back AlphaToMask Off
        Blend SrcAlpha OneMinusSrcAlpha, One Zero BlendOp Add
        ColorMask RGBA Lighting Off SeparateSpecular Off
        Stencil { Ref 1 ReadMask 255 Comp Always Pass Replace }
        Offset 0, 0 Fog { Mode Off } Color (1, 1, 1, 1)
        Program "vp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 2 for gles3
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "gles" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 2 for gles
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "metal" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 2 for metal
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
        }
        Program "fp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 2 for gles3
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "gles" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 2 for gles
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
            SubProgram "metal" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_OFF" }
                Bind "vertex" Vertex Bind "texcoord" TexCoord0
                Vector 0 [_Color0] Float 32 [_Value1]
                Matrix 48 [orvex_ObjectToWorld]
                SetTexture 0 [_Tex2] 2D 0
                "!!GLES3 // generated program text of pass 2 for metal
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_0;
uniform highp mat4 orvex_ObjectToWorld; varying lowp vec4 xlv_1;
void main() { gl_FragData[0] = _Color0 * texture2D(_Tex2, xlv_0.xy); }"
            }
        }
        SetTexture [_Tex2] { combine texture * primary }
    }
}
Fallback "Diffuse"
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
// padding comment line of the generated shader text.........
}
