Shader "Stencil" {
SubShader {
    Pass {
        Stencil {
            Ref 2 ReadMask [_ReadMask] WriteMask 15
            Comp Equal Pass Replace Fail Keep ZFail DecrWrap
            CompFront Always PassFront IncrSat
            CompBack Never FailBack Invert ZFailBack Zero
        }
        BlendOp RevSub, Max
        Blend SrcAlpha OneMinusSrcAlpha, One Zero
        AlphaToMask On
        ZTest [_ZTest]
        Cull [_Cull]
    }
    Pass { Stencil { Comp NotEqual } BlendOp LogicalXor }
}
}