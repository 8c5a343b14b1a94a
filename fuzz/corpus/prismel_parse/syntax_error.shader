Shader "Broken" {
SubShader {
Pass {
ZTest Lequal Lequal
}
}
}
