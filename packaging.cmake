# The rig as one Debian package, cpack -G DEB in the build tree: what
# cmake --install puts under its prefix (rxfan, rsscheck, the rig and their
# manual pages), under /usr. Built on the card stand-in it is the package of
# a host without the card; built with QDMA_DRIVER_LIBRARY, a card's.
set(RIG_PACKAGE_CONTACT "rxfan rig maintainers <rxfan-rig@localhost>" CACHE STRING
    "maintainer of the Debian package")
set(RIG_PACKAGE_DEPENDS "" CACHE STRING
    "further Debian packages the package depends on, comma-separated (the card driver's, say)")

# What the installed programs need at run time on Debian 12: the libraries
# that rxfan and rsscheck link (a test compares this list with their
# NEEDED entries), the drivers that DPDK loads as plug-ins for rxfan's
# packet pool and its port, and the rig's Python.
set(rig_depends "libc6 (>= 2.34)" python3 python3-matplotlib)
if(TARGET rxfan)
  list(APPEND rig_depends libstdc++6 libgcc-s1 librte-eal23 librte-ethdev23 librte-mbuf23
       librte-mempool23 librte-ring23 librte-mempool-ring23)
  if(QDMA_DRIVER_LIBRARY)
    list(APPEND rig_depends librte-bus-pci23)
    set(rig_package_kind "rxfan built against the card's driver")
  else()
    list(APPEND rig_depends librte-bus-vdev23 librte-net-null23)
    set(rig_package_kind "rxfan on the card stand-in, for hosts without the card")
  endif()
else()
  set(rig_package_kind "without rxfan: judging runs only")
endif()
list(JOIN rig_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
if(RIG_PACKAGE_DEPENDS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${RIG_PACKAGE_DEPENDS}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rxfan-rig)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RIG_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "test rig for a PCIe card that spreads traffic over 16 queues by Toeplitz RSS")
# The summary above is the description's first line.
set(CPACK_PACKAGE_DESCRIPTION "rxfan drives traffic through the card and shows the card's
counters beside the host's; rsscheck proves from the per-queue dump logs
that every flow, and its reverse, landed on the queue its hash selects;
rig runs and judges. This build: ${rig_package_kind}.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
