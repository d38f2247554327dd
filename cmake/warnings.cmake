# One warning set for every target of the project.
function(tamberol_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(TAMBEROL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
