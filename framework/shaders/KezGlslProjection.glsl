// Projection of view-space positions into clip space for the scene shaders.
//
// The scene renderer sets `projectionMatrix` and `cameraMatrixInverse` (the inverse of the
// camera's world transform) on every object it draws, and `useFisheyeProjection` to 1 for
// fisheye cameras. Positions handed to KezGlsl_projectPosition are in world space (the object's
// model matrix already applied); this function brings them into the camera's space and then
// projects them.
//
// Fisheye projection (equidistant): the renderer leaves in `projectionMatrix` the values
//   [0][0] = 1 / half the horizontal field of view in radians,
//   [1][1] = 1 / half the vertical field of view in radians,
//   [2][2] and [3][2] the usual depth terms of a perspective matrix for the near and far planes.
// A direction at angle a from the camera's viewing axis then lands at a distance of
// a × [0][0] from the centre of the frame.
uniform mat4 projectionMatrix;
uniform bool useFisheyeProjection;
uniform mat4 cameraMatrixInverse;

vec4 KezGlsl_projectPosition(vec4 position)
{
	vec4 cameraPosition = cameraMatrixInverse * position;
	if (useFisheyeProjection)
	{
		// Depth by distance from the camera, so that directions behind it still project.
		vec3 p = cameraPosition.xyz / cameraPosition.w;
		float distance = max(length(p), 1e-6);
		vec3 direction = p / distance;
		float angle = acos(clamp(-direction.z, -1., 1.));
		float planar = length(direction.xy);
		vec2 onFrame = planar > 0. ? direction.xy / planar * angle : vec2(0.);
		float depth = projectionMatrix[2][2] * -distance + projectionMatrix[3][2];
		return vec4(onFrame.x * projectionMatrix[0][0] * distance, onFrame.y * projectionMatrix[1][1] * distance, depth, distance);
	}
	return projectionMatrix * cameraPosition;
}

vec4 KezGlsl_projectPosition(vec3 position)
{
	return KezGlsl_projectPosition(vec4(position, 1.));
}
