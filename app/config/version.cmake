# The launcher's version reaches its code through app/config/version.cpp alone, built once per version as
# an object library. Every launcher executable links the objects of its own version; tamberol_version, the
# configured one as a static library, serves whatever else links the launcher's code (its unit tests, the
# benchmarks). An archive member is only taken to define what is still undefined, so an executable that
# brings its own version objects never takes the configured ones, and a second definition would fail the
# link rather than pass unnoticed.

include(${CMAKE_CURRENT_LIST_DIR}/version_numbers.cmake)

# tamberol_version_objects(OUT VERSION): sets OUT to the object library of VERSION, made on first use.
function(tamberol_version_objects out version)
  tamberol_version_numbers(numbers ${version})
  string(MAKE_C_IDENTIFIER "tamberol_version_${version}" target)
  if(NOT TARGET ${target})
    add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/app/config/version.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    list(GET numbers 0 major)
    list(GET numbers 1 minor)
    list(GET numbers 2 patch)
    target_compile_definitions(${target} PRIVATE TAMBEROL_LAUNCHER_VERSION="${version}"
      TAMBEROL_LAUNCHER_VERSION_MAJOR=${major} TAMBEROL_LAUNCHER_VERSION_MINOR=${minor}
      TAMBEROL_LAUNCHER_VERSION_PATCH=${patch})
    tamberol_warnings(${target})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

tamberol_version_objects(tamberol_configured_version_objects ${TAMBEROL_VERSION})
add_library(tamberol_version STATIC $<TARGET_OBJECTS:${tamberol_configured_version_objects}>)
set_target_properties(tamberol_version PROPERTIES LINKER_LANGUAGE CXX)
