# Configures a build of the app whose page build output is missing and builds
# the app: the build must fail with the reason instead of embedding the
# stand-in page. Run by CTest: cmake -DSOURCE=... -DWORK=... -DGENERATOR=... -P
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}" "-DPENWICK_UI_DIST=${WORK}/no-page"
          -DPENWICK_BUILD_TESTS=OFF -DPENWICK_BUILD_BENCH=OFF
  RESULT_VARIABLE configured
  OUTPUT_VARIABLE configure_output
  ERROR_VARIABLE configure_output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without the page failed:\n${configure_output}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target penwick
  RESULT_VARIABLE built
  OUTPUT_VARIABLE build_output
  ERROR_VARIABLE build_output)
file(REMOVE_RECURSE "${WORK}")
if(built EQUAL 0)
  message(FATAL_ERROR "the app was built without its page:\n${build_output}")
endif()
if(NOT build_output MATCHES "Quillnest's page is not built: [^\n]*/no-page/index.html is missing")
  message(FATAL_ERROR "the failed build does not say why:\n${build_output}")
endif()
