# Dear ImGui from Debian's source package (scripts/install-deps.sh puts it in
# third_party/imgui-src), built once with 32-bit characters and FreeType.
set(IMGUI_DIR ${PROJECT_SOURCE_DIR}/third_party/imgui-src CACHE PATH "Dear ImGui 1.86 sources")
if(NOT EXISTS ${IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "Dear ImGui sources not found in ${IMGUI_DIR}; run scripts/install-deps.sh")
endif()
find_package(OpenGL REQUIRED)
# Two changes to the toolkit. A glyph lookup that falls back tells the
# program which character it lacked, so the fonts can be built with it off
# the frame thread: the toolkit offers no other way to learn what text it
# drew. And a scroll bar of width 0 is not drawn, so that the program's own
# float over the content (the toolkit's take a column and assert a width).
set(IMGUI_DRAW_PATCHED ${CMAKE_CURRENT_BINARY_DIR}/imgui_draw_hooked.cpp)
add_custom_command(OUTPUT ${IMGUI_DRAW_PATCHED}
  COMMAND patch --quiet --forward -o ${IMGUI_DRAW_PATCHED} ${IMGUI_DIR}/imgui_draw.cpp
          ${CMAKE_CURRENT_LIST_DIR}/imgui_missing_glyph.patch
  DEPENDS ${IMGUI_DIR}/imgui_draw.cpp ${CMAKE_CURRENT_LIST_DIR}/imgui_missing_glyph.patch
  COMMENT "Adding the missing-glyph hook to imgui_draw.cpp")
set(IMGUI_CORE_PATCHED ${CMAKE_CURRENT_BINARY_DIR}/imgui_floating_scroll_bars.cpp)
add_custom_command(OUTPUT ${IMGUI_CORE_PATCHED}
  COMMAND patch --quiet --forward -o ${IMGUI_CORE_PATCHED} ${IMGUI_DIR}/imgui.cpp
          ${CMAKE_CURRENT_LIST_DIR}/imgui_floating_scroll_bars.patch
  DEPENDS ${IMGUI_DIR}/imgui.cpp ${CMAKE_CURRENT_LIST_DIR}/imgui_floating_scroll_bars.patch
  COMMENT "Letting imgui.cpp leave out a scroll bar of width 0")
add_library(imgui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/imgui_context.cpp
  ${IMGUI_CORE_PATCHED}
  ${IMGUI_DRAW_PATCHED}
  ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
  ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(imgui PRIVATE -w)
# The current context is per thread: the font atlas is built on a worker,
# and the toolkit's allocator counts allocations in the current context.
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE IMGUI_DISABLE_OBSOLETE_FUNCTIONS
  IMGUI_USER_CONFIG="${CMAKE_CURRENT_LIST_DIR}/imgui_config.h")
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends ${IMGUI_DIR}/misc/freetype)
target_link_libraries(imgui PUBLIC PkgConfig::GLFW PkgConfig::FREETYPE OpenGL::GL ${CMAKE_DL_LIBS})

# The bundled GL loader fills a 54-member union through its 53-entry array
# view; the write stays inside the union, so the bounds check is off there.
set_source_files_properties(${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp PROPERTIES COMPILE_OPTIONS "-fno-sanitize=bounds")
