# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after it has installed and stripped the files of every
# package in its staging folder, to finish them as Debian policy asks:
# - each man page and changelog compressed with gzip -9n (orvane.1.gz, changelog.gz); the -n
#   keeps the name and time out of the gzip header, for repeatable packages;
# - the .comment section (compiler versions) dropped from the programs and the Python
#   extension module, as dh_strip does;
# - static libraries stripped as dh_strip strips them: no debugging symbols, no .comment or
#   .note, and no GCC LTO sections. The library's objects are built fat under LTO (top
#   CMakeLists.txt), so what is left is machine code that any compiler's linker takes, whereas
#   LTO bytecode links only with the GCC that wrote it. CPack's own stripping skips archives.

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(man_pages "${staged}")
set(changelogs "${staged}")
set(programs "${staged}")
set(archives "${staged}")
list(FILTER man_pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9][^/.]*$")
list(FILTER changelogs INCLUDE REGEX "/doc/[^/]+/changelog$")
list(FILTER programs INCLUDE REGEX "(/bin/[^/]+|/dist-packages/.+\\.so)$")
list(FILTER archives INCLUDE REGEX "/lib/([^/]+/)?lib[^/]+\\.a$")
foreach(doc IN LISTS man_pages changelogs)
  execute_process(COMMAND gzip -9nf "${doc}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${doc} failed: ${status}")
  endif()
endforeach()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_ORVANE_OBJCOPY}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_ORVANE_OBJCOPY} --remove-section=.comment ${program} failed")
  endif()
endforeach()
foreach(archive IN LISTS archives)
  execute_process(
    COMMAND "${CPACK_ORVANE_STRIP}" --strip-debug --enable-deterministic-archives
            --remove-section=.comment --remove-section=.note
            --remove-section=.gnu.lto_* --remove-section=.gnu.debuglto_*
            --strip-symbol=__gnu_lto_slim --strip-symbol=__gnu_lto_v1 "${archive}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_ORVANE_STRIP} --strip-debug ${archive} failed")
  endif()
endforeach()
