// A meta pass for the GI tests: each vertex at its first uv set mapped
// through the dynamic lightmap scale-offset; albedo is _Color, emission
// _EmissionColor, by the fragment control's x.
Shader "Test/MetaAlbedoEmission" {
Properties {
  _Color ("Color", Color) = (1,1,1,1)
  _EmissionColor ("Emission", Color) = (0,0,0,1)
}
SubShader {
  Pass {
    Tags { "LightMode" = "META" }
    Cull Off ZTest Always ZWrite Off
    Program "vp" {
      SubProgram "gles " { "!!GLES
#ifdef VERTEX
uniform mat4 glstate_matrix_mvp;
uniform vec4 orvex_DynamicLightmapST;
attribute vec4 _glesVertex;
attribute vec4 _glesMultiTexCoord0;
void main() {
  vec2 p = _glesMultiTexCoord0.xy * orvex_DynamicLightmapST.xy + orvex_DynamicLightmapST.zw;
  gl_Position = glstate_matrix_mvp * vec4(p, 0.0, 1.0) + 0.0 * _glesVertex;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform vec4 _Color;
uniform vec4 _EmissionColor;
uniform vec4 orvex_MetaFragmentControl;
void main() {
  gl_FragColor = orvex_MetaFragmentControl.x > 0.5 ? vec4(_Color.rgb, 1.0) : vec4(_EmissionColor.rgb, 1.0);
}
#endif
" }
    }
  }
}
}
