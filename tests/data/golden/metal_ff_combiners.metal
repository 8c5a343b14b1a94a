#include <metal_stdlib>
using namespace metal;
struct ffpMtlFShaderInput
{
	float4 v_color;
	float2 texcoord0;
    float4 fogColorPreMul;
    float4 fogVar;
};
struct ffpMtlFShaderOutput
{
	float4 fragData0 [[color(0)]];
};
struct ffpMtlFShaderUniform
{
	float4	textureEnvColor0;
	float4	textureEnvColor1;
	float4	textureEnvColor2;
	float4	textureEnvColor3;
	float4	alphaTestReference;
};
fragment ffpMtlFShaderOutput ffpMtlFShaderMain(
	ffpMtlFShaderInput mtl_i [[stage_in]],
	texture2d<float> tex0 [[texture(0)]], sampler smp0 [[sampler(0)]],
	texture2d<float> tex1 [[texture(1)]], sampler smp1 [[sampler(1)]],
	texture2d<float> tex2 [[texture(2)]], sampler smp2 [[sampler(2)]],
	constant ffpMtlFShaderUniform& mtl_u [[buffer(0)]]
)
{
	ffpMtlFShaderOutput mtl_o;
    float4 color = mtl_i.v_color;
    {
        /* Combiner 0 */
		float4 texture = tex0.sample(smp0, mtl_i.texcoord0);
		float4 prev = mtl_i.v_color;
		(void)prev;
        color.rgb = mix((prev).rgb, (texture).rgb, (mtl_i.v_color).a);
        color.a = ((float4(1.0) - mtl_u.textureEnvColor0).a - (mtl_i.v_color).a);
    }
    {
        /* Combiner 1 */
		float4 prev = color;
		(void)prev;
        color = float4(1.0);
    }
    {
        /* Combiner 2 */
		float4 prev = color;
		(void)prev;
        color = (mtl_u.textureEnvColor2).rgba;
    }
	color = color * mtl_i.fogVar + mtl_i.fogColorPreMul;
        discard_fragment();
	mtl_o.fragData0 = color;
	return mtl_o;
};
