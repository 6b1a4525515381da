// Cheap stateless pseudo-random values in 0..1 from a 2D coordinate (hash by sine products),
// for dithering and noise.
float KezGlsl_random2D1D(vec2 co)
{
	return fract(sin(dot(co, vec2(12.9898, 78.233))) * 43758.5453);
}

vec2 KezGlsl_random2D2D(vec2 co)
{
	return vec2(fract(sin(dot(co, vec2(12.9898, 78.233))) * 43758.5453),
	            fract(sin(dot(co, vec2(39.3468, 11.1351))) * 24634.6345));
}

vec3 KezGlsl_random2D3D(vec2 co)
{
	return vec3(fract(sin(dot(co, vec2(12.9898, 78.233))) * 43758.5453),
	            fract(sin(dot(co, vec2(39.3468, 11.1351))) * 24634.6345),
	            fract(sin(dot(co, vec2(73.1560, 52.2350))) * 35279.9132));
}
