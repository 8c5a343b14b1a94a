SHADER "Case/Mixed" {
PROPERTIES { _Color ("Main Color", COLOR) = (1, 0.5, 0.25, 1) }
subshader { TAGS { "queue" = "Geometry" } PASS { ZTEST LEQUAL ZWrite OFF } }
SubShader { Pass { zTest Always } }
}