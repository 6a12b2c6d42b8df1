# The level emblems travel inside the program: drawn at build time by
# make_level_emblems.py and embedded as the fonts are.
set(EMBLEM_DIR ${CMAKE_CURRENT_BINARY_DIR}/emblems)
set(EMBLEM_FILES "")
foreach(t RANGE 10)
  list(APPEND EMBLEM_FILES ${EMBLEM_DIR}/nivel-${t}.png)
endforeach()
add_custom_command(OUTPUT ${EMBLEM_FILES}
  COMMAND ${FONT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_level_emblems.py ${EMBLEM_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_level_emblems.py
  COMMENT "Drawing the level emblems" VERBATIM)
add_custom_target(embedded_emblems DEPENDS ${EMBLEM_FILES})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/levels/emblems.S.in ${CMAKE_CURRENT_BINARY_DIR}/emblems.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/emblems.S PROPERTIES OBJECT_DEPENDS "${EMBLEM_FILES}")
