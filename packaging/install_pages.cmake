# Run by the install (make install, cpack): writes the man pages, the systemd unit and its
# example drop-in with the install's own prefix and the project's version, and installs them.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(VERSION "${MARVILON_VERSION}")
set(BINDIR "${prefix}/${MARVILON_BINDIR}")
set(DEMODIR "${prefix}/${MARVILON_DATADIR}/marvilon/demo")
set(DOCDIR "${prefix}/${MARVILON_DOCDIR}")

# A folder of its own per install: a package and an install may run at the same time.
string(RANDOM LENGTH 12 tag)
set(work "${MARVILON_PACKAGING_WORK}/pages-${tag}")
file(MAKE_DIRECTORY "${work}")

foreach(page marvilon.1 fgi.1 songc.1 render-midi.1)
  configure_file("${MARVILON_PACKAGING_SOURCE}/${page}" "${work}/${page}" @ONLY)
  # -n: no name or time in the archive, so the same sources give the same package.
  execute_process(COMMAND gzip -9nf "${work}/${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of the man page ${page} failed")
  endif()
  file(INSTALL "${work}/${page}.gz" DESTINATION "${prefix}/${MARVILON_MANDIR}/man1")
endforeach()

configure_file("${MARVILON_PACKAGING_SOURCE}/marvilon.service" "${work}/marvilon.service" @ONLY)
file(INSTALL "${work}/marvilon.service" DESTINATION "${prefix}/lib/systemd/user")
configure_file("${MARVILON_PACKAGING_SOURCE}/owner.conf" "${work}/owner.conf" @ONLY)
file(INSTALL "${work}/owner.conf" DESTINATION "${DOCDIR}/examples")

# The package's changelog and copyright, as Debian keeps them with every package's documents.
# The date is the build's own time, or SOURCE_DATE_EPOCH's (make package sets it to the time
# of the last commit), so the same commit gives the same package.
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MAINTAINER "${MARVILON_MAINTAINER}")
configure_file("${MARVILON_PACKAGING_SOURCE}/changelog" "${work}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${work}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of the changelog failed")
endif()
file(INSTALL "${work}/changelog.gz" "${MARVILON_PACKAGING_SOURCE}/copyright"
     DESTINATION "${DOCDIR}")

file(REMOVE_RECURSE "${work}")
