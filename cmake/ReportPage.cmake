# The HTML report's page (resources/report) as a header made at build time:
# DUPFINDER_REPORT_PAGE_HEADER names it, for the target that writes the page.
set(report_page_dir ${PROJECT_SOURCE_DIR}/resources/report)
set(DUPFINDER_REPORT_PAGE_HEADER ${PROJECT_BINARY_DIR}/generated/report_page.h)
add_custom_command(
  OUTPUT ${DUPFINDER_REPORT_PAGE_HEADER}
  COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${report_page_dir} -DOUTPUT=${DUPFINDER_REPORT_PAGE_HEADER}
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedReportPage.cmake
  DEPENDS ${report_page_dir}/report.html ${report_page_dir}/report.css ${report_page_dir}/report.js
          ${PROJECT_SOURCE_DIR}/cmake/EmbedReportPage.cmake
  COMMENT "Embedding the report page"
  VERBATIM)
