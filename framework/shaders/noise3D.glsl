// Three-dimensional simplex gradient noise (Ken Perlin's permutation, skew 1/3, unskew 1/6,
// radius 0.6, scale 32, the gradients of Improved Noise) and a fractal sum of it.
//
// snoise3D(p) -> float in about -1..1.
// snoise3D2DFractal(p, levels, roughness, spacing) -> two independent fractal noise values
// (the second sampled at a shifted position): `levels` octaves (at least 1, at most 16); each
// octave's frequency is the previous one's times `spacing` and its amplitude the previous
// one's times `roughness`; the sum is divided by the sum of the amplitudes.

const float KezGlslNoise3D_perm[256] = float[256](
	151., 160., 137., 91., 90., 15., 131., 13., 201., 95., 96., 53., 194., 233., 7., 225.,
	140., 36., 103., 30., 69., 142., 8., 99., 37., 240., 21., 10., 23., 190., 6., 148.,
	247., 120., 234., 75., 0., 26., 197., 62., 94., 252., 219., 203., 117., 35., 11., 32.,
	57., 177., 33., 88., 237., 149., 56., 87., 174., 20., 125., 136., 171., 168., 68., 175.,
	74., 165., 71., 134., 139., 48., 27., 166., 77., 146., 158., 231., 83., 111., 229., 122.,
	60., 211., 133., 230., 220., 105., 92., 41., 55., 46., 245., 40., 244., 102., 143., 54.,
	65., 25., 63., 161., 1., 216., 80., 73., 209., 76., 132., 187., 208., 89., 18., 169.,
	200., 196., 135., 130., 116., 188., 159., 86., 164., 100., 109., 198., 173., 186., 3., 64.,
	52., 217., 226., 250., 124., 123., 5., 202., 38., 147., 118., 126., 255., 82., 85., 212.,
	207., 206., 59., 227., 47., 16., 58., 17., 182., 189., 28., 42., 223., 183., 170., 213.,
	119., 248., 152., 2., 44., 154., 163., 70., 221., 153., 101., 155., 167., 43., 172., 9.,
	129., 22., 39., 253., 19., 98., 108., 110., 79., 113., 224., 232., 178., 185., 112., 104.,
	218., 246., 97., 228., 251., 34., 242., 193., 238., 210., 144., 12., 191., 179., 162., 241.,
	81., 51., 145., 235., 249., 14., 239., 107., 49., 192., 214., 31., 181., 199., 106., 157.,
	184., 84., 204., 176., 115., 121., 50., 45., 127., 4., 150., 254., 138., 236., 205., 93.,
	222., 114., 67., 29., 24., 72., 243., 141., 128., 195., 78., 66., 215., 61., 156., 180.);

float KezGlslNoise3D_p(float index)
{
	return KezGlslNoise3D_perm[int(mod(index, 256.))];
}

bool KezGlslNoise3D_bit(float h, float bitValue)
{
	return mod(floor(h / bitValue), 2.) >= 1.;
}

float KezGlslNoise3D_grad(float hash, vec3 d)
{
	float h = mod(hash, 16.);
	float u = h < 8. ? d.x : d.y;
	float v = h < 4. ? d.y : ((h == 12. || h == 14.) ? d.x : d.z);
	return (KezGlslNoise3D_bit(h, 1.) ? -u : u) + (KezGlslNoise3D_bit(h, 2.) ? -v : v);
}

float KezGlslNoise3D_corner(vec3 d, vec3 cell, vec3 steps)
{
	float t = 0.6 - dot(d, d);
	if (t < 0.)
		return 0.;
	float hash = KezGlslNoise3D_p(cell.x + steps.x + KezGlslNoise3D_p(cell.y + steps.y + KezGlslNoise3D_p(cell.z + steps.z)));
	t *= t;
	return t * t * KezGlslNoise3D_grad(hash, d);
}

float snoise3D(vec3 p)
{
	float s = (p.z + (p.x + p.y)) * 0.333333333;
	vec3 cell = floor(p + s);
	float t = (cell.x + cell.y + cell.z) * 0.166666667;
	vec3 d0 = p - (cell - t);
	vec3 step1;
	vec3 step2;
	if (d0.x >= d0.y)
	{
		if (d0.y >= d0.z)      { step1 = vec3(1., 0., 0.); step2 = vec3(1., 1., 0.); }
		else if (d0.x >= d0.z) { step1 = vec3(1., 0., 0.); step2 = vec3(1., 0., 1.); }
		else                   { step1 = vec3(0., 0., 1.); step2 = vec3(1., 0., 1.); }
	}
	else
	{
		if (d0.y < d0.z)       { step1 = vec3(0., 0., 1.); step2 = vec3(0., 1., 1.); }
		else if (d0.x < d0.z)  { step1 = vec3(0., 1., 0.); step2 = vec3(0., 1., 1.); }
		else                   { step1 = vec3(0., 1., 0.); step2 = vec3(1., 1., 0.); }
	}
	vec3 wrapped = mod(cell, 256.);
	float n = KezGlslNoise3D_corner(d0, wrapped, vec3(0.));
	n += KezGlslNoise3D_corner(d0 - step1 + 0.166666667, wrapped, step1);
	n += KezGlslNoise3D_corner(d0 - step2 + 0.333333334, wrapped, step2);
	n += KezGlslNoise3D_corner(d0 - 1. + 0.500000001, wrapped, vec3(1.));
	return 32. * n;
}

vec2 snoise3D2DFractal(vec3 p, int levels, float roughness, float spacing)
{
	vec2 sum = vec2(0.);
	float amplitude = 1.;
	float amplitudeSum = 0.;
	vec3 q = p;
	for (int level = 0; level < 16; ++level)
	{
		if (level > 0 && level >= levels)
			break;
		sum += amplitude * vec2(snoise3D(q), snoise3D(q + vec3(31.416, -47.853, 12.793)));
		amplitudeSum += amplitude;
		amplitude *= roughness;
		q *= spacing;
	}
	return amplitudeSum > 0. ? sum / amplitudeSum : sum;
}
