# The demo pictures talvir0.pcx ... talvir10.pcx, drawn by picgen.
if(TARGET picgen)
  set(picture_dir ${CMAKE_CURRENT_BINARY_DIR}/pictures)
  set(pictures "")
  foreach(i RANGE 0 10)
    list(APPEND pictures ${picture_dir}/talvir${i}.pcx)
  endforeach()
  add_custom_command(OUTPUT ${pictures}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${picture_dir}
                     COMMAND picgen ${picture_dir}
                     DEPENDS picgen
                     COMMENT "Drawing the demo pictures")
  set_property(GLOBAL APPEND PROPERTY DEMO_FGI_MEMBERS ${pictures})
else()
  message(WARNING "picgen is not built (libimagequant missing): the demo library has no pictures")
endif()
