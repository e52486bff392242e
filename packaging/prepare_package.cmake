# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) after it has installed the files into its staging
# folder: compresses each man page and the changelog with gzip -9n, as Debian policy asks, so
# the package holds orvane.1.gz and changelog.gz. The -n keeps the name and time out of the gzip
# header, for repeatable packages.

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(man_pages "${staged}")
set(changelogs "${staged}")
list(FILTER man_pages INCLUDE REGEX "/man/man[1-9]/[^/]+\\.[1-9][^/.]*$")
list(FILTER changelogs INCLUDE REGEX "/doc/[^/]+/changelog$")
foreach(doc IN LISTS man_pages changelogs)
  execute_process(COMMAND gzip -9nf "${doc}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9nf ${doc} failed: ${status}")
  endif()
endforeach()
