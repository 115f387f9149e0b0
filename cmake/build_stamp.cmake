# The filter's build stamp, the date and time VwGetInfo answers, in the forms
# of __DATE__ and __TIME__ ("Jan  4 2027", "19:40:31"). When the environment
# sets SOURCE_DATE_EPOCH, as Debian's package build does, the stamp is that
# moment (UTC), so that two builds of the same source give the same bytes;
# otherwise it is the compiler's own __DATE__ and __TIME__. The moment is read
# when the build is configured. Included by the filter's build and by the
# viewer page's (web/).

# rfx_build_stamp(TARGET): TARGET's identification.cpp takes the stamp.
function(rfx_build_stamp target)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not seconds since 1970")
  endif()
  # string(TIMESTAMP) takes its moment from SOURCE_DATE_EPOCH.
  string(TIMESTAMP date "%b %d %Y" UTC)
  string(TIMESTAMP time "%H:%M:%S" UTC)
  # __DATE__ writes a day below 10 with a space before it, not a zero.
  string(REGEX REPLACE "^([A-Z][a-z][a-z]) 0" "\\1  " date "${date}")
  target_compile_definitions(${target} PRIVATE RFX_BUILD_DATE="${date}" RFX_BUILD_TIME="${time}")
endfunction()
