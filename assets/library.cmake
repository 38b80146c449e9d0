# The demo image library marvilon.fgi: every file appended to DEMO_FGI_MEMBERS (pictures,
# speaker songs), in the order they were appended.
get_property(fgi_members GLOBAL PROPERTY DEMO_FGI_MEMBERS)
if(TARGET fgi AND fgi_members)
  add_custom_command(OUTPUT ${DEMO_DIR}/marvilon.fgi
                     COMMAND fgi build ${DEMO_DIR}/marvilon.fgi ${fgi_members}
                     DEPENDS fgi ${fgi_members}
                     COMMENT "Building the demo image library")
  set_property(GLOBAL APPEND PROPERTY DEMO_FILES ${DEMO_DIR}/marvilon.fgi)
else()
  message(WARNING "fgi is not built or nothing goes into it: the demo has no marvilon.fgi")
endif()
