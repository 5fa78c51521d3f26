# The icon artwork, drawn by host/tools/make_icons.cpp: the committed sources (`make icons`)
# and, at build time, the PNG sizes of the desktop icon theme and the web app, and an SVG.
find_package(ZLIB REQUIRED)
add_executable(tolvane-make-icons ${CMAKE_CURRENT_LIST_DIR}/tools/make_icons.cpp)
target_link_libraries(tolvane-make-icons PRIVATE ZLIB::ZLIB)
add_custom_target(icons
  COMMAND tolvane-make-icons ${CMAKE_CURRENT_LIST_DIR}/icons
  COMMENT "Redrawing host/icons/tolvane.ico and tolvane.png")

set(TOLVANE_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(TOLVANE_THEME_ICON_SIZES 16 24 32 48 64 128 256 512)
set(TOLVANE_WEB_ICON_SIZES 32 180 192 512)
set(icon_sizes ${TOLVANE_THEME_ICON_SIZES} ${TOLVANE_WEB_ICON_SIZES})
list(REMOVE_DUPLICATES icon_sizes)
set(TOLVANE_ICON_FILES)
foreach(size IN LISTS icon_sizes)
  set(png ${TOLVANE_ICON_DIR}/app-icon-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_ICON_DIR}
    COMMAND tolvane-make-icons --png ${size} ${png}
    DEPENDS tolvane-make-icons
    VERBATIM)
  list(APPEND TOLVANE_ICON_FILES ${png})
endforeach()
add_custom_command(OUTPUT ${TOLVANE_ICON_DIR}/app-icon.svg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_ICON_DIR}
  COMMAND tolvane-make-icons --svg ${TOLVANE_ICON_DIR}/app-icon.svg
  DEPENDS tolvane-make-icons
  VERBATIM)
list(APPEND TOLVANE_ICON_FILES ${TOLVANE_ICON_DIR}/app-icon.svg)
add_custom_target(app_icons ALL DEPENDS ${TOLVANE_ICON_FILES})
