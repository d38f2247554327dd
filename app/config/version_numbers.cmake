include_guard(GLOBAL)

# tamberol_version_numbers(OUT VERSION): sets OUT to the list of VERSION's three numbers; fails the
# configuration when VERSION is not x.y.z with an optional pre-release part, each number at most 65535.
function(tamberol_version_numbers out version)
  if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "Launcher version \"${version}\" is not of the form x.y.z (or x.y.z-pre)")
  endif()
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
  foreach(n ${numbers})
    if(n GREATER 65535)
      message(FATAL_ERROR "Launcher version \"${version}\": each number must be at most 65535")
    endif()
  endforeach()
  set(${out} ${numbers} PARENT_SCOPE)
endfunction()
