#version 330 core
// Two-sided light: OBJ face orientation cannot be trusted. The texture is sRGB, so sampling
// gives linear colour, and the sRGB target encodes it again on write.
layout(std140) uniform U {
    mat4 vp;
    mat3 m;
    vec4 t;
    vec4 light;
};
uniform sampler2D material;
in vec2 v_uv;
in vec3 v_normal;
out vec4 colour;
void main() {
    vec4 c = texture(material, v_uv);
    vec3 n = normalize(v_normal);
    float l = 0.45 + 0.6 * abs(dot(n, normalize(light.xyz)));
    colour = vec4(c.rgb * l, 1.0);
}
