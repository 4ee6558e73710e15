# The program `tarvel`: start-up sequence, start-up log, `main`.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(tarvel_boot STATIC
  ${CMAKE_CURRENT_LIST_DIR}/boot_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_box.cpp
)
target_include_directories(tarvel_boot PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvel_boot PUBLIC sorvane_core sorvane_platform sorvane_version tarvel_engines Qt6::Widgets)

# The program's own parts that the test builds replace or reuse: the engine
# selection, the HTTP engine factory and the main window factory.
add_library(tarvel_parts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_engine_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_factory.cpp
)
target_link_libraries(tarvel_parts PUBLIC tarvel_boot)
if(TARGET http_downloader)
  target_compile_definitions(tarvel_parts PRIVATE SORVANE_HAVE_HTTP_DOWNLOADER=1)
  target_link_libraries(tarvel_parts PUBLIC http_downloader)
endif()
if(TARGET tarvel_gui)
  target_compile_definitions(tarvel_parts PRIVATE SORVANE_HAVE_GUI=1)
  target_link_libraries(tarvel_parts PUBLIC tarvel_gui)
endif()

add_executable(tarvel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tarvel PRIVATE tarvel_parts)
if(WIN32)
  # Version resource and manifest; no console window.
  target_sources(tarvel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/win32/tarvel.rc)
  set_target_properties(tarvel PROPERTIES WIN32_EXECUTABLE ON)
endif()
