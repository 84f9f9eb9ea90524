# Writes a C source holding the bytes of INPUT as `lum_embed_NAME` and its size as
# `lum_embed_NAME_size` (cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "extern \"C\" {\n"
  "extern const unsigned char lum_embed_${NAME}[];\n"
  "extern const unsigned long lum_embed_${NAME}_size;\n"
  "const unsigned char lum_embed_${NAME}[] = {${body}0x00};\n"
  "const unsigned long lum_embed_${NAME}_size = ${size};\n"
  "}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
