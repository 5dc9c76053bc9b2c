# The Debian package: the app in bin, its two local services in lib/vocaro, the cold-call language model
# and the telephone adaptation in share/vocaro, the desktop entry (with the vocaro: link scheme) and its icon. Built by
# scripts/package.sh with CPack's DEB generator; the libraries it needs come from its binaries
# (dpkg-shlibdeps), the general speech model from pocketsphinx-en-us.
install(TARGETS vocaro-coach vocaro-stt RUNTIME DESTINATION lib/vocaro)
install(FILES ${PROJECT_BINARY_DIR}/services/stt/cold-call.arpa ${PROJECT_BINARY_DIR}/services/stt/telephone.mllr
              ${PROJECT_BINARY_DIR}/services/stt/telephone.feat.params
        DESTINATION share/vocaro)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vocaro.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ai.nimbrel.vocaro.svg)

# Packaging builds the three programs it holds, not the whole tree (tests, benchmarks).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vocaro)
set(CPACK_PACKAGE_VENDOR "Nimbrel")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "A desktop co-pilot for cold calls: it hears you and the prospect, shows the live
transcript and suggests the next line to say, with its own local coach and speech service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Nimbrel")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us")
include(CPack)
