Shader "Grab" {
SubShader {
    GrabPass { Name "grabbed" "_BackgroundTexture" Tags { "LightMode" = "Always" } }
    GrabPass { }
    Pass { SetTexture [_BackgroundTexture] }
}
}