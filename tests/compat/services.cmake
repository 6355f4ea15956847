# The Windows 9x services and the OCR eligibility classifier, linked from their objects with the
# library's (as core_internal_tests does), against the bridge's stand-in port for the companion.
# The test program provides QIVUTIL's Utils_IsWin95Family itself.
set(_compat_services_deps)
foreach(t XQIVUTIL ZAZEVOV RERIRER LinksRes REVUDIVU DARUDIR PDFUtil)
  if(TARGET ${t})
    list(APPEND _compat_services_deps ${t})
  endif()
endforeach()

qiv_add_gtest(compat_services_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Win9xServicesTests.cpp ${CMAKE_CURRENT_SOURCE_DIR}/OcrEligibilityTests.cpp
          ${CMAKE_SOURCE_DIR}/tests/links/bridge16/TestPort16.cpp
          $<TARGET_OBJECTS:qiv_compat_services> $<TARGET_OBJECTS:qivlink_objs>
  LIBS TQUtilLib PDFUtil ${QIV_QIVLINK3_SYSLIBS}
  DEPENDS ${_compat_services_deps})
target_include_directories(compat_services_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/links/bridge16)
