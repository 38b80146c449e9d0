# The screen's fonts: the 8 x 8, 8 x 14 and 8 x 16 console fonts, read from their PSF files at
# build time by our own reader and compiled into the platform library.
set(MARVILON_FONT_DIR /usr/share/consolefonts CACHE PATH "Where the Lat15-VGA console fonts are")
set(_font_files
    ${MARVILON_FONT_DIR}/Lat15-VGA8.psf.gz
    ${MARVILON_FONT_DIR}/Lat15-VGA14.psf.gz
    ${MARVILON_FONT_DIR}/Lat15-VGA16.psf.gz)
set(_font_deps "")
foreach(_f ${_font_files})
  if(EXISTS ${_f})
    list(APPEND _font_deps ${_f})
  else()
    message(WARNING "Console font ${_f} is missing (package console-setup-linux); text will show as boxes")
  endif()
endforeach()
add_executable(fontgen ${CMAKE_CURRENT_SOURCE_DIR}/kit/fontgen/fontgen.cpp)
set(_font_out ${CMAKE_CURRENT_BINARY_DIR}/generated/fonts.cpp)
add_custom_command(
  OUTPUT ${_font_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND fontgen ${_font_out} ${_font_files}
  DEPENDS fontgen ${_font_deps}
  COMMENT "Compiling the console fonts"
  VERBATIM)
target_sources(platform_kit PRIVATE ${_font_out})
