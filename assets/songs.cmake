# Speaker songs 1-5: scores in assets/songs/ compiled by songc into build/songs/musicN.sng,
# which go into the demo library.
set(song_dir ${CMAKE_BINARY_DIR}/songs)
file(MAKE_DIRECTORY ${song_dir})
foreach(n 1 2 3 4 5)
  set(score ${CMAKE_CURRENT_SOURCE_DIR}/songs/music${n}.txt)
  set(song ${song_dir}/music${n}.sng)
  add_custom_command(OUTPUT ${song}
    COMMAND songc ${score} ${song}
    DEPENDS songc ${score}
    COMMENT "Compiling speaker song music${n}.sng"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY DEMO_FGI_MEMBERS ${song})
endforeach()
