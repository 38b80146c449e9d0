# Speaks TEXT with espeak-ng and converts it to an 8-bit unsigned mono Creative Voice File
# of about 11 kHz at OUT, which must stay under the board's 64000-byte limit for cues.
# cmake -DESPEAK=... -DSOX=... -DTEXT=... -DOUT=... -P make_cue.cmake
set(wav ${OUT}.wav)
execute_process(COMMAND ${ESPEAK} -w ${wav} "${TEXT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "espeak-ng failed for ${OUT}")
endif()
# Normalised to just under full scale: espeak-ng speaks softly next to the speaker's tunes.
# -R: the dither noise of the step down to 8 bits is the same at every build, and so the cue.
execute_process(COMMAND ${SOX} -R ${wav} -r 11025 -c 1 -b 8 -e unsigned-integer ${OUT} norm -1
                RESULT_VARIABLE rc)
file(REMOVE ${wav})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sox failed for ${OUT}")
endif()
file(SIZE ${OUT} size)
if(size GREATER_EQUAL 64000)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${OUT} is ${size} bytes; a cue must stay under 64000")
endif()
