# Native Windows pieces Debian does not package come from NuGet (packaging/nuget/windows-deps.csproj,
# versions and content hashes pinned by its lock file). They are restored into the build tree when the
# Windows build is configured, and again only when the project or its lock file changes.
set(vocaro_nuget_project ${CMAKE_SOURCE_DIR}/packaging/nuget/windows-deps.csproj)
set(vocaro_nuget_lock ${CMAKE_SOURCE_DIR}/packaging/nuget/packages.lock.json)
set(VOCARO_NUGET_PACKAGES ${CMAKE_BINARY_DIR}/nuget/packages)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vocaro_nuget_project} ${vocaro_nuget_lock})

file(SHA256 ${vocaro_nuget_lock} vocaro_nuget_lock_hash)
set(vocaro_nuget_stamp ${CMAKE_BINARY_DIR}/nuget/restored-${vocaro_nuget_lock_hash})
if(NOT EXISTS ${vocaro_nuget_stamp})
  find_program(VOCARO_DOTNET dotnet)
  if(NOT VOCARO_DOTNET)
    message(FATAL_ERROR "The Windows build restores its WebView2 SDK and libsodium from NuGet and needs the "
                        ".NET SDK's dotnet command, which was not found.")
  endif()
  message(STATUS "Restoring NuGet packages into ${VOCARO_NUGET_PACKAGES}")
  # --locked-mode: a package whose content differs from the lock file's hash fails the restore.
  execute_process(
    COMMAND ${VOCARO_DOTNET} restore ${vocaro_nuget_project} --locked-mode --packages ${VOCARO_NUGET_PACKAGES}
            -p:MSBuildProjectExtensionsPath=${CMAKE_BINARY_DIR}/nuget/obj/
    RESULT_VARIABLE vocaro_nuget_result
    OUTPUT_VARIABLE vocaro_nuget_output
    ERROR_VARIABLE vocaro_nuget_output)
  if(NOT vocaro_nuget_result EQUAL 0)
    message(FATAL_ERROR "NuGet restore of ${vocaro_nuget_project} failed:\n${vocaro_nuget_output}")
  endif()
  file(TOUCH ${vocaro_nuget_stamp})
endif()

file(READ ${vocaro_nuget_lock} vocaro_nuget_lock_text)
string(JSON vocaro_webview2_version GET "${vocaro_nuget_lock_text}" dependencies net10.0 Microsoft.Web.WebView2 resolved)
string(JSON vocaro_libsodium_version GET "${vocaro_nuget_lock_text}" dependencies net10.0 libsodium resolved)
string(JSON vocaro_sqlite_version GET "${vocaro_nuget_lock_text}" dependencies net10.0 SourceGear.sqlite3 resolved)

# The WebView2 SDK: its headers, and the loader as a DLL shipped beside the executable.
set(VOCARO_WEBVIEW2_DIR ${VOCARO_NUGET_PACKAGES}/microsoft.web.webview2/${vocaro_webview2_version}/build/native)
set(VOCARO_WEBVIEW2_LOADER_DLL ${VOCARO_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
add_library(vocaro_webview2_sdk INTERFACE)
target_include_directories(vocaro_webview2_sdk SYSTEM INTERFACE ${VOCARO_WEBVIEW2_DIR}/include)

# libsodium's Windows DLL (the package carries no headers: Debian's, which are the same for every target,
# are exposed through a link as Boost's are).
set(VOCARO_LIBSODIUM_DLL ${VOCARO_NUGET_PACKAGES}/libsodium/${vocaro_libsodium_version}/runtimes/win-x64/native/libsodium.dll)
foreach(entry sodium sodium.h)
  if(NOT EXISTS ${vocaro_win_include}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${vocaro_win_include}/${entry} SYMBOLIC)
  endif()
endforeach()
# mingw's linker links against the DLL itself; the DLL must then sit beside each executable that uses it.
# As an imported shared library it is one of the executable's $<TARGET_RUNTIME_DLLS>, which
# vocaro_copy_dlls and the installer take.
add_library(vocaro_libsodium SHARED IMPORTED GLOBAL)
set_target_properties(vocaro_libsodium PROPERTIES IMPORTED_LOCATION ${VOCARO_LIBSODIUM_DLL}
                                                  IMPORTED_IMPLIB ${VOCARO_LIBSODIUM_DLL})
target_include_directories(vocaro_libsodium SYSTEM INTERFACE ${vocaro_win_include})

# SQLite for the history index: the e_sqlite3 DLL (SQLite built with FTS5, exporting the C API under its
# usual names) and Debian's sqlite3.h, whose API the DLL's newer SQLite keeps.
set(VOCARO_SQLITE_DLL ${VOCARO_NUGET_PACKAGES}/sourcegear.sqlite3/${vocaro_sqlite_version}/runtimes/win-x64/native/e_sqlite3.dll)
set(vocaro_sqlite_include ${CMAKE_BINARY_DIR}/windows-include/sqlite)
file(MAKE_DIRECTORY ${vocaro_sqlite_include})
if(NOT EXISTS ${vocaro_sqlite_include}/sqlite3.h)
  file(CREATE_LINK /usr/include/sqlite3.h ${vocaro_sqlite_include}/sqlite3.h SYMBOLIC)
endif()
add_library(SQLite::SQLite3 SHARED IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${VOCARO_SQLITE_DLL} IMPORTED_IMPLIB ${VOCARO_SQLITE_DLL})
target_include_directories(SQLite::SQLite3 SYSTEM INTERFACE ${vocaro_sqlite_include})

# Copies the DLLs `target` links (imported shared libraries) beside it after each build, where Windows
# looks for them first.
function(vocaro_copy_dlls target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS)
endfunction()
