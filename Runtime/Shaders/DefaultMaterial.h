#pragma once

class Object;

// The material shared by every caller that needs a default (a material on
// the shader "Standard"). There are no shaders yet, so there is none: null.
Object* GetDefaultMaterial();
