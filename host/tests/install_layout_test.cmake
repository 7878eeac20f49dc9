# Installs the build into PREFIX and checks what a desktop needs of it. Run by CTest as
# host_install_layout with -DBUILD_DIR=... -DPREFIX=...
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected bin/tolvane bin/tlv_api_server share/applications/com.quenfold.tlv.desktop
             share/icons/hicolor/scalable/apps/tolvane.svg)
foreach(size 16 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/tolvane.png)
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS "${PREFIX}/share/applications/com.quenfold.tlv.desktop" entry)
foreach(line "Exec=tolvane" "Icon=tolvane" "Type=Application")
  if(NOT "${line}" IN_LIST entry)
    message(FATAL_ERROR "the menu entry lacks ${line}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} "${PREFIX}/share/applications/com.quenfold.tlv.desktop"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate refused the menu entry")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout complete")
