Shader "Category" {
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
}