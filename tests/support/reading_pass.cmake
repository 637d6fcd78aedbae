# Drives one PipeLoader's real reading pass a pass at a time, for the reader
# benchmark and the fuzz target; whatever links it has its ofSleepMillis
# wrapped (see reading_pass.h). Included by each directory that uses it.
if(NOT TARGET reading_pass)
  add_library(reading_pass OBJECT ${CMAKE_CURRENT_LIST_DIR}/reading_pass.cpp)
  target_link_libraries(reading_pass PUBLIC vorlanthe_app kit)
  target_include_directories(reading_pass PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(reading_pass INTERFACE -Wl,--wrap=_Z13ofSleepMillisi)
endif()
