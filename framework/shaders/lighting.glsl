// Scene lighting for the lit fragment stages.
//
// The scene renderer sets these uniforms on every object it draws: the ambient light
// ("ambientColor", premultiplied and linearised, and "ambientBrightness"), up to 32 point lights
// and 32 spot lights (colour, brightness, world position, range, sharpness; spot lights also a
// direction and a cone angle in radians) with their counts, and the camera's world position.
// Positions and normals arrive in world space through `fragmentPosition` and the normal given
// to calculateLighting.
//
// Each light adds a Lambert diffuse term and a Blinn-Phong specular term scaled by its colour,
// its brightness and its attenuation: 1 at the light, falling to 0 at `range`; `sharpness`
// (0..1) blends the fall-off from smooth to a hard edge. A spot light is limited to its cone,
// with an edge that `sharpness` hardens in the same way.
varying vec3 fragmentPosition;

struct KezGlslPointLight
{
	vec4 color;
	float brightness;
	vec3 position;
	float range;
	float sharpness;
};

struct KezGlslSpotLight
{
	vec4 color;
	float brightness;
	vec3 position;
	vec3 direction;
	float cone;
	float range;
	float sharpness;
};

uniform vec4 ambientColor;
uniform float ambientBrightness;
uniform int pointLightCount;
uniform KezGlslPointLight pointLights[32];
uniform int spotLightCount;
uniform KezGlslSpotLight spotLights[32];
uniform vec3 cameraPosition;

float KezGlslLighting_attenuation(float distance, float range, float sharpness)
{
	if (range <= 0.)
		return 0.;
	float linear = clamp(1. - distance / range, 0., 1.);
	float soft = linear * linear;
	float hard = distance <= range ? 1. : 0.;
	return mix(soft, hard, clamp(sharpness, 0., 1.));
}

void KezGlslLighting_add(vec3 lightColor, vec3 toLight, float attenuation, float specularPower, vec3 normal, vec3 toEye,
                         inout vec3 diffuse, inout vec3 specular)
{
	float lambert = max(dot(normal, toLight), 0.);
	diffuse += lightColor * lambert * attenuation;
	if (lambert > 0.)
	{
		vec3 halfway = normalize(toLight + toEye);
		specular += lightColor * pow(max(dot(normal, halfway), 0.), specularPower) * attenuation;
	}
}

void calculateLighting(float specularPower, vec3 normal, inout vec3 ambient, inout vec3 diffuse, inout vec3 specular)
{
	ambient += ambientColor.rgb * ambientBrightness;

	vec3 n = length(normal) > 0. ? normalize(normal) : vec3(0., 0., 1.);
	if (!gl_FrontFacing)
		n = -n;
	vec3 toEyeVector = cameraPosition - fragmentPosition;
	vec3 toEye = length(toEyeVector) > 0. ? normalize(toEyeVector) : vec3(0., 0., 1.);

	for (int i = 0; i < 32; ++i)
	{
		if (i >= pointLightCount)
			break;
		vec3 toLightVector = pointLights[i].position - fragmentPosition;
		float distance = length(toLightVector);
		vec3 toLight = distance > 0. ? toLightVector / distance : n;
		float attenuation = KezGlslLighting_attenuation(distance, pointLights[i].range, pointLights[i].sharpness);
		KezGlslLighting_add(pointLights[i].color.rgb * pointLights[i].brightness, toLight, attenuation, specularPower, n, toEye,
		                    diffuse, specular);
	}

	for (int i = 0; i < 32; ++i)
	{
		if (i >= spotLightCount)
			break;
		vec3 toLightVector = spotLights[i].position - fragmentPosition;
		float distance = length(toLightVector);
		vec3 toLight = distance > 0. ? toLightVector / distance : n;
		float attenuation = KezGlslLighting_attenuation(distance, spotLights[i].range, spotLights[i].sharpness);
		vec3 direction = length(spotLights[i].direction) > 0. ? normalize(spotLights[i].direction) : vec3(0., 0., -1.);
		float angle = acos(clamp(dot(-toLight, direction), -1., 1.));
		float halfCone = spotLights[i].cone * 0.5;
		float edge = halfCone * (1. - clamp(spotLights[i].sharpness, 0., 1.));
		float inCone = 1. - smoothstep(halfCone - edge, halfCone + 1e-4, angle);
		KezGlslLighting_add(spotLights[i].color.rgb * spotLights[i].brightness, toLight, attenuation * inCone, specularPower, n,
		                    toEye, diffuse, specular);
	}
}
