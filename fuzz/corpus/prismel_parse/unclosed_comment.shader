Shader "Open" {
SubShader { Pass { } }
/* never closed
