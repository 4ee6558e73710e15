# The program `tarvel`: start-up sequence, start-up log, `main`.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(tarvel_boot STATIC
  ${CMAKE_CURRENT_LIST_DIR}/boot_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_box.cpp
)
target_include_directories(tarvel_boot PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvel_boot PUBLIC sorvane_core sorvane_platform sorvane_version tarvel_engines tarvel_gui Qt6::Widgets)

# The program's own parts, which the test builds reuse: the main window
# factory, the HTTP engine factory and the hooks of the shipped program.
add_library(tarvel_parts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_engine_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_factory.cpp
)
target_link_libraries(tarvel_parts PUBLIC tarvel_boot tarvel_gui http_downloader)

add_executable(tarvel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tarvel PRIVATE tarvel_parts)
if(WIN32)
  # Version resource and manifest; no console window.
  target_sources(tarvel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/win32/tarvel.rc)
  set_target_properties(tarvel PROPERTIES WIN32_EXECUTABLE ON)
endif()
