Shader "UsesPasses" {
SubShader {
    UsePass "Category/BASE"
    Pass { Name "Own" }
    UsePass "Folder/Deep Shader/SHADOWCASTER"
}
}