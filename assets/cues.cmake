# The five voice cues, spoken by espeak-ng and made into Creative Voice Files by sox, in the
# demo directory. Without either tool the cues are left out and the board runs without them.
find_program(ESPEAK_NG espeak-ng)
find_program(SOX sox)
if(NOT ESPEAK_NG OR NOT SOX)
  message(WARNING "espeak-ng or sox not found: the demo has no voice cues")
  return()
endif()
set(cue_names message comingup tankyou mailbox bye)
set(cue_texts
  "Hello. Do you want to leave a message?"
  "Coming up: a note for you to write."
  "Thank you!"
  "Your message is in the mailbox."
  "Goodbye!")
foreach(i RANGE 4)
  list(GET cue_names ${i} name)
  list(GET cue_texts ${i} text)
  set(cue ${DEMO_DIR}/${name}.voc)
  add_custom_command(OUTPUT ${cue}
    COMMAND ${CMAKE_COMMAND} -DESPEAK=${ESPEAK_NG} -DSOX=${SOX} "-DTEXT=${text}" -DOUT=${cue}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cues/make_cue.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cues/make_cue.cmake
    COMMENT "Speaking voice cue ${name}.voc"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY DEMO_FILES ${cue})
endforeach()
