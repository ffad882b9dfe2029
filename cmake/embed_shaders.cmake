# Writes the shaders the library and the demo use: each shader file of SHADERS (paths separated
# by |) with the lines of PRELUDE (the library's constants as #define lines) after its #version
# line, once as a string constant of the header OUT named after the file without its extension,
# so that the library carries its shaders and a host needs no files beside its program, and once
# as a file of the same name in the folder DIR, for the start-up that reads its shaders from files.
# Usage: cmake -DOUT=header.hpp -DDIR=shaders -DPRELUDE=prelude.glsl -DSHADERS="a.glsl|b.glsl" -P embed_shaders.cmake

# Writes `text` to `path` unless the file already holds it, so that nothing rebuilds needlessly.
function(write_if_different path text)
    file(WRITE "${path}.tmp" "${text}")
    file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
    file(REMOVE "${path}.tmp")
endfunction()

string(REPLACE "|" ";" SHADERS "${SHADERS}")
file(READ "${PRELUDE}" prelude)
file(MAKE_DIRECTORY "${DIR}")
set(text "// Generated at build time from the shader files; edit those, not this.\n#pragma once\n\nnamespace textren::builtin_shader {\n")
foreach(path IN LISTS SHADERS)
    get_filename_component(name "${path}" NAME_WE)
    get_filename_component(file_name "${path}" NAME)
    file(READ "${path}" source)
    string(FIND "${source}" "\n" version_end)
    if(version_end EQUAL -1 OR NOT source MATCHES "^#version ")
        message(FATAL_ERROR "${path} does not start with a #version line")
    endif()
    math(EXPR body_start "${version_end} + 1")
    string(SUBSTRING "${source}" 0 ${body_start} version)
    string(SUBSTRING "${source}" ${body_start} -1 body)
    set(source "${version}${prelude}${body}")
    string(FIND "${source}" ")glsl\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${path} contains the raw string's closing delimiter")
    endif()
    string(APPEND text "constexpr char ${name}[] = R\"glsl(${source})glsl\";\n")
    write_if_different("${DIR}/${file_name}" "${source}")
endforeach()
string(APPEND text "}  // namespace textren::builtin_shader\n")
write_if_different("${OUT}" "${text}")
