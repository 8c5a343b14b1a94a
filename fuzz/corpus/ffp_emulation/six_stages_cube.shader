Shader "SixStages" {
Properties { _MainTex ("Base", 2D) = "white" {} _Cube ("Cube", Cube) = "" {} }
SubShader {
    Pass {
        ColorMaterial Emission
        Fog { Mode Exp2 }
        AlphaTest LEqual 0.25
        SetTexture [_MainTex] { combine texture + previous, texture alpha }
        SetTexture [_Cube] { combine texture - previous quad, one - texture }
        SetTexture [_MainTex] { combine previous * constant alpha constantColor (1, 0, 0, 1) }
        SetTexture [_MainTex] { combine texture lerp(previous) primary }
        SetTexture [_MainTex] { combine one - texture alpha * previous }
        SetTexture [_MainTex] { combine texture }
    }
}
}
