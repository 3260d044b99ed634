# vandrels_library(<target> <folder-relative-namespace> DEPS ...)
# A library folder holds include/vandrels/<lib>/*.hpp, src/*.cpp and tests/*_test.cpp.
# Every library gets one GoogleTest binary <target>_tests registered with ctest, linked with the
# shared test helpers (tests/support).
function(vandrels_library target)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} vandrels_test_support GTest::gtest GTest::gmock
                                                   GTest::gtest_main)
    set(label unit)
    if(ARG_LABEL)
      set(label ${ARG_LABEL})
    endif()
    add_test(NAME ${target}_tests COMMAND ${target}_tests --gtest_brief=1)
    set_tests_properties(${target}_tests PROPERTIES LABELS "${label}" TIMEOUT 600)
  endif()
endfunction()
