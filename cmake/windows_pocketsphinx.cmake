# pocketsphinx and sphinxbase for the Windows build. Debian packages them for Linux only, so they are built
# here with the cross compiler from Debian's own source packages, Debian's patches applied, at the versions
# the Linux build links (the same library on both, so the two recognisers can be held to each other).
#
# The build takes a minute cold; its result (static libraries and headers) is kept under the user's cache,
# keyed on the two source versions, the compiler and this recipe, so later configures, other build trees
# and fresh clones reuse it. The source entry lives in a private apt configuration used for this download
# only: the machine's own sources are left alone.
#
# Defines the imported targets pocketsphinx::sphinxbase and pocketsphinx::pocketsphinx.

set(VOCARO_WINDOWS_LIBRARY_CACHE "" CACHE PATH
    "Where the Windows builds of pocketsphinx and sphinxbase are kept (empty: the user's cache folder)")

function(vocaro_pocketsphinx_step name log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  if(NOT status EQUAL 0)
    file(READ ${log}.err excerpt LIMIT 4000)
    message(FATAL_ERROR "pocketsphinx for Windows: ${name} failed (${status}); logs: ${log}, ${log}.err\n${excerpt}")
  endif()
endfunction()

function(vocaro_pocketsphinx_for_windows)
  # The versions the Linux build links, from the installed development packages.
  foreach(package sphinxbase pocketsphinx)
    execute_process(COMMAND dpkg-query -W -f=\${Version} lib${package}-dev OUTPUT_VARIABLE version
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0 OR version STREQUAL "")
      message(FATAL_ERROR "pocketsphinx for Windows: lib${package}-dev is not installed, so the version to build "
                          "is unknown (scripts/install-deps.sh installs it)")
    endif()
    set(${package}_version ${version})
  endforeach()
  foreach(tool autoreconf bison dpkg-source apt-get make)
    find_program(vocaro_${tool} ${tool} NO_CACHE)
    if(NOT vocaro_${tool})
      message(FATAL_ERROR "pocketsphinx for Windows: ${tool} is missing (scripts/install-deps.sh installs it)")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_C_COMPILER} --version OUTPUT_VARIABLE compiler_version COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_FILE} recipe)
  string(SHA256 key "${compiler_version}\n${recipe}")
  string(SUBSTRING ${key} 0 16 key)
  string(REGEX REPLACE "[^A-Za-z0-9.]" "_" name "sphinxbase-${sphinxbase_version}-pocketsphinx-${pocketsphinx_version}")

  set(root ${VOCARO_WINDOWS_LIBRARY_CACHE})
  if(NOT root)
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(root $ENV{XDG_CACHE_HOME}/vocaro/windows-libraries)
    else()
      set(root $ENV{HOME}/.cache/vocaro/windows-libraries)
    endif()
  endif()
  set(prefix ${root}/${name}-${key})

  if(NOT EXISTS ${prefix}/complete)
    message(STATUS "Building pocketsphinx ${pocketsphinx_version} and sphinxbase ${sphinxbase_version} for Windows "
                   "into ${prefix} (once; about a minute)")
    # A folder of this run's own, renamed into place when complete: a build that stops half way leaves
    # nothing that looks finished, and two configures at once do not share a half-built tree.
    # Folders of runs that stopped half way (older than a day, so no run still under way) are removed.
    file(GLOB stale LIST_DIRECTORIES true ${root}/.work-*)
    string(TIMESTAMP now "%s" UTC)
    foreach(dir IN LISTS stale)
      file(TIMESTAMP ${dir} made "%s" UTC)
      math(EXPR age "${now} - ${made}")
      if(age GREATER 86400)
        file(REMOVE_RECURSE ${dir})
      endif()
    endforeach()
    string(RANDOM LENGTH 8 run)
    set(work ${root}/.work-${name}-${run})
    set(stage ${work}/prefix)
    set(logs ${CMAKE_BINARY_DIR}/logs/pocketsphinx-windows)
    file(REMOVE_RECURSE ${work} ${logs})
    file(MAKE_DIRECTORY ${work}/apt/sources.list.d ${work}/apt/lists/partial ${work}/apt/cache ${work}/src ${logs})
    # The source entries are the machine's own archives (whatever mirror it is set up with), turned from
    # binary into source entries in this private configuration; the machine's own lists stay as they are.
    set(source_entries 0)
    file(GLOB system_sources /etc/apt/sources.list.d/*.sources)
    foreach(file IN LISTS system_sources)
      file(READ ${file} text)
      string(REGEX REPLACE "\nTypes:[^\n]*" "\nTypes: deb-src" text "\n${text}")
      get_filename_component(base ${file} NAME)
      file(WRITE ${work}/apt/sources.list.d/${base} "${text}\n")
      math(EXPR source_entries "${source_entries} + 1")
    endforeach()
    set(one_line "")
    if(EXISTS /etc/apt/sources.list)
      file(STRINGS /etc/apt/sources.list lines REGEX "^[ \t]*deb[ \t]")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*deb[ \t]+" "deb-src " line "${line}")
        string(APPEND one_line "${line}\n")
        math(EXPR source_entries "${source_entries} + 1")
      endforeach()
    endif()
    file(WRITE ${work}/apt/sources.list "${one_line}")
    if(source_entries EQUAL 0)
      message(FATAL_ERROR "pocketsphinx for Windows: this machine's apt has no Debian archive configured "
                          "(/etc/apt/sources.list, /etc/apt/sources.list.d/*.sources) to take the sources from")
    endif()
    set(apt ${vocaro_apt-get} -q -o Dir::Etc::SourceList=${work}/apt/sources.list
            -o Dir::Etc::SourceParts=${work}/apt/sources.list.d -o Dir::State::Lists=${work}/apt/lists
            -o Dir::Cache=${work}/apt/cache)
    vocaro_pocketsphinx_step("the source index download" ${logs}/apt-update.log ${apt} update)
    execute_process(COMMAND ${apt} source --download-only sphinxbase=${sphinxbase_version}
                            pocketsphinx=${pocketsphinx_version}
                    WORKING_DIRECTORY ${work}/src RESULT_VARIABLE status OUTPUT_FILE ${logs}/apt-source.log
                    ERROR_FILE ${logs}/apt-source.log.err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pocketsphinx for Windows: the source packages sphinxbase ${sphinxbase_version} and "
                          "pocketsphinx ${pocketsphinx_version} could not be downloaded; logs: ${logs}/apt-source.log*")
    endif()

    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
    # The host's own optimisation: the Linux packages are built -O2.
    set(configure_args --host=x86_64-w64-mingw32 CC=${CMAKE_C_COMPILER} CFLAGS=-O2\ -g --prefix=${stage}
                       --disable-shared --enable-static --without-python)
    foreach(package sphinxbase pocketsphinx)
      file(GLOB dsc ${work}/src/${package}_*.dsc)
      set(source ${work}/src/${package})
      set(build ${work}/src/${package}-build)
      file(MAKE_DIRECTORY ${build})
      # dpkg-source applies Debian's patches; autoreconf regenerates the build files after them, as
      # Debian's own build does (its patches change configure.ac and Makefile.am).
      vocaro_pocketsphinx_step("unpacking ${package}" ${logs}/${package}-unpack.log dpkg-source -x ${dsc} ${source})
      vocaro_pocketsphinx_step("autoreconf of ${package}" ${logs}/${package}-autoreconf.log
                               ${CMAKE_COMMAND} -E chdir ${source} ${vocaro_autoreconf} -fi)
      set(extra)
      if(package STREQUAL "sphinxbase")
        # Decoding needs no LAPACK: the routines that would (MLLR adaptation) fall back to the library's own.
        set(extra --without-lapack)
      endif()
      vocaro_pocketsphinx_step("configuring ${package}" ${logs}/${package}-configure.log
                               ${CMAKE_COMMAND} -E chdir ${build} env PKG_CONFIG_LIBDIR=${stage}/lib/pkgconfig
                               ${source}/configure ${configure_args} ${extra})
      # Only the library and its headers: the command-line programs and the audio library are not used.
      vocaro_pocketsphinx_step("building ${package}" ${logs}/${package}-build.log
                               ${vocaro_make} -C ${build}/src/lib${package} -j${jobs})
      vocaro_pocketsphinx_step("installing ${package}" ${logs}/${package}-install.log
                               ${vocaro_make} -C ${build}/src/lib${package} install)
      vocaro_pocketsphinx_step("installing the headers of ${package}" ${logs}/${package}-headers.log
                               ${vocaro_make} -C ${build}/include install)
      vocaro_pocketsphinx_step("installing the pkg-config file of ${package}" ${logs}/${package}-pc.log
                               ${vocaro_make} -C ${build} install-pkgconfigDATA)
    endforeach()
    file(WRITE ${stage}/complete "sphinxbase ${sphinxbase_version}\npocketsphinx ${pocketsphinx_version}\n${compiler_version}")
    # A rename fails onto a folder that another configure completed meanwhile; that one is used then.
    file(RENAME ${stage} ${prefix} RESULT renamed)
    file(REMOVE_RECURSE ${work})
    if(NOT EXISTS ${prefix}/complete)
      message(FATAL_ERROR "pocketsphinx for Windows: could not move the build into ${prefix} (${renamed})")
    endif()
  endif()

  add_library(pocketsphinx::sphinxbase STATIC IMPORTED GLOBAL)
  set_target_properties(pocketsphinx::sphinxbase PROPERTIES IMPORTED_LOCATION ${prefix}/lib/libsphinxbase.a)
  target_include_directories(pocketsphinx::sphinxbase SYSTEM INTERFACE ${prefix}/include ${prefix}/include/sphinxbase)
  add_library(pocketsphinx::pocketsphinx STATIC IMPORTED GLOBAL)
  set_target_properties(pocketsphinx::pocketsphinx PROPERTIES IMPORTED_LOCATION ${prefix}/lib/libpocketsphinx.a)
  target_include_directories(pocketsphinx::pocketsphinx SYSTEM INTERFACE ${prefix}/include/pocketsphinx)
  target_link_libraries(pocketsphinx::pocketsphinx INTERFACE pocketsphinx::sphinxbase)
endfunction()

vocaro_pocketsphinx_for_windows()
