# The developer CLI `quelt`: the same engine set-up and embedded library units
# as quelt-native, plus its own script unit (quelt/cli.mjs) and a few file and
# stream functions (host/cli/). Installed beside quelt-native.

add_executable(quelt host/cli/main.cpp host/cli/cli_io.cpp host/cli/cli_registry.cpp
               "${QUELT_UNITS_CPP}" "${QUELT_CLI_UNIT_CPP}")
target_link_libraries(quelt PRIVATE quelt_host_core)
target_compile_options(quelt PRIVATE ${QUELT_WARNINGS})
if(NOT QUELT_SANITIZE)
  target_link_options(quelt PRIVATE -static-libstdc++ -static-libgcc)
endif()

include(GNUInstallDirs)
install(TARGETS quelt-native quelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${PROJECT_SOURCE_DIR}/docs/language.md" DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

if(QUELT_TESTS)
  add_test(NAME cli
    COMMAND bash "${PROJECT_SOURCE_DIR}/tests/cli/run-cli-tests.sh"
            "$<TARGET_FILE:quelt>" "$<TARGET_FILE:quelt-native>" "$<TARGET_FILE:quelt-request>"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(cli PROPERTIES LABELS "cli" TIMEOUT 600)
endif()
