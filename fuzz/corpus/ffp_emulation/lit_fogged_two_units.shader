Shader "FixedFunction" {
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
}