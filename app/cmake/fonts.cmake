# Fonts travel inside the program. Static Inter weights come from Debian's
# fonts-inter; the in-between weights are cut from fonts-inter-variable, and
# the display fonts converted from their npm packages (fetched by
# scripts/install-deps.sh into third_party/npm-fonts), at build time. The
# icon font is the icon set's regular weight, from its npm package as it is.
set(FONTS_NPM_DIR ${PROJECT_SOURCE_DIR}/third_party/npm-fonts/node_modules CACHE PATH
    "node_modules folder holding the display fonts' npm packages")
# Debian's interpreter: fonttools is a Debian package, not a pip one.
find_program(FONT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

set(INTER_DIR /usr/share/fonts/opentype/inter)
set(INTER_VF_DIR /usr/share/fonts/truetype/inter-vf)
set(FONT_INTER_400 ${INTER_DIR}/Inter-Regular.otf)
set(FONT_INTER_500 ${INTER_DIR}/Inter-Medium.otf)
set(FONT_INTER_600 ${INTER_DIR}/Inter-SemiBold.otf)
set(FONT_ICONS ${FONTS_NPM_DIR}/@phosphor-icons/web/src/regular/Phosphor.ttf)
set(FONT_MONO /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
foreach(f ${FONT_INTER_400} ${FONT_INTER_500} ${FONT_INTER_600} ${FONT_ICONS} ${FONT_MONO}
          ${INTER_VF_DIR}/InterDisplay-roman.var.ttf ${INTER_VF_DIR}/Inter-roman.var.ttf
          ${FONTS_NPM_DIR}/@fontsource/fredoka/package.json)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} not found; run scripts/install-deps.sh")
  endif()
endforeach()

set(CUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(CUT_NAMES inter-650-titular inter-850 fredoka-600-latin fredoka-600-latin-ext pacifico-latin
    pacifico-latin-ext press-start-2p-latin press-start-2p-latin-ext orbitron-700-latin
    permanent-marker-latin unbounded-700-latin unbounded-700-latin-ext)
set(CUT_FILES "")
foreach(n ${CUT_NAMES})
  list(APPEND CUT_FILES ${CUT_DIR}/${n}.ttf)
endforeach()
add_custom_command(OUTPUT ${CUT_FILES}
  COMMAND ${FONT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_fonts.py ${CUT_DIR} ${INTER_VF_DIR} ${FONTS_NPM_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/make_fonts.py ${CMAKE_CURRENT_SOURCE_DIR}/fonts/package-lock.json
  COMMENT "Cutting the embedded fonts" VERBATIM)
add_custom_target(embedded_fonts DEPENDS ${CUT_FILES})

# The assembler file carries absolute paths.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/gui/fonts.S.in ${CMAKE_CURRENT_BINARY_DIR}/fonts.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/fonts.S PROPERTIES OBJECT_DEPENDS
  "${FONT_INTER_400};${FONT_INTER_500};${FONT_INTER_600};${FONT_ICONS};${FONT_MONO};${CUT_FILES}")
