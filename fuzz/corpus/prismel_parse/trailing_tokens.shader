Shader "Trailing" { SubShader { Pass { } } }
SubShader
