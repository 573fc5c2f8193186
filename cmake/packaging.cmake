# The Debian package: `cpack -G DEB` in the build folder, after a build. Installs under /usr.
set(CPACK_PACKAGE_NAME quillmere-launcher)
set(CPACK_PACKAGE_VENDOR "Quillmere Launcher developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for Quillmere: installs game versions and keeps save slots")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Downloads and installs releases of the game Quillmere into the folder it is started from, keeps save "
       "slots beside them, copies the chosen slot into the game's data folder before a run and back into its "
       "slot on Save.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillmere Launcher developers <launcher@quillmere.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# dpkg-shlibdeps names the libraries the program links (Qt, libcurl, libzip, the C++ runtime).
# It cannot see what is only loaded at run time: the CA certificates every HTTPS download checks
# against, and the font the windows name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")

include(CPack)
