# Small helpers shared by every folder of the tree.

set(QIV_STATIC_LINK -static -static-libgcc -static-libstdc++)

# qiv_add_dll(<target> [OUTPUT_NAME name] [DEF file.def] SOURCES ... [LIBS ...])
function(qiv_add_dll target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DEF;SUFFIX" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${A_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(A_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX ${A_SUFFIX})
  endif()
  if(A_DEF)
    get_filename_component(def "${A_DEF}" ABSOLUTE)
    target_link_options(${target} PRIVATE "${def}" -Wl,--enable-stdcall-fixup -Wl,--kill-at)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${def}")
  endif()
  target_link_options(${target} PRIVATE ${QIV_STATIC_LINK})
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
endfunction()

# qiv_add_exe(<target> [OUTPUT_NAME name] [GUI] SOURCES ... [LIBS ...])
function(qiv_add_exe target)
  cmake_parse_arguments(A "GUI" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  if(A_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  if(A_GUI)
    target_link_options(${target} PRIVATE -mwindows)
  endif()
  target_link_options(${target} PRIVATE ${QIV_STATIC_LINK})
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
endfunction()

# What a test program that loads QIVLINK3.DLL as the host does needs in the run folder: the library
# and the stand-ins it loads.
set(QIV_HOST_RUNTIME QIVLINK3 XQIVUTIL ZAZEVOV RERIRER LinksRes REVUDIVU DARUDIR)

# qiv_existing_targets(<out> targets...): those of the targets that this build makes, in <out>.
function(qiv_existing_targets out)
  set(_found)
  foreach(t ${ARGN})
    if(TARGET ${t})
      list(APPEND _found ${t})
    endif()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# qiv_add_gtest(<target> SOURCES ... [LIBS ...] [DEPENDS targets...] [RESOURCE_LOCK name] [PREFIX text])
# A GoogleTest program run through Wine; each test case becomes one CTest test (label "case"; its
# name preceded by its folder under tests/ with dots, "links.bridge16.", or by PREFIX, for a
# program that runs cases of another against a second build), and
# the whole program runs once more as the test "whole:<target>" (label "whole"), so that its cases
# pass run together in one process as well as each in a process of its own. Tests that share one
# RESOURCE_LOCK name never run at the same time; the whole run holds the program's lock too.
# FILTER (a GoogleTest filter) limits both the cases and the whole run.
function(qiv_add_gtest target)
  cmake_parse_arguments(A "" "RESOURCE_LOCK;PREFIX;FILTER" "SOURCES;LIBS;DEPENDS" ${ARGN})
  set(_filter)
  set(_whole_args)
  if(A_FILTER)
    set(_filter TEST_FILTER "${A_FILTER}")
    set(_whole_args "--gtest_filter=${A_FILTER}")
  endif()
  set(_lock)
  if(A_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  # Each case's name starts with the folder of its program under tests/, dots for slashes
  # ("links.LinkButton.ClickReachesTheLink", "links.bridge16.<suite>.<case>"), unless PREFIX is given.
  if(DEFINED A_PREFIX)
    set(_prefix "${A_PREFIX}")
  else()
    set(_prefix)
    file(RELATIVE_PATH _qiv_folder_prefix ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    if(_qiv_folder_prefix AND NOT _qiv_folder_prefix MATCHES "^\\.\\.")
      string(REPLACE "/" "." _prefix "${_qiv_folder_prefix}.")
    endif()
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE qivtest_support GTest::gtest ${A_LIBS})
  target_link_options(${target} PRIVATE ${QIV_STATIC_LINK})
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${_prefix}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${_filter}
    WORKING_DIRECTORY ${QIV_BIN_DIR}
    PROPERTIES TIMEOUT 120 LABELS case ${_lock})
  add_test(NAME whole:${target} COMMAND ${target} ${_whole_args} WORKING_DIRECTORY ${QIV_BIN_DIR})
  set_tests_properties(whole:${target} PROPERTIES TIMEOUT 300 LABELS whole ${_lock})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
macro(qiv_add_subfolders)
  file(GLOB _qiv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _qiv_children)
  foreach(_c ${_qiv_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt)
      # a folder that is a project of its own (a native build, such as the fuzzer) is not part of this build
      file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt _qiv_proj REGEX "^[ \t]*project[ \t]*\\(")
      if(NOT _qiv_proj)
        add_subdirectory(${_c})
      endif()
    endif()
  endforeach()
endmacro()
