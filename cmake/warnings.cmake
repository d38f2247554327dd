# One warning set for every target of the project. (-Wnull-dereference is left out: at -O2 GCC 12 reports it
# inside the standard library's own headers.)
function(tamberol_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(TAMBEROL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
