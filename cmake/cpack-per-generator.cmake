# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): the .rpm gets
# its own layout of the installed files (rpm-layout.cmake).
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_PRE_BUILD_SCRIPTS ${CPACK_VLK_RPM_LAYOUT_SCRIPT})
endif()
