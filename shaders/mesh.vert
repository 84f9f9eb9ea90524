#version 330 core
// The textured mesh: world = m · p + t, clip = vp · world (depth range 0..1, brought onto GL's).
layout(std140) uniform U {
    mat4 vp;
    mat3 m;
    vec4 t;
    vec4 light;
};
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
out vec2 v_uv;
out vec3 v_normal;
void main() {
    vec4 c = vp * vec4(m * position + t.xyz, 1.0);
    gl_Position = vec4(c.xy, 2.0 * c.z - c.w, c.w);
    v_uv = uv;
    v_normal = m * normal;
}
