Shader "Properties" {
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
}