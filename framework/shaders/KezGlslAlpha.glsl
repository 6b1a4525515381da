// Texture sampling and transparency helpers for fragment stages.
// Textures hold colours premultiplied by alpha; the samples are returned as stored.
vec4 KezGlsl_sample(sampler2D textureSampler, vec2 textureCoordinate)
{
	return texture2D(textureSampler, textureCoordinate);
}

// Rectangle textures are addressed in pixels.
vec4 KezGlsl_sampleRect(sampler2DRect textureSampler, vec2 pixelCoordinate)
{
	return texture2DRect(textureSampler, pixelCoordinate);
}

// Drops fragments that are fully transparent, so that they write no depth either.
void KezGlsl_discardInvisible(float alpha)
{
	if (alpha <= 0.)
		discard;
}
