# npm ci of the report's packages into NPM_DIR (from the package.json and
# lock file in SOURCE), then uPlot's script, style sheet and licence into
# TARGET. A failure is a warning: the build goes on without the report.
file(MAKE_DIRECTORY "${NPM_DIR}")
file(COPY "${SOURCE}/package.json" "${SOURCE}/package-lock.json" DESTINATION "${NPM_DIR}")
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --ignore-scripts --loglevel=error
  WORKING_DIRECTORY "${NPM_DIR}" RESULT_VARIABLE failed)
set(dist "${NPM_DIR}/node_modules/uplot/dist")
if(failed OR NOT EXISTS "${dist}/uPlot.iife.min.js")
  message(WARNING "npm ci of the report's packages failed: fcs-host will write no report.html")
  return()
endif()
file(MAKE_DIRECTORY "${TARGET}")
# The script last: the build's mark that all is there, dated now (npm dates
# the files of a package in 1985).
foreach(file "${dist}/uPlot.min.css" "${NPM_DIR}/node_modules/uplot/LICENSE" "${dist}/uPlot.iife.min.js")
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${TARGET}/${name}")
  file(TOUCH "${TARGET}/${name}")
endforeach()
