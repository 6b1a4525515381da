// Four-dimensional simplex gradient noise, computed in single precision exactly as the CPU
// gradient-noise module does (Ken Perlin's permutation, Stefan Gustavson's formulation with the
// skew 0.309017, the unskew 0.1381966, radius 0.6 and scale 27), so that GPU and CPU
// deformation agree.
//
// snoise4D(p) -> float in about -1..1; snoise4D3D(p) -> (snoise4D(p - 1), snoise4D(p),
// snoise4D(p + 1)). Bit operations are written as float arithmetic on small whole numbers,
// which is exact.

const float KezGlslNoise4D_perm[256] = float[256](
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

float KezGlslNoise4D_p(float index)
{
	return KezGlslNoise4D_perm[int(mod(index, 256.))];
}

// Whether bit `bitValue` (1, 2 or 4) of the whole number h is set.
bool KezGlslNoise4D_bit(float h, float bitValue)
{
	return mod(floor(h / bitValue), 2.) >= 1.;
}

float KezGlslNoise4D_grad(float hash, float x, float y, float z, float w)
{
	float h = mod(hash, 32.);
	float u = h < 24. ? x : y;
	float v = h < 16. ? y : z;
	float t = h < 8. ? z : w;
	return (KezGlslNoise4D_bit(h, 1.) ? -u : u)
	     + (KezGlslNoise4D_bit(h, 2.) ? -v : v)
	     + (KezGlslNoise4D_bit(h, 4.) ? -t : t);
}

float KezGlslNoise4D_corner(vec4 offset, float hash)
{
	float t = 0.6 - offset.x * offset.x - offset.y * offset.y - offset.z * offset.z - offset.w * offset.w;
	if (t < 0.)
		return 0.;
	t *= t;
	return t * t * KezGlslNoise4D_grad(hash, offset.x, offset.y, offset.z, offset.w);
}

float KezGlslNoise4D_hash(vec4 cell, vec4 steps)
{
	return KezGlslNoise4D_p(cell.x + steps.x + KezGlslNoise4D_p(cell.y + steps.y + KezGlslNoise4D_p(cell.z + steps.z + KezGlslNoise4D_p(cell.w + steps.w))));
}

float snoise4D(vec4 p)
{
	float s = (p.w + (p.z + (p.x + p.y))) * 0.309017;
	vec4 cell = vec4(floor(p.x + s), floor(p.y + s), floor(p.z + s), floor(p.w + s));
	float t = (cell.x + cell.y + cell.z + cell.w) * 0.1381966;
	vec4 d0 = vec4(p.x - (cell.x - t), p.y - (cell.y - t), p.z - (cell.z - t), p.w - (cell.w - t));

	// Rank the offsets; ties favour the later coordinate.
	vec4 rank = vec4(0.);
	if (d0.x > d0.y) rank.x += 1.; else rank.y += 1.;
	if (d0.x > d0.z) rank.x += 1.; else rank.z += 1.;
	if (d0.y > d0.z) rank.y += 1.; else rank.z += 1.;
	if (d0.x > d0.w) rank.x += 1.; else rank.w += 1.;
	if (d0.y > d0.w) rank.y += 1.; else rank.w += 1.;
	if (d0.z > d0.w) rank.z += 1.; else rank.w += 1.;
	vec4 step1 = vec4(greaterThanEqual(rank, vec4(3.)));
	vec4 step2 = vec4(greaterThanEqual(rank, vec4(2.)));
	vec4 step3 = vec4(greaterThanEqual(rank, vec4(1.)));

	vec4 d1 = (d0 - step1) + 0.1381966;
	vec4 d2 = (d0 - step2) + 0.2763932;
	vec4 d3 = (d0 - step3) + 0.41458982;
	vec4 d4 = (d0 - 1.) + 0.5527864;

	vec4 wrapped = mod(cell, 256.);
	float n = KezGlslNoise4D_corner(d0, KezGlslNoise4D_hash(wrapped, vec4(0.)));
	n += KezGlslNoise4D_corner(d1, KezGlslNoise4D_hash(wrapped, step1));
	n += KezGlslNoise4D_corner(d2, KezGlslNoise4D_hash(wrapped, step2));
	n += KezGlslNoise4D_corner(d3, KezGlslNoise4D_hash(wrapped, step3));
	n += KezGlslNoise4D_corner(d4, KezGlslNoise4D_hash(wrapped, vec4(1.)));
	return 27. * n;
}

vec3 snoise4D3D(vec4 p)
{
	return vec3(snoise4D(p - 1.), snoise4D(p), snoise4D(p + 1.));
}
