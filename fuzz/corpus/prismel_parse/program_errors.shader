Shader "ProgramErrors" {
SubShader {
    Pass {
        Program "vp" { SubProgram "gles3" { "!!GLES3 first" } }
        Program "vp" { SubProgram "gles3" { "!!GLES3 second" } }
        Program "xp" { SubProgram "gles3" { "!!GLES3 unknown kind" } }
        BindChannels { Bind "color", normal }
        SetTexture [_MainTex] { combine texture +- primary Matrix [_Custom] }
        SetTexture [_MainTex] { combine texture dot3 primary, texture * primary - previous }
    }
}
}