# The Debian package (cpack -G DEB in the build folder; tools/package.sh does it all).
# Programs, libraries and the help page in /opt/kvo; the tables and Temp/ in /var/opt/kvo and
# the settings in /etc/opt/kvo, reached from /opt/kvo through links, so every program still
# finds them beside itself. The maintainer scripts make the user kvo and the data.
set(kvo_deb ${CMAKE_SOURCE_DIR}/packaging/debian)
set(kvo_deb_out ${CMAKE_BINARY_DIR}/debian)
set(kvo_tools kvo-alerts kvo-backup kvo-bill kvo-capture kvo-import kvo-ini kvo-install kvo-rate
              kvo-report kvo-sql kvo-tariffs)
set(kvo_programs Kvo_term KVO_view kvo_dll kvo_edit kvo_xls)
# Everything the package holds, built by one target (tools/package.sh).
add_custom_target(kvo_package_programs)
foreach(t ${kvo_tools} ${kvo_programs})
    if(TARGET ${t})
        install(TARGETS ${t} RUNTIME DESTINATION opt/kvo LIBRARY DESTINATION opt/kvo)
        add_dependencies(kvo_package_programs ${t})
    endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Kvo_help.html DESTINATION opt/kvo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kvo-capture@.service DESTINATION lib/systemd/system)
install(FILES ${kvo_deb}/kvo.tmpfiles DESTINATION usr/lib/tmpfiles.d RENAME kvo.conf)
install(FILES ${kvo_deb}/kvo-view.desktop ${kvo_deb}/kvo-term.desktop
        DESTINATION usr/share/applications)
install(FILES ${kvo_deb}/copyright DESTINATION usr/share/doc/kvo)
install(FILES ${kvo_deb}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME kvo)

# Links: the data beside the programs, the tools on PATH.
file(MAKE_DIRECTORY ${kvo_deb_out}/links/opt ${kvo_deb_out}/links/bin ${kvo_deb_out}/man)
file(CREATE_LINK /var/opt/kvo/Base ${kvo_deb_out}/links/opt/Base SYMBOLIC)
file(CREATE_LINK /var/opt/kvo/Temp ${kvo_deb_out}/links/opt/Temp SYMBOLIC)
file(CREATE_LINK /etc/opt/kvo/Kvo_main.ini ${kvo_deb_out}/links/opt/Kvo_main.ini SYMBOLIC)
install(FILES ${kvo_deb_out}/links/opt/Base ${kvo_deb_out}/links/opt/Temp
              ${kvo_deb_out}/links/opt/Kvo_main.ini DESTINATION opt/kvo)

# Man pages from each tool's --help, and the changelog, compressed as Debian wants them.
set(kvo_man_pages)
foreach(t ${kvo_tools})
    if(TARGET ${t})
        file(CREATE_LINK /opt/kvo/${t} ${kvo_deb_out}/links/bin/${t} SYMBOLIC)
        install(FILES ${kvo_deb_out}/links/bin/${t} DESTINATION usr/bin)
        add_custom_command(
            OUTPUT ${kvo_deb_out}/man/${t}.1.gz
            COMMAND sh ${kvo_deb}/man_page.sh $<TARGET_FILE:${t}> ${PROJECT_VERSION}
                    ${kvo_deb_out}/man/${t}.1.gz
            DEPENDS ${t} ${kvo_deb}/man_page.sh)
        list(APPEND kvo_man_pages ${kvo_deb_out}/man/${t}.1.gz)
    endif()
endforeach()
add_custom_command(
    OUTPUT ${kvo_deb_out}/changelog.gz
    COMMAND gzip -9nc ${kvo_deb}/changelog > ${kvo_deb_out}/changelog.gz
    DEPENDS ${kvo_deb}/changelog)
add_custom_target(kvo_package_files DEPENDS ${kvo_man_pages} ${kvo_deb_out}/changelog.gz)
install(FILES ${kvo_man_pages} DESTINATION usr/share/man/man1)
install(FILES ${kvo_deb_out}/changelog.gz DESTINATION usr/share/doc/kvo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "KVO maintainers <kvo-maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call accounting for office telephone exchanges")
set(CPACK_PACKAGE_DESCRIPTION
    "KVO records the call lines an office telephone exchange prints (serial line or\n\
TCP), stores them in SQLite or PostgreSQL, and prices, searches and reports\n\
them:\n\
the administrator program KVO_view, the terminal Kvo_term, the capture service\n\
kvo-capture@.service and command-line tools for bills, reports and backups.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows need Qt's platform plugins, which no library names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kvo_deb}/postinst ${kvo_deb}/prerm ${kvo_deb}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
