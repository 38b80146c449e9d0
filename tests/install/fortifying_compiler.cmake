# The build with a compiler that defines _FORTIFY_SOURCE itself in an optimised build, as
# Ubuntu's does (at level 3): a file of the programs compiles without a word, warnings as
# errors. Run as cmake -DSOURCE=... -DWORK=... -DCC=... -DCXX=... -P fortifying_compiler.cmake.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(compiler cc ${CC} c++ ${CXX})
  if(NOT name)
    set(name ${compiler})
    continue()
  endif()
  file(WRITE ${WORK}/${name} "#!/bin/sh\nexec '${compiler}' -D_FORTIFY_SOURCE=3 \"$@\"\n")
  file(CHMOD ${WORK}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  unset(name)
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -G "Unix Makefiles" -S ${SOURCE} -B ${WORK}/build
                        -DCMAKE_C_COMPILER=${WORK}/cc -DCMAKE_CXX_COMPILER=${WORK}/c++
                        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVILON_WERROR=ON
                        -DBUILD_TESTING=OFF
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the build cannot be set up with that compiler:\n${said}")
endif()
execute_process(COMMAND make -C ${WORK}/build/tools/songc songc.o
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
file(REMOVE_RECURSE ${WORK})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "songc.cpp does not compile with that compiler:\n${said}")
endif()
