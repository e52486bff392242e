# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after it has installed and stripped the files in its
# staging folder, to finish them as Debian policy asks:
# - each man page and the changelog compressed with gzip -9n (orvane.1.gz, changelog.gz); the
#   -n keeps the name and time out of the gzip header, for repeatable packages;
# - the .comment section (compiler versions) dropped from the programs, as dh_strip does.

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(man_pages "${staged}")
set(changelogs "${staged}")
set(programs "${staged}")
list(FILTER man_pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9][^/.]*$")
list(FILTER changelogs INCLUDE REGEX "/doc/[^/]+/changelog$")
list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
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
