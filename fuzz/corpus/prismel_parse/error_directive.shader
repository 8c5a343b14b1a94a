Shader "Stopped" {
#error the build stops here
SubShader { Pass { } }
}
