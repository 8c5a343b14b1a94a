// The user interface's test shader: "_MainTex" times the vertex colour,
// blended by alpha; the depth test from the canvases' global
// "orvex_GUIZTestMode", the stencil and colour mask from the properties a
// mask's copies set.
Shader "Test/UI" {
Properties {
  _MainTex ("t", 2D) = "white" {}
  _Stencil ("s", Float) = 0
  _StencilOp ("o", Float) = 0
  _StencilComp ("c", Float) = 8
  _StencilReadMask ("r", Float) = 255
  _StencilWriteMask ("w", Float) = 255
  _ColorMask ("m", Float) = 15
}
SubShader {
  Pass {
    Cull Off ZWrite Off ZTest [orvex_GUIZTestMode]
    Blend SrcAlpha OneMinusSrcAlpha
    ColorMask [_ColorMask]
    Stencil {
      Ref [_Stencil]
      Comp [_StencilComp]
      Pass [_StencilOp]
      ReadMask [_StencilReadMask]
      WriteMask [_StencilWriteMask]
    }
    Program "vp" {
      SubProgram "gles " { "!!GLES
varying vec2 uv;
varying vec4 shade;
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
attribute vec4 _glesVertex;
attribute vec4 _glesColor;
attribute vec4 _glesMultiTexCoord0;
void main() { gl_Position = glstate_matrix_mvp * _glesVertex; shade = _glesColor; uv = _glesMultiTexCoord0.xy; }
#endif
#ifdef FRAGMENT
precision highp float;
uniform sampler2D _MainTex;
void main() { gl_FragColor = texture2D(_MainTex, uv) * shade; }
#endif
" }
    }
  }
}
}
