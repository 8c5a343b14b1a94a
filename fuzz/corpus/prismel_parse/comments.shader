/* a comment /* with a nested one */ still inside */
Shader "Comments" { // to the end of the line
    /** stars ***/ SubShader { Pass { /* */ } }
}