# How the program installs on a Linux desktop (cmake --install) and how
# `cpack -G DEB` turns that into a Debian package. The desktop data lives in
# data/; everything generated from it lands in the build folder's data/.
include(GNUInstallDirs)

# The AppStream component id: the reverse of a domain name the maker holds.
set(KW52_APPSTREAM_ID "org.kw52.kw52" CACHE STRING "AppStream component id (reverse domain name)")
set(KW52_PACKAGE_MAINTAINER "览拾 developers <maintainers@kw52.invalid>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# The icon's name in the theme; the windows ask for it by this name.
set(KW52_ICON_NAME kw52)
set(KW52_DATA_OUT ${CMAKE_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${KW52_DATA_OUT})

# Release date of this version: SOURCE_DATE_EPOCH when the builder sets it
# (reproducible builds), else the date of the commit being built, else today.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE kw52_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE kw52_git_status ERROR_QUIET)
    if(kw52_git_status EQUAL 0 AND kw52_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${kw52_commit_time})
      set(kw52_epoch_from_git ON)
    endif()
  endif()
endif()
string(TIMESTAMP KW52_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KW52_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(kw52_epoch_from_git)
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

# Programs.
install(TARGETS kw52 kw52-snap kw52-snap-engine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The engine's web-process module, where the programs look for it.
install(TARGETS kw52-page-headers LIBRARY DESTINATION ${KW52_WEB_EXTENSIONS_DIR})

# Desktop entry and AppStream metainfo.
install(FILES ${CMAKE_SOURCE_DIR}/data/kw52.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_SOURCE_DIR}/data/metainfo.xml.in
               ${KW52_DATA_OUT}/${KW52_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${KW52_DATA_OUT}/${KW52_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon in the hicolor theme: PNGs rendered from the SVG source at every
# size a desktop asks for, and the SVG itself as the scalable one.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(KW52_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/icons-svg/kw52.svg)
set(KW52_ICON_SIZES 16 24 32 48 64 128 256)
set(kw52_icon_pngs)
foreach(size ${KW52_ICON_SIZES})
  set(dir ${KW52_DATA_OUT}/icons/hicolor/${size}x${size}/apps)
  set(png ${dir}/${KW52_ICON_NAME}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${KW52_ICON_SVG}
    DEPENDS ${KW52_ICON_SVG}
    COMMENT "Rendering the ${size}-px program icon"
    VERBATIM)
  list(APPEND kw52_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KW52_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KW52_ICON_NAME}.svg)

# The manual page of kw52-snap, from its scdoc source, compressed as Debian
# ships manual pages.
find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
set(KW52_SNAP_MAN_SOURCE ${CMAKE_SOURCE_DIR}/data/kw52-snap.1.scd)
set(KW52_SNAP_MAN ${KW52_DATA_OUT}/kw52-snap.1.gz)
add_custom_command(
  OUTPUT ${KW52_SNAP_MAN}
  COMMAND sh -c "\"$1\" < \"$2\" | \"$3\" -9n > \"$4\"" sh ${SCDOC} ${KW52_SNAP_MAN_SOURCE} ${GZIP} ${KW52_SNAP_MAN}
  DEPENDS ${KW52_SNAP_MAN_SOURCE}
  COMMENT "Writing the kw52-snap manual page"
  VERBATIM)
install(FILES ${KW52_SNAP_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Bash completion, in bash-completion's own folder under the prefix (what
# `pkg-config --variable=completionsdir bash-completion` names for /usr).
install(FILES ${CMAKE_SOURCE_DIR}/data/kw52-snap.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kw52-snap)

# systemd units for the capture service and for workers, where systemd
# looks for a package's units. Their ExecStart names kw52-snap alone: systemd
# finds it in /usr/bin or /usr/local/bin.
install(FILES ${CMAKE_SOURCE_DIR}/data/kw52-snap.service ${CMAKE_SOURCE_DIR}/data/kw52-snap-worker@.service
        DESTINATION lib/systemd/system)

# Licence and changelog, where Debian packages keep them.
configure_file(${CMAKE_SOURCE_DIR}/data/changelog.in ${KW52_DATA_OUT}/changelog @ONLY)
set(KW52_CHANGELOG_GZ ${KW52_DATA_OUT}/changelog.gz)
add_custom_command(
  OUTPUT ${KW52_CHANGELOG_GZ}
  COMMAND ${GZIP} -9nkf ${KW52_DATA_OUT}/changelog
  DEPENDS ${KW52_DATA_OUT}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
install(FILES ${KW52_CHANGELOG_GZ} ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(kw52_desktop_data ALL DEPENDS ${kw52_icon_pngs} ${KW52_SNAP_MAN} ${KW52_CHANGELOG_GZ})

# The Debian package: `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME kw52)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KW52_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "whole-page web screenshots (览拾)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "览拾 takes pictures of whole web pages: one picture from the top of a
document to the bottom of its scroll length. The desktop program kw52
stays in the notification area and offers a screenshot browser and a quick
snapshot window; kw52-snap captures pages from scripts, without a display.")
# Library packages come from what the programs link (dpkg-shlibdeps); the
# rest is what they load or start at run time: GStreamer's plugins (the
# engine's media and the shutter sound), TLS for the engine and libsoup,
# Xvfb for kw52-snap without a display, the web process sandbox, and a font
# for the Chinese interface.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, glib-networking, xvfb, bubblewrap, xdg-dbus-proxy, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
