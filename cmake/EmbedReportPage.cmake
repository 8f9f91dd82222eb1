# Makes the report page's header: report.html with report.css and report.js
# put inline, cut at the place of the data into the text before it and the
# text after it, each as raw string literals of at most ChunkLength bytes.
#
#   cmake -DPAGE_DIR=resources/report -DOUTPUT=report_page.h -P EmbedReportPage.cmake
cmake_minimum_required(VERSION 3.25)

set(delimiter "dupfind_page")
set(chunk_length 12000)  # well below the string length every compiler takes

file(READ "${PAGE_DIR}/report.html" page)
file(READ "${PAGE_DIR}/report.css" style)
file(READ "${PAGE_DIR}/report.js" script)

# Nothing of the page's own may end its element early or end a literal.
string(TOLOWER "${style}" lower_style)
string(TOLOWER "${script}" lower_script)
if(lower_style MATCHES "</style")
  message(FATAL_ERROR "report.css must not contain </style")
endif()
if(lower_script MATCHES "</script" OR lower_script MATCHES "<!--")
  message(FATAL_ERROR "report.js must not contain </script or <!--")
endif()
foreach(part page style script)
  string(FIND "${${part}}" ")${delimiter}\"" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the report page's ${part} contains the literal's delimiter )${delimiter}\"")
  endif()
endforeach()

string(REPLACE "{{style}}" "${style}" page "${page}")
string(REPLACE "{{script}}" "${script}" page "${page}")
string(FIND "${page}" "{{data}}" data_at)
if(data_at EQUAL -1)
  message(FATAL_ERROR "report.html has no {{data}}")
endif()
string(SUBSTRING "${page}" 0 ${data_at} before)
math(EXPR after_at "${data_at} + 8")
string(SUBSTRING "${page}" ${after_at} -1 after)

function(literals_of text result)
  string(LENGTH "${text}" length)
  set(pieces "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${text}" ${at} ${chunk_length} piece)
    string(APPEND pieces "    R\"${delimiter}(${piece})${delimiter}\",\n")
    math(EXPR at "${at} + ${chunk_length}")
  endwhile()
  set(${result} "${pieces}" PARENT_SCOPE)
endfunction()
literals_of("${before}" before_literals)
literals_of("${after}" after_literals)

set(header "// Made from resources/report by cmake/EmbedReportPage.cmake; do not edit.
#pragma once

#include <string_view>

namespace dupfinder::report_page {

// The page up to its data, in pieces written one after the other.
inline constexpr std::string_view BeforeData[] = {
${before_literals}};

// The page after its data.
inline constexpr std::string_view AfterData[] = {
${after_literals}};

}  // namespace dupfinder::report_page
")
# Copied only when changed, so that an unchanged page rebuilds nothing.
file(WRITE "${OUTPUT}.new" "${header}")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.new")
