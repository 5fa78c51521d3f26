# `make package`: the desktop install as a Debian package, through CPack. The libraries the
# programs link are found by dpkg-shlibdeps; what the web view loads at run time (the
# GStreamer plugins that decode WAV, FLAC, MP3 and Ogg for the tempo detector) is named here.
option(TOLVANE_PACKAGING "Test the Debian package in ctest (make package turns this on)" OFF)

set(TOLVANE_PACKAGE_MAINTAINER "Tolvane Calculator <packages@tolvane.app>"
  CACHE STRING "The package's Maintainer field")

# Debian wants the notice and a changelog beside every package's documentation; an install
# from source gets them too.
set(DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tolvane-calculator)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/host/linux/copyright DESTINATION ${DOC_DIR})
configure_file(host/linux/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
install_gzipped(${CMAKE_BINARY_DIR}/changelog ${DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane-calculator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOLVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline music calculator")
set(CPACK_PACKAGE_DESCRIPTION "\
Tolvane Calculator is one window with seven tools for musicians and producers:
tempo to note lengths and rates with tap tempo and the tempo of a dropped
audio file, Euclidean rhythms, reverb and delay times, note frequencies at any
concert pitch, equal temperaments against just intervals, the harmonic series,
and the circle of fifths with a chord-progression player. Everything is worked
out on the machine; audio files are never uploaded.
.
The package also brings tolvane-bpm, which prints the tempo of audio files
from the command line, several files at once.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
