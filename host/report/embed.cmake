# Writes OUT, a C++ source holding the report's page, script and style from
# DIR as NUL-terminated byte arrays (bytes, not a string literal: no length
# limit and nothing to escape).
set(text "// Generated from host/report by embed.cmake: the report's page, script and style.\nnamespace fcs::host {\n")
foreach(pair "report.html;kReportPage" "report.js;kReportScript" "report.css;kReportStyle")
  list(GET pair 0 file)
  list(GET pair 1 name)
  file(READ "${DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const unsigned char ${name}[] = {\n${bytes}0};\n")
endforeach()
string(APPEND text "}  // namespace fcs::host\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
