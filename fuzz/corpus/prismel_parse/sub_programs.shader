Shader "SubPrograms" {
SubShader {
    Pass {
        GpuProgramID 4711
        Program "vp" {
            SubProgram "gles3" {
                Bind "vertex" Vertex
                Bind "texcoord" TexCoord0
                Vector 0 [_Color]
                Matrix 4 [orvex_ObjectToWorld] 3
                "!!GLES3
#version 300 es
void main() {}"
            }
            SubProgram "gles" {
                "!!GLES
void main() {}"
            }
            SubProgram "metal" {
                ConstBuffer "$Globals" 96
                Vector 0 [_Color]
                Matrix 16 [_Object2World]
                Float 80 [_Cutoff]
                BindCB "$Globals" 0
                SetBuffer 2 [_Particles]
                "metal_vs
vertex void main() {}"
            }
            SubProgram "d3d11" {
                "vs_4_0
eefiecedmain"
            }
            SubProgram {
                "!!error"
            }
        }
        Program "fp" {
            SubProgram "gles3" {
                SetTexture 0 [_MainTex] 2D 1
                "!!GLES3
out lowp vec4 color; void main() {}"
            }
        }
    }
}
}