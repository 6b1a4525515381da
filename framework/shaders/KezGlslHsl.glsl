// Conversions between RGB and HSL (hue, saturation, lightness; each in 0..1).
vec3 KezGlsl_rgbToHsl(vec3 c)
{
	float maximum = max(max(c.r, c.g), c.b);
	float minimum = min(min(c.r, c.g), c.b);
	float lightness = (maximum + minimum) * 0.5;
	float delta = maximum - minimum;
	if (delta <= 0.)
		return vec3(0., 0., lightness);
	float saturation = lightness < 0.5 ? delta / (maximum + minimum) : delta / (2. - maximum - minimum);
	float hue;
	if (maximum == c.r)
		hue = (c.g - c.b) / delta + (c.g < c.b ? 6. : 0.);
	else if (maximum == c.g)
		hue = (c.b - c.r) / delta + 2.;
	else
		hue = (c.r - c.g) / delta + 4.;
	return vec3(hue / 6., saturation, lightness);
}

float KezGlsl_hueToRgb(float p, float q, float t)
{
	t = fract(t);
	if (t < 1. / 6.)
		return p + (q - p) * 6. * t;
	if (t < 0.5)
		return q;
	if (t < 2. / 3.)
		return p + (q - p) * (2. / 3. - t) * 6.;
	return p;
}

vec3 KezGlsl_hslToRgb(vec3 hsl)
{
	if (hsl.y <= 0.)
		return vec3(hsl.z);
	float q = hsl.z < 0.5 ? hsl.z * (1. + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
	float p = 2. * hsl.z - q;
	return vec3(KezGlsl_hueToRgb(p, q, hsl.x + 1. / 3.),
	            KezGlsl_hueToRgb(p, q, hsl.x),
	            KezGlsl_hueToRgb(p, q, hsl.x - 1. / 3.));
}
