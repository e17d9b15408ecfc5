# Pictures: the JPEG check against libjpeg-turbo's decoding alone, and the GIF reader against giflib,
# on files made when the benchmark starts.
if(TARGET vnlibrary_static)
  find_package(GIF REQUIRED)
  find_package(JPEG REQUIRED)
  quillo_bench(picture_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_bench.cpp
    LIBS vnlibrary_static ${GIF_LIBRARIES} JPEG::JPEG)
  target_include_directories(picture_bench PRIVATE ${CMAKE_SOURCE_DIR}/library/tests ${GIF_INCLUDE_DIRS})
endif()
