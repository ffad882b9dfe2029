# Writes OUT, a header holding each shader file of SHADERS (paths separated by |) as a string
# constant named after the file without its extension, so that the library carries its
# shaders and a host needs no files beside its program.
# Usage: cmake -DOUT=header.hpp -DSHADERS="a.glsl|b.glsl" -P embed_shaders.cmake
string(REPLACE "|" ";" SHADERS "${SHADERS}")
set(text "// Generated at build time from the shader files; edit those, not this.\n#pragma once\n\nnamespace textren::builtin_shader {\n")
foreach(path IN LISTS SHADERS)
    get_filename_component(name "${path}" NAME_WE)
    file(READ "${path}" source)
    string(FIND "${source}" ")glsl\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${path} contains the raw string's closing delimiter")
    endif()
    string(APPEND text "constexpr char ${name}[] = R\"glsl(${source})glsl\";\n")
endforeach()
string(APPEND text "}  // namespace textren::builtin_shader\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
