# The Windows build (cmake/mingw-w64.cmake), tested under Wine: the libraries
# that need neither Qt, libcurl nor libtorrent, their own tests, the
# Windows-only tests, and a compile check of further Windows sources.
# Included from the top-level CMakeLists.txt when the target is Windows.
find_package(GTest REQUIRED CONFIG)
include(GoogleTest)
enable_testing()

add_subdirectory(src/version)
add_subdirectory(src/platform)
add_subdirectory(src/core)
add_subdirectory(src/torrent_store)
add_subdirectory(src/tarvel/engines)

# The start-up log and the start-up sequence, built against a one-header
# stand-in for the few toolkit names the sequence uses.
add_library(tarvel_boot STATIC src/tarvel/boot_log.cpp src/tarvel/bootstrap.cpp)
target_include_directories(tarvel_boot PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests/win32/qt_standin)
target_link_libraries(tarvel_boot PUBLIC sorvane_core sorvane_platform sorvane_version tarvel_engines)

# Scratch folders only: the loopback servers need OpenSSL.
add_library(sorvane_test_support STATIC tests/support/scratch_dir.cpp)
target_include_directories(sorvane_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(sorvane_test_support PUBLIC sorvane_core GTest::gtest Threads::Threads)

# Wine's first start makes the prefix (about 10 s); done here once, so no
# test discovery waits for it.
execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --prepare RESULT_VARIABLE wine_prepared)
if(NOT wine_prepared EQUAL 0)
  message(FATAL_ERROR "The Wine prefix could not be made (${wine_prepared}): is wine64 installed?")
endif()

include(${CMAKE_SOURCE_DIR}/cmake/test_labels.cmake)
add_subdirectory(tests/core)
add_subdirectory(tests/platform)
add_subdirectory(tests/torrent_store)
add_subdirectory(tests/tarvel/engines)
add_subdirectory(tests/win32)
