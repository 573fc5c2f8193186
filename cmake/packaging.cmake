# The desktop integration and the Debian package: `cpack -G DEB` in the build folder, after a
# build. Installs under /usr.
if(UNIX AND NOT APPLE)
  set(packaging_source ${PROJECT_SOURCE_DIR}/packaging/linux)
  # The AppStream component id, which names the desktop entry and the metainfo file alike.
  set(desktop_id invalid.quillmere.launcher)
  set(metainfo ${packaging_source}/${desktop_id}.metainfo.xml)
  file(READ ${metainfo} metainfo_text)
  if(NOT metainfo_text MATCHES "<release version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "${metainfo} has no <release> for version ${PROJECT_VERSION}: add one")
  endif()

  # Debian wants manual pages and changelogs compressed, without a time stamp in the gzip header.
  find_program(GZIP gzip REQUIRED)
  set(compressed_dir ${PROJECT_BINARY_DIR}/packaging)
  set(compressed)
  foreach(file quillmere-launcher.6 changelog)
    add_custom_command(
      OUTPUT ${compressed_dir}/${file}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${packaging_source}/${file} ${compressed_dir}/${file}
      COMMAND ${GZIP} -9nf ${compressed_dir}/${file}
      DEPENDS ${packaging_source}/${file}
      VERBATIM)
    list(APPEND compressed ${compressed_dir}/${file}.gz)
  endforeach()
  add_custom_target(quillmere-packaging-files ALL DEPENDS ${compressed})

  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quillmere-launcher)
  install(FILES ${packaging_source}/${desktop_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${compressed_dir}/quillmere-launcher.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES ${packaging_source}/copyright ${compressed_dir}/changelog.gz DESTINATION ${doc_dir})
endif()

set(CPACK_PACKAGE_NAME quillmere-launcher)
set(CPACK_PACKAGE_VENDOR "Quillmere Launcher developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for Quillmere: installs game versions and keeps save slots")
# The extended description below the summary, in lines within Debian's 80 columns.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Downloads and installs releases of the game Quillmere by their tag, keeps\n"
       "save slots beside them, copies the chosen slot into the game's data folder\n"
       "before a run and back into its slot on Save.\n"
       ".\n"
       "Started from the menu it keeps everything in\n"
       "~/.local/share/quillmere-launcher, set up on the first start.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillmere Launcher developers <launcher@quillmere.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# dpkg-shlibdeps names the libraries the program links (Qt, libcurl, libzip, the C++ runtime).
# It cannot see what is only used at run time: the CA certificates every HTTPS download checks
# against, the fonts the windows name (DejaVu Sans Condensed stands for "System", from the extra
# package), wine, which starts the game on every Run, and PulseAudio's client library, which plays
# the sound cues (without it they are silent).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-dejavu-extra, wine, libpulse0")

include(CPack)
