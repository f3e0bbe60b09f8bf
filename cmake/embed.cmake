# morvane_embed_text(TARGET_SOURCE_VAR INPUT SYMBOL): turns a text file into a C++
# source defining `extern const std::string_view morvane::SYMBOL` holding its bytes, so that the
# page stays a real file in the tree and is still part of the one executable.
function(morvane_embed_text out_var input symbol)
  get_filename_component(name ${input} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}_embedded.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
