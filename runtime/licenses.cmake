# Copies, at build time, the Debian copyright file of every library the application links (and
# of the libraries those bring along) into the application folder's licence folder, one file per
# library under a plain name. `--kez-licenses` prints them.
#
# Each entry is <file name>:<package-name glob>; the first installed package matching the glob
# (development packages left out) gives /usr/share/doc/<package>/copyright.
set(KEZ_LICENSE_PACKAGES
  "json-c:libjson-c[0-9]*"
  "http-parser:libhttp-parser[0-9]*"
  "zeromq:libzmq[0-9]*"
  "libsodium:libsodium[0-9]*"
  "openpgm:libpgm-[0-9]*"
  "glfw:libglfw3"
  "libglvnd:libgl1"
  "mesa:libegl-mesa0"
  "llvm:libllvm[0-9]*"
  "libdrm:libdrm2"
  "ffmpeg:libavcodec[0-9]*"
  "x264:libx264-[0-9]*"
  "freetype:libfreetype6"
  "harfbuzz:libharfbuzz0b"
  "fontconfig:libfontconfig1"
  "expat:libexpat1"
  "libpng:libpng16-16"
  "zlib:zlib1g"
  "icu:libicu[0-9]*"
  "libx11:libx11-6"
  "libxcb:libxcb1"
  "libxext:libxext6"
  "libxrandr:libxrandr2"
  "libxrender:libxrender1"
  "pnp-ids:hwdata"
  "gcc-runtime:libgcc-s1"
  "glibc:libc6")

set(KEZ_LICENSE_OUTPUTS "")
foreach(entry ${KEZ_LICENSE_PACKAGES})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 pattern)
  file(GLOB candidates LIST_DIRECTORIES false "/usr/share/doc/${pattern}/copyright")
  list(FILTER candidates EXCLUDE REGEX "-dev/")
  list(FILTER candidates EXCLUDE REGEX "-doc/")
  list(SORT candidates)
  if(NOT candidates)
    message(STATUS "Licence of ${name}: no package matching ${pattern} is installed")
    continue()
  endif()
  list(GET candidates 0 source)
  set(output ${KEZ_LICENSES_DIR}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    DEPENDS ${source}
    COMMENT "Licence of ${name}")
  list(APPEND KEZ_LICENSE_OUTPUTS ${output})
endforeach()

add_custom_target(kez_licenses ALL DEPENDS ${KEZ_LICENSE_OUTPUTS})
if(TARGET kez-composition)
  add_dependencies(kez-composition kez_licenses)
endif()
