// The vertex colour, placed as given: one pass, every pixel let through.
Shader "Test/VertexColor" {
SubShader {
  Pass {
    Cull Off ZTest Always ZWrite Off
    Program "vp" {
      SubProgram "gles " { "!!GLES
varying vec4 shade;
#ifdef VERTEX
attribute vec4 _glesVertex;
attribute vec4 _glesColor;
void main() { gl_Position = _glesVertex; shade = _glesColor; }
#endif
#ifdef FRAGMENT
precision mediump float;
void main() { gl_FragColor = shade; }
#endif
" }
    }
  }
}
}
