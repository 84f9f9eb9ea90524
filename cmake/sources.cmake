# Sources are found by globbing so that subsystems can be added without touching the build files.
# A file belongs to the GUI library when it lives in platform/ or widgets/, or when its name says it draws.
# The HTTP client and the frame loop live in platform/ but draw nothing: workers of the core library call them.
set(LUMORANT_GUI_NAME_REGEX "(_window|_windows|_menu|_menus|_panel|_bar|_dialog|_gui|_draw|_ui)(_[a-z0-9]+)*\\.cpp$")

function(lumorant_split_sources root core_out gui_out)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*.cpp")
  set(core "")
  set(gui "")
  foreach(f IN LISTS all)
    file(RELATIVE_PATH rel "${root}" "${f}")
    get_filename_component(name "${f}" NAME)
    if(rel MATCHES "^platform/(http_|frame_loop)")
      list(APPEND core "${f}")
    elseif(rel MATCHES "^(platform|widgets)/" OR rel MATCHES "^app" OR name MATCHES "${LUMORANT_GUI_NAME_REGEX}" )
      list(APPEND gui "${f}")
    else()
      list(APPEND core "${f}")
    endif()
  endforeach()
  set(${core_out} "${core}" PARENT_SCOPE)
  set(${gui_out} "${gui}" PARENT_SCOPE)
endfunction()

set(LUMORANT_WARNINGS -Wall -Wextra)
# GCC 12 reports -Wrestrict inside libstdc++'s own std::string appends once they are inlined at
# -O2 and above (mended in GCC 13); none of those reports points at code of ours. The sanitized
# build does not inline them that way and stays as it is.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT LUMORANT_SANITIZE)
  list(APPEND LUMORANT_WARNINGS -Wno-restrict)
endif()
