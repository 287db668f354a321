# Writes OUTPUT, a C++ source of the web player's files as byte arrays behind the functions
# of WebPlayerFiles.h: ENGINE (the .wasm; empty or missing: an empty engine), SCRIPT and PAGE.
# Usage: cmake -DENGINE=... -DSCRIPT=... -DPAGE=... -DOUTPUT=... -P EmbedFiles.cmake
function(od_array name file out)
  set(bytes "")
  if(file AND EXISTS "${file}")
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  endif()
  string(LENGTH "${bytes}" length)
  math(EXPR size "${length} / 5")
  # One byte more than the file, so that an empty file is an array too; the size says the file's.
  set(${out} "const unsigned char ${name}[] = {${bytes}0};\nconstexpr std::size_t ${name}Size = ${size};\n" PARENT_SCOPE)
endfunction()
od_array(EngineBytes "${ENGINE}" engine)
od_array(ScriptBytes "${SCRIPT}" script)
od_array(PageBytes "${PAGE}" page)
file(WRITE "${OUTPUT}.new" "// Made by web/EmbedFiles.cmake at build time.\n#include \"WebPlayerFiles.h\"\n\nnamespace odpack {\nnamespace {\n${engine}${script}${page}} // namespace\n\nTWebFile WebEngineFile() { return {EngineBytes, EngineBytesSize}; }\nTWebFile WebScriptFile() { return {ScriptBytes, ScriptBytesSize}; }\nTWebFile WebPageFile() { return {PageBytes, PageBytesSize}; }\n\n} // namespace odpack\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
