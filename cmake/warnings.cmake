# Our warning rules, as a target that each of our own targets links: code of
# others built here (GoogleTest) keeps its own, and headers of others are
# included as system headers, so that neither is held to ours.
add_library(velmor_warnings INTERFACE)
if(MSVC)
  target_compile_options(velmor_warnings INTERFACE /W4)
  if(VELMOR_WERROR)
    target_compile_options(velmor_warnings INTERFACE /WX)
  endif()
else()
  # -Wshadow and -Wconversion catch a name that hides another and a value
  # narrowed without a word. Clang's -Wconversion also counts every mix of
  # signed and unsigned, which GCC's leaves out: the same rule on both.
  target_compile_options(velmor_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(velmor_warnings INTERFACE -Wno-sign-conversion)
  endif()
  # In a unity build each source is included into a batch file, so GCC takes
  # a class of a source that holds a type of that source's unnamed namespace
  # for one declared in a header, and warns. The class is still that
  # source's alone: the warning says nothing there.
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(velmor_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(VELMOR_WERROR)
    target_compile_options(velmor_warnings INTERFACE -Werror)
  endif()
endif()

# Fails the configure when a target of ours that compiles code does not link
# velmor_warnings: it would build without our rules and nobody would notice.
# Looks at directory and every directory below it that lies in the project.
function(velmor_require_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT velmor_warnings IN_LIST links)
        message(FATAL_ERROR "${target} (in ${directory}) does not link velmor_warnings")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subdirectory} NORMALIZE ours)
    if(ours)
      velmor_require_warnings(${subdirectory})
    endif()
  endforeach()
endfunction()
