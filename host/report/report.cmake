# The HTML report of a run (included by host/CMakeLists.txt after fcs-host).
# Its own page, script and style are compiled into the program; its charting
# library, uPlot, comes from the npm registry into the build tree (npm ci on
# the lock file beside this file) and travels beside the program in
# bin/fcs-report/, from where each report inlines it. Without npm, or when the
# registry cannot be reached, the build goes on and fcs-host writes everything
# but the report, with a warning.
set(report_dir "${CMAKE_CURRENT_SOURCE_DIR}/report")
set(report_assets "${CMAKE_CURRENT_BINARY_DIR}/report_assets.cpp")
add_custom_command(OUTPUT "${report_assets}"
  COMMAND "${CMAKE_COMMAND}" -DDIR=${report_dir} -DOUT=${report_assets} -P "${report_dir}/embed.cmake"
  DEPENDS "${report_dir}/report.html" "${report_dir}/report.js" "${report_dir}/report.css" "${report_dir}/embed.cmake"
  COMMENT "Embedding the report's page, script and style")
target_sources(fcs-host PRIVATE "${report_assets}")

set(FCS_NPM_DIR "${CMAKE_BINARY_DIR}/npm" CACHE INTERNAL "node_modules of the report's packages")
find_program(FCS_NPM npm)
if(FCS_NPM)
  set(chart "${FCS_HOST_DIR}/fcs-report/uPlot.iife.min.js")
  add_custom_command(OUTPUT "${chart}"
    COMMAND "${CMAKE_COMMAND}" -DNPM=${FCS_NPM} -DSOURCE=${report_dir} -DNPM_DIR=${FCS_NPM_DIR}
      -DTARGET=${FCS_HOST_DIR}/fcs-report -P "${report_dir}/npm_packages.cmake"
    DEPENDS "${report_dir}/package.json" "${report_dir}/package-lock.json" "${report_dir}/npm_packages.cmake"
    COMMENT "Fetching the report's charting library with npm")
  add_custom_target(fcs_report_chart ALL DEPENDS "${chart}")
else()
  message(WARNING "npm not found: fcs-host will write no report.html (tools/install-deps.sh installs npm)")
endif()
