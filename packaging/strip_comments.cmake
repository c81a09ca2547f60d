# Run by CPack on the staged files before it builds the package: drops the compilers' version
# notes from the (already stripped) programs, as Debian's own packaging does.
foreach(program korvane korvane-cli)
  set(file "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/${program}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no ${file} to strip")
  endif()
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${file}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
