# Installing: `cmake --install <build> --prefix <dir>` puts the two programs,
# a desktop entry, the icon at the theme's sizes, AppStream metainfo, the
# manual pages and the documents the About dialog links to in their places.
include(GNUInstallDirs)

set(BREVEL_APP_ID io.github.brevel.Brevel)
set(BREVEL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The About dialog finds README.md and LICENSE of an installed copy in the doc
# directory, reached from the program's own directory: a relative path, so a
# copy installed under another prefix than the configured one (or staged with
# DESTDIR) still finds its own documents.
# (It becomes part of a printf format: a "%" in it is doubled.)
file(RELATIVE_PATH BREVEL_DOCDIR_FROM_BINDIR
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DOCDIR})
string(REPLACE "%" "%%" BREVEL_DOCDIR_FORMAT "${BREVEL_DOCDIR_FROM_BINDIR}")
if(TARGET brevel_frontend)
  target_compile_definitions(brevel_frontend PRIVATE
    BREVEL_DOCDIR_FROM_BINDIR="${BREVEL_DOCDIR_FORMAT}")
endif()
if(TARGET test_fe_about_install)
  target_compile_definitions(test_fe_about_install PRIVATE
    BREVEL_DOCDIR_FROM_BINDIR="${BREVEL_DOCDIR_FROM_BINDIR}")
endif()

foreach(program brevel brevel-headless)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${BREVEL_PACKAGING_DIR}/brevel.6 ${BREVEL_PACKAGING_DIR}/brevel-headless.6
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

if(TARGET brevel)
  install(FILES ${BREVEL_PACKAGING_DIR}/${BREVEL_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${BREVEL_PACKAGING_DIR}/${BREVEL_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The window's icon as PNG files of the theme's sizes, made at build time.
  set(BREVEL_ICON_SIZES 48 128 256)
  set(BREVEL_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
  add_executable(brevel_make_icons ${BREVEL_PACKAGING_DIR}/make_icons.cpp)
  target_link_libraries(brevel_make_icons PRIVATE brevel_resources)
  set(BREVEL_ICON_FILES)
  foreach(size ${BREVEL_ICON_SIZES})
    list(APPEND BREVEL_ICON_FILES ${BREVEL_ICON_DIR}/${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${BREVEL_ICON_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BREVEL_ICON_DIR}
    COMMAND brevel_make_icons ${BREVEL_ICON_DIR} ${BREVEL_ICON_SIZES}
    DEPENDS brevel_make_icons
    COMMENT "Making the icon at ${BREVEL_ICON_SIZES} pixels")
  add_custom_target(brevel_icons ALL DEPENDS ${BREVEL_ICON_FILES})
  foreach(size ${BREVEL_ICON_SIZES})
    install(FILES ${BREVEL_ICON_DIR}/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${BREVEL_APP_ID}.png)
  endforeach()
endif()

# The installation checked in a staging directory: the desktop entry and the
# metainfo validated, both manual pages rendered, the icons decoded.
find_program(DESKTOP_FILE_VALIDATE_PROGRAM desktop-file-validate)
find_program(APPSTREAMCLI_PROGRAM appstreamcli)
find_program(MAN_PROGRAM man)
if(TARGET brevel AND TARGET brevel-headless)
  add_test(NAME packaging_install
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/check_install.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/packaging_stage ${BREVEL_APP_ID})
  set_tests_properties(packaging_install PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  if(NOT (DESKTOP_FILE_VALIDATE_PROGRAM AND APPSTREAMCLI_PROGRAM AND MAN_PROGRAM AND PYTHON3_PROGRAM))
    message(STATUS "packaging_install test skips: needs desktop-file-validate, appstreamcli, man and python3 (scripts/setup.sh installs them)")
  endif()
endif()
