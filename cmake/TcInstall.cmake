# Where `cmake --install` puts the program, and the .deb that CPack makes from the same rules:
#   <prefix>/lib/mirelan/       the executable, tc_command_helper and the marker naming the folder ours
#   <prefix>/bin/mirelan        a link to the executable
#   <prefix>/share/applications, icons/hicolor, metainfo   named after the identifier
# Self-update replaces only a folder that holds the marker (and never one under /usr), so the
# package's copy is updated by the package manager and a build folder by a new build.

# The identity, read from the one place the program itself takes it from.
file(READ ${PROJECT_SOURCE_DIR}/config/include/config/identity.hpp tc_identity)
foreach(field product_name version identifier)
  if(NOT tc_identity MATCHES "${field} = \"([^\"]+)\"")
    message(FATAL_ERROR "config/identity.hpp gives no ${field}")
  endif()
  string(TOUPPER ${field} upper)
  set(TC_${upper} ${CMAKE_MATCH_1})
endforeach()
set(TC_PRODUCT ${TC_PRODUCT_NAME})
set(TC_SUMMARY "The Rota workspace in a desktop window, with computer access")
# The day this version was released, for the software centres; set with the version.
set(TC_RELEASE_DATE 2026-12-31)
set(TC_INSTALL_FOLDER lib/mirelan)
set(TC_MARKER_NAME mirelan-install.json)
set(data_out ${PROJECT_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${data_out})

install(TARGETS tallowcreek-desktop tc_command_helper RUNTIME DESTINATION ${TC_INSTALL_FOLDER})

# The marker, as the updater reads it: {"identifier": …, "version": …}.
file(WRITE ${data_out}/${TC_MARKER_NAME} "{\"identifier\":\"${TC_IDENTIFIER}\",\"version\":\"${TC_VERSION}\"}\n")
install(FILES ${data_out}/${TC_MARKER_NAME} DESTINATION ${TC_INSTALL_FOLDER})

file(CREATE_LINK ../${TC_INSTALL_FOLDER}/tallowcreek-desktop ${data_out}/mirelan SYMBOLIC)
install(FILES ${data_out}/mirelan DESTINATION bin)

# The desktop entry names the program by its full path under the prefix given at install
# time, which may differ from the configured one; so it is written then, straight to where
# it goes (nothing of an install is written into the build folder), and listed with the
# installed files.
install(CODE "
  set(TC_PRODUCT \"${TC_PRODUCT}\")
  set(TC_SUMMARY \"${TC_SUMMARY}\")
  set(TC_IDENTIFIER \"${TC_IDENTIFIER}\")
  set(TC_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/mirelan\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${TC_IDENTIFIER}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/data/app.desktop.in\" \"\${entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")

configure_file(${PROJECT_SOURCE_DIR}/data/app.metainfo.xml.in ${data_out}/${TC_IDENTIFIER}.metainfo.xml @ONLY)
install(FILES ${data_out}/${TC_IDENTIFIER}.metainfo.xml DESTINATION share/metainfo)

# Every icon size is drawn from the one image at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_source ${PROJECT_SOURCE_DIR}/data/icon.svg)
set(icon_files)
foreach(size_dir 16:16x16 22:22x22 24:24x24 32:32x32 48:48x48 64:64x64 128:128x128 256:128x128@2 256:256x256
        512:512x512)
  string(REPLACE ":" ";" parts ${size_dir})
  list(GET parts 0 size)
  list(GET parts 1 dir)
  set(out ${data_out}/icons/${dir}/${TC_IDENTIFIER}.png)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${data_out}/icons/${dir}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${out} ${icon_source}
    DEPENDS ${icon_source}
    COMMENT "Drawing the ${dir} icon"
    VERBATIM)
  list(APPEND icon_files ${out})
  install(FILES ${out} DESTINATION share/icons/hicolor/${dir}/apps)
endforeach()
add_custom_target(tc_icons ALL DEPENDS ${icon_files})
install(FILES ${icon_source} DESTINATION share/icons/hicolor/scalable/apps RENAME ${TC_IDENTIFIER}.svg)

# The package: the same files under /usr, its dependencies read from the libraries the
# program links, plus what commands run in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirelan)
set(CPACK_PACKAGE_VERSION ${TC_VERSION})
set(CPACK_PACKAGE_VENDOR "Tallow Creek")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TC_SUMMARY}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tallow Creek")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Commands run inside bubblewrap, in zsh, with outbound traffic through pasta; libcurl is
# opened when the first request is made, so the linked libraries do not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, zsh, passt, libcurl4")
include(CPack)
