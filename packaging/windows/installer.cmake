# Vocaro-Setup-{version}.exe from the Windows build: `cmake --build build/mingw --target vocaro_installer`.
# Debian's NSIS (makensis) builds it from vocaro.nsi. The executable and the DLLs it needs, the two local
# services and the speech models (model/en-us/..., cold-call.arpa) are staged in one folder; files.nsh,
# written from that folder, names each file for the installer (to place) and the uninstaller (to remove).
find_program(VOCARO_MAKENSIS makensis)

set(vocaro_installer_dir ${CMAKE_BINARY_DIR}/installer)
set(vocaro_installer_stage ${vocaro_installer_dir}/stage)
set(VOCARO_INSTALLER ${CMAKE_BINARY_DIR}/Vocaro-Setup-${PROJECT_VERSION}.exe)
# The WebView2 loader is copied beside the executable rather than linked as an imported library.
set(vocaro_installer_files
    "$<REMOVE_DUPLICATES:$<TARGET_FILE:vocaro>;$<TARGET_RUNTIME_DLLS:vocaro>;${VOCARO_WEBVIEW2_LOADER_DLL}>")
list(APPEND vocaro_installer_files $<TARGET_FILE:vocaro-coach> $<TARGET_FILE:vocaro-stt>)
get_property(vocaro_stt_model_root GLOBAL PROPERTY VOCARO_STT_MODEL_ROOT)
if(VOCARO_MAKENSIS)
  add_custom_command(OUTPUT ${VOCARO_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${vocaro_installer_stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vocaro_installer_stage}
    COMMAND ${CMAKE_COMMAND} -E copy "${vocaro_installer_files}" ${vocaro_installer_stage}
    # The speech service finds its models beside it, as in the build tree.
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${vocaro_stt_model_root}/model ${vocaro_installer_stage}/model
    COMMAND ${CMAKE_COMMAND} -E copy ${vocaro_stt_model_root}/cold-call.arpa ${vocaro_installer_stage}
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${vocaro_installer_stage} -DOUT=${vocaro_installer_dir}/files.nsh
            -P ${CMAKE_CURRENT_LIST_DIR}/files_nsh.cmake
    COMMAND ${VOCARO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${vocaro_installer_stage}
            -DFILES=${vocaro_installer_dir}/files.nsh -DOUTFILE=${VOCARO_INSTALLER}
            ${CMAKE_CURRENT_LIST_DIR}/vocaro.nsi
    DEPENDS vocaro vocaro-coach vocaro-stt vocaro-stt-model ${CMAKE_CURRENT_LIST_DIR}/vocaro.nsi ${CMAKE_CURRENT_LIST_DIR}/webview2.nsh
            ${CMAKE_CURRENT_LIST_DIR}/files_nsh.cmake
    COMMENT "Building the installer Vocaro-Setup-${PROJECT_VERSION}.exe"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(vocaro_installer DEPENDS ${VOCARO_INSTALLER})
else()
  add_custom_target(vocaro_installer
    COMMAND ${CMAKE_COMMAND} -E echo "The installer needs NSIS (Debian's nsis package: makensis)."
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
