#version 330 core
// One screen-space ellipse per instance: the splat's covariance projected through the camera's
// Jacobian, drawn as a 4-vertex strip over its 3-sigma axes. Splat data: three RGBA32UI texels
// per splat (x y z colour | xx xy xz yy | yz zz 0 0), read back as floats by their bits.
layout(std140) uniform U {
    vec4 m0; vec4 m1; vec4 m2; vec4 t;
    vec4 right; vec4 up; vec4 fwd; vec4 campos;
    vec4 fsk;  // focal, width, height, size squared (points)
};
uniform usamplerBuffer splat_data;
uniform usamplerBuffer splat_order;
out vec4 v_colour;
out vec2 v_uv;

// Clip space of a depth range 0..1 onto GL's -1..1.
vec4 to_gl_clip(vec4 c) { return vec4(c.xy, 2.0 * c.z - c.w, c.w); }

void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
    v_uv = corner;
    v_colour = vec4(0.0);
    gl_Position = to_gl_clip(vec4(0.0, 0.0, -3.0, 1.0));

    uint s = texelFetch(splat_order, gl_InstanceID).x;
    // An order made for an earlier, larger model may point past the data: texel fetches out of
    // range are undefined here, so such entries are skipped.
    if (s >= uint(textureSize(splat_data) / 3)) return;
    int base = int(s) * 3;
    uvec4 w0 = texelFetch(splat_data, base);
    vec4 t0 = uintBitsToFloat(w0);
    vec4 t1 = uintBitsToFloat(texelFetch(splat_data, base + 1));
    vec4 t2 = uintBitsToFloat(texelFetch(splat_data, base + 2));

    mat3 M = mat3(m0.xyz, m1.xyz, m2.xyz);
    vec3 pw = M * t0.xyz + t.xyz;
    vec3 rel = pw - campos.xyz;
    float z = dot(rel, fwd.xyz);
    if (z < 0.1) return;
    float x = dot(rel, right.xyz);
    float y = dot(rel, up.xyz);
    float sj = fsk.x / z;
    vec3 q1 = transpose(M) * ((right.xyz - fwd.xyz * (x / z)) * sj);
    vec3 q2 = transpose(M) * ((up.xyz - fwd.xyz * (y / z)) * sj);
    mat3 S = mat3(t1.x, t1.y, t1.z,
                  t1.y, t1.w, t2.x,
                  t1.z, t2.x, t2.y);
    float k2 = fsk.w;
    float A = dot(q1, S * q1) * k2 + 0.15;
    float B = dot(q1, S * q2) * k2;
    float D = dot(q2, S * q2) * k2 + 0.15;
    float mid = 0.5 * (A + D);
    float sd = sqrt(max((A - D) * (A - D) / 4.0 + B * B, 0.0));
    float l1 = max(mid + sd, 1e-8);
    float l2 = max(mid - sd, 1e-8);
    vec2 dir = vec2(B, l1 - A);
    float len2 = dot(dir, dir);
    dir = len2 < 1e-18 ? vec2(1.0, 0.0) : dir * inversesqrt(len2);
    float e1 = 3.0 * sqrt(l1);
    float e2 = 3.0 * sqrt(l2);
    if (e2 < 0.5 && e1 > 60.0 * e2) return;  // needles

    uint cw = w0.w;
    vec4 c = vec4(uvec4(cw, cw >> 8u, cw >> 16u, cw >> 24u) & 255u) / 255.0;
    float alpha = c.a;
    float g1 = max(0.9 / e1, 1.0);
    float g2 = max(0.9 / e2, 1.0);
    alpha /= g1 * g2;
    e1 *= g1;
    e2 *= g2;
    if (e1 > 600.0 || alpha < 0.008) return;

    vec2 sc = vec2(fsk.y * 0.5 + fsk.x * x / z, fsk.z * 0.5 - fsk.x * y / z);
    vec2 ax1 = vec2(dir.x * e1, -dir.y * e1);
    vec2 ax2 = vec2(dir.y * e2, dir.x * e2);
    vec2 p = sc + corner.x * ax1 + corner.y * ax2;
    gl_Position = to_gl_clip(vec4(2.0 * p.x / fsk.y - 1.0, 1.0 - 2.0 * p.y / fsk.z, 0.0, 1.0));
    v_colour = vec4(c.rgb, alpha);
}
