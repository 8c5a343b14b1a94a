Shader "Unlit" {
SubShader {
    Pass { Lighting Off AlphaTest Always 0 Fog { Mode Off } SetTexture [_MainTex] { combine primary } }
    Pass { Lighting On Fog { Mode Exp } AlphaTest Never 0 SetTexture [_MainTex] { combine texture * primary, previous } }
}
}
