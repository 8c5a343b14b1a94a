Shader "Keywords" {
SubShader {
    Pass {
        Program "vp" {
            SubProgram "gles3" {
                Keywords { "DIRECTIONAL" "SHADOWS_OFF" "LIGHTMAP_ON" "PRISMEL_TEST_KEYWORD" }
                "!!GLES3 void main() {}"
            }
            SubProgram "gles3" {
                Keywords { }
                "!!GLES3 void main() {}"
            }
        }
    }
}
}