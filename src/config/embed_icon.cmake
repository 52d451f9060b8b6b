# Writes the default window icon (32 x 32 RGBA, 4096 bytes) as a C++ source.
# -DINPUT=<icon-32.rgba> -DOUTPUT=<default_icon.cpp>. Without the input file it draws a
# placeholder: an orange disc with two dark eyes on a transparent ground.
if(EXISTS "${INPUT}")
  file(SIZE "${INPUT}" size)
  if(NOT size EQUAL 4096)
    message(FATAL_ERROR "${INPUT} must hold 32 x 32 RGBA pixels (4096 bytes), not ${size}")
  endif()
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
else()
  set(bytes "")
  foreach(y RANGE 31)
    foreach(x RANGE 31)
      math(EXPR dx "2 * ${x} - 31")
      math(EXPR dy "2 * ${y} - 31")
      math(EXPR disc "${dx} * ${dx} + ${dy} * ${dy}")
      math(EXPR lx "2 * ${x} - 21")
      math(EXPR rx "2 * ${x} - 41")
      math(EXPR ey "2 * ${y} - 25")
      math(EXPR left "${lx} * ${lx} + ${ey} * ${ey}")
      math(EXPR right "${rx} * ${rx} + ${ey} * ${ey}")
      if(left LESS_EQUAL 16 OR right LESS_EQUAL 16)
        string(APPEND bytes "0x3a,0x2a,0x1e,0xff,")
      elseif(disc LESS_EQUAL 900)
        string(APPEND bytes "0xf2,0x9b,0x38,0xff,")
      else()
        string(APPEND bytes "0x00,0x00,0x00,0x00,")
      endif()
    endforeach()
  endforeach()
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from icons/icon-32.rgba; do not edit.
#include <cstdint>

namespace quillet::config {
extern const uint8_t kDefaultIconRgba[4096];
const uint8_t kDefaultIconRgba[4096] = {${bytes}};
}  // namespace quillet::config
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
