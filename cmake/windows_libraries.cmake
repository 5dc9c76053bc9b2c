# Libraries of the Windows build. Debian's Boost and nlohmann/json headers serve any target, but their
# folder (/usr/include) also holds the Linux C library's headers, which must not shadow mingw's: each
# library's own folder is exposed through a link in the build tree instead.
set(vocaro_win_include ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${vocaro_win_include})
foreach(lib boost nlohmann)
  if(NOT EXISTS ${vocaro_win_include}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${vocaro_win_include}/${lib} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${vocaro_win_include})

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${vocaro_win_include})
# Asio's sockets on Windows; Windows 10 is the oldest system the product supports. Asio runs on its
# select-based reactor rather than an I/O completion port: destroying a completion-port io_context joins
# a timer thread of asio's own, and that join hung now and then (a stream's runtime, one teardown in 3 to
# 18 under Wine). The reactor keeps timers on the io_context's own thread. On Windows the product's I/O is
# WinHTTP's and WASAPI's; asio carries only timers and posted work, so nothing needs a completion port.
target_compile_definitions(Boost::headers INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX
                                                    BOOST_ASIO_DISABLE_IOCP)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

# Boost.URL has no Windows build in Debian: compile its sources into the build.
add_library(vocaro_boost_url STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_url_src.cpp)
target_link_libraries(vocaro_boost_url PUBLIC Boost::headers)
add_library(Boost::url ALIAS vocaro_boost_url)

# GoogleTest from Debian's source package, built with the cross compiler.
macro(vocaro_googletest_from_source)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/nuget_packages.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/windows_pocketsphinx.cmake)
