// Sampling functions behind the image macros of shader texts (IMG_PIXEL, IMG_NORM_PIXEL,
// IMG_THIS_PIXEL, IMG_THIS_NORM_PIXEL). The shader module expands each macro into one of these
// calls, passing the image's derived uniforms, which it sets at activation:
//   _<image>_imgRect: the sampled region in texture coordinates (0, 0, 1, 1) for a 2D texture,
//                     (0, 0, width, height) for a rectangle texture;
//   _<image>_imgSize: the image's size in pixels;
//   _<image>_flip:    1 to sample the image upside down.
// `isf_FragNormCoord`, the fragment's normalised position, is the default vertex stage's texture
// coordinate unless the including text defines it first.
#ifndef isf_FragNormCoord
#define isf_FragNormCoord fragmentTextureCoordinate
#endif

vec2 KezGlslImage_regionCoordinate(vec4 imgRect, int flip, vec2 normalized)
{
	vec2 n = flip != 0 ? vec2(normalized.x, 1. - normalized.y) : normalized;
	return imgRect.xy + n * imgRect.zw;
}

vec4 VVSAMPLER_2DBYNORM(sampler2D image, vec4 imgRect, vec2 imgSize, int flip, vec2 normalized)
{
	return texture2D(image, KezGlslImage_regionCoordinate(imgRect, flip, normalized));
}

vec4 VVSAMPLER_2DBYPIXEL(sampler2D image, vec4 imgRect, vec2 imgSize, int flip, vec2 pixel)
{
	return VVSAMPLER_2DBYNORM(image, imgRect, imgSize, flip, pixel / max(imgSize, vec2(1.)));
}

vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect image, vec4 imgRect, vec2 imgSize, int flip, vec2 normalized)
{
	return texture2DRect(image, KezGlslImage_regionCoordinate(imgRect, flip, normalized));
}

vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect image, vec4 imgRect, vec2 imgSize, int flip, vec2 pixel)
{
	return VVSAMPLER_2DRECTBYNORM(image, imgRect, imgSize, flip, pixel / max(imgSize, vec2(1.)));
}
