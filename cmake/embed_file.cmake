# Writes a C++ source holding the bytes of INPUT as `lum_embed_NAME` (with a trailing NUL) and their
# count as `lum_embed_NAME_size` (cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake).
# The assembler reads the bytes itself: a 3 MB font written out as an initialiser took 15 s of a
# core to generate and compile, this takes a tenth of a second. The file's digest is part of the
# source so that the compiler cache, which never reads INPUT, sees a changed file.
file(SIZE "${INPUT}" size)
file(MD5 "${INPUT}" digest)
string(REPLACE "\\" "\\\\" path "${INPUT}")
string(REPLACE "\"" "\\\"" path "${path}")
string(REPLACE "\\" "\\\\" path "${path}")
string(REPLACE "\"" "\\\"" path "${path}")
set(sym "lum_embed_${NAME}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "__asm__(\n"
  "    \"  .section .rodata\\n\"\n"
  "    \"  .global ${sym}\\n\"\n"
  "    \"  .type ${sym}, @object\\n\"\n"
  "    \"  .balign 16\\n\"\n"
  "    \"${sym}:\\n\"\n"
  "    \"  .incbin \\\"${path}\\\"\\n\"\n"
  "    \"  .byte 0\\n\"\n"
  "    \"  .size ${sym}, ${size} + 1\\n\"\n"
  "    \"  .global ${sym}_size\\n\"\n"
  "    \"  .type ${sym}_size, @object\\n\"\n"
  "    \"  .balign 8\\n\"\n"
  "    \"${sym}_size:\\n\"\n"
  "    \"  .quad ${size}\\n\"\n"
  "    \"  .size ${sym}_size, 8\\n\"\n"
  "    \"  .previous\\n\"\n"
  "    \"  # md5 ${digest}\\n\");\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
