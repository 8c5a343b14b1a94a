#line 40
Shader "Directives" {
#warning check the blend
SubShader { Pass { Blend One One } }
}
