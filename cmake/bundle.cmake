# Makes the Linux application bundle and its tarball:
#   <OUT>/Quorvex.app/bin/quorvex-desktop   the desktop
#   <OUT>/Quorvex.app/bin/quorvex           the engine, found next to the desktop
#   <OUT>/Quorvex.app/bin/lib*.so           shared libraries of ours (LIBS), which
#                                           the programs open from their own folder
#   <OUT>/Quorvex.app/VERSION               the bundle's version, read at start
#   <OUT>/Quorvex.app/share/applications/quorvex-desktop.desktop
#                                           the launcher entry (ENTRY), and
#   <OUT>/Quorvex.app/share/icons/hicolor/  the logo (LOGO) in the icon sizes,
#                                           drawn by ICON_TOOL; the desktop
#                                           copies both into the user's data
#                                           folder at start
#   <OUT>/quorvex-desktop-<VERSION>-linux-x86_64.tar.gz and its .sha256
# Everything else a run needs comes from the system's packages; nothing in the
# bundle refers to the build folder.
#
#   cmake -DDESKTOP=<exe> -DENGINE=<exe> -DOUT=<folder> -DVERSION=<x.y.z>
#         [-DLIBS=<a.so|b.so>] [-DSTRIP=<strip>]
#         [-DENTRY=<x.desktop> -DLOGO=<logo.svg> -DICON_TOOL=<exe>] -P bundle.cmake
foreach(var DESKTOP ENGINE OUT VERSION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "bundle.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "bundle.cmake: VERSION must be three numbers, not '${VERSION}'")
endif()

set(app "${OUT}/Quorvex.app")
set(name "quorvex-desktop-${VERSION}-linux-x86_64.tar.gz")
file(REMOVE_RECURSE "${app}" "${OUT}/${name}" "${OUT}/${name}.sha256")
file(MAKE_DIRECTORY "${app}/bin")

foreach(exe DESKTOP ENGINE)
  get_filename_component(base "${${exe}}" NAME)
  file(COPY_FILE "${${exe}}" "${app}/bin/${base}")
  file(CHMOD "${app}/bin/${base}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  # The build's debug information stays in the build: the bundle carries
  # the program alone.
  if(STRIP)
    execute_process(COMMAND "${STRIP}" --strip-debug "${app}/bin/${base}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "bundle.cmake: ${STRIP} failed on ${base}")
    endif()
  endif()
endforeach()
string(REPLACE "|" ";" libs "${LIBS}")
foreach(lib IN LISTS libs)
  if(NOT lib STREQUAL "")
    get_filename_component(base "${lib}" NAME)
    file(COPY_FILE "${lib}" "${app}/bin/${base}")
    if(STRIP)
      execute_process(COMMAND "${STRIP}" --strip-debug "${app}/bin/${base}")
    endif()
  endif()
endforeach()
file(WRITE "${app}/VERSION" "${VERSION}\n")
if(DEFINED ENTRY AND NOT ENTRY STREQUAL "")
  foreach(var LOGO ICON_TOOL)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "bundle.cmake: ENTRY needs ${var}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${app}/share/applications")
  file(COPY_FILE "${ENTRY}" "${app}/share/applications/quorvex-desktop.desktop")
  execute_process(COMMAND "${ICON_TOOL}" "${LOGO}" "${app}/share/icons/hicolor" quorvex-desktop
                          16 22 24 32 48 64 128 256 512
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "bundle.cmake: the icons could not be drawn")
  endif()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${name}" --format=gnutar Quorvex.app
                WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bundle.cmake: could not write ${name}")
endif()
file(SHA256 "${OUT}/${name}" digest)
file(WRITE "${OUT}/${name}.sha256" "${digest}  ${name}\n")
message(STATUS "bundle: ${OUT}/${name}")
