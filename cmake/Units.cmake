# Bundles the library units, the entry module and the CLI's own unit with
# esbuild (cross-unit imports of quelt/*.mjs stay imports), then compiles them
# to bytecode with quelt-embed. Sets QUELT_UNITS_CPP (the five units of
# quelt-native) and QUELT_CLI_UNIT_CPP (the CLI unit) to the generated sources.

find_program(ESBUILD esbuild REQUIRED)

add_executable(quelt-embed tools/embed_units.cpp)
target_link_libraries(quelt-embed PRIVATE quickjs)

file(GLOB_RECURSE QUELT_UNIT_SOURCES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/quelt/*.mjs" "${PROJECT_SOURCE_DIR}/quelt/*.js")

set(QUELT_BUNDLE_DIR "${PROJECT_BINARY_DIR}/bundle/quelt")

# quelt_bundle(UNIT): bundles quelt/UNIT.mjs into ${QUELT_BUNDLE_DIR}/UNIT.mjs.
function(quelt_bundle unit)
  set(bundle "${QUELT_BUNDLE_DIR}/${unit}.mjs")
  add_custom_command(
    OUTPUT "${bundle}"
    COMMAND "${ESBUILD}" "quelt/${unit}.mjs" --bundle --format=esm --target=esnext
            "--external:quelt/*" --log-level=warning "--outfile=${bundle}"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    DEPENDS ${QUELT_UNIT_SOURCES}
    COMMENT "Bundling quelt/${unit}.mjs"
    VERBATIM)
endfunction()

foreach(unit native-entry compiler project runtime cli)
  quelt_bundle(${unit})
endforeach()

set(QUELT_UNITS_CPP "${PROJECT_BINARY_DIR}/generated/quelt_units.cpp")
add_custom_command(
  OUTPUT "${QUELT_UNITS_CPP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/generated"
  COMMAND quelt-embed "${QUELT_UNITS_CPP}"
          "quelt_shims=${PROJECT_SOURCE_DIR}/quelt/native-shims.js"
          "quelt_entry=${QUELT_BUNDLE_DIR}/native-entry.mjs"
          "quelt_compiler=${QUELT_BUNDLE_DIR}/compiler.mjs"
          "quelt_project=${QUELT_BUNDLE_DIR}/project.mjs"
          "quelt_runtime=${QUELT_BUNDLE_DIR}/runtime.mjs"
  DEPENDS quelt-embed "${PROJECT_SOURCE_DIR}/quelt/native-shims.js"
          "${QUELT_BUNDLE_DIR}/native-entry.mjs" "${QUELT_BUNDLE_DIR}/compiler.mjs"
          "${QUELT_BUNDLE_DIR}/project.mjs" "${QUELT_BUNDLE_DIR}/runtime.mjs"
  COMMENT "Compiling the script units to bytecode"
  VERBATIM)

set(QUELT_CLI_UNIT_CPP "${PROJECT_BINARY_DIR}/generated/quelt_cli_unit.cpp")
add_custom_command(
  OUTPUT "${QUELT_CLI_UNIT_CPP}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/generated"
  COMMAND quelt-embed "${QUELT_CLI_UNIT_CPP}" "quelt_cli=${QUELT_BUNDLE_DIR}/cli.mjs"
  DEPENDS quelt-embed "${QUELT_BUNDLE_DIR}/cli.mjs"
  COMMENT "Compiling the CLI unit to bytecode"
  VERBATIM)
