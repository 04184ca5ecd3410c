# Turns the page's files into one C++ source at build time, so that vesk-setup serve carries its
# page inside the binary and needs nothing from the disk or the network at run time.
#
#   cmake -DOUT=assets_data.cpp -DFILES="a.html|b.js" -P embed.cmake
#
# Each file becomes an array of bytes with its name and media type; find_asset() in assets.cpp
# looks them up by path.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" FILES "${FILES}")
set(body "// Generated from src/setup/web by embed.cmake; edit the page's files, not this one.\n")
string(APPEND body "#include \"setup/web/assets.h\"\n\nnamespace vesk::setup::web {\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "embed.cmake: no media type for ${name}")
  endif()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${index}[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst Asset kAssets[] = {\n${table}};\n")
string(APPEND body "const std::size_t kAssetCount = ${index};\n\n}  // namespace vesk::setup::web\n")

# Written only when it changed, so that an unchanged page does not rebuild the binary.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL body)
  file(WRITE ${OUT} "${body}")
endif()
