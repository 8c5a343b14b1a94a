Shader "Fallbacks" {
SubShader { Pass { } }
Fallback "First"
Fallback "Second", 1
Fallback Off
Dependency "BaseMapShader" = "Diffuse"
Dependency "AddPassShader" = "Hidden/Add"
CustomEditor "MyEditor"
}