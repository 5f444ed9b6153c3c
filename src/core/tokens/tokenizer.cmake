# The cl100k_base rank table is compiled into tavrin_core: a small host tool converts the npm
# package's rank file into a C++ source at build time, so token counting works offline.
set(TAVRIN_CL100K_JSON ${TAVRIN_THIRD_PARTY}/tiktoken-1.0.22/encoders/cl100k_base.json)
set(TAVRIN_CL100K_SHA256 49a4e05dea02c8fafbd50cc4725c4aab8f39386c0afedef118e0dfebc2fe523a)

if(NOT EXISTS ${TAVRIN_CL100K_JSON})
  message(FATAL_ERROR "${TAVRIN_CL100K_JSON} is missing: run scripts/fetch-assets.sh")
endif()
file(SHA256 ${TAVRIN_CL100K_JSON} _tavrin_cl100k_sum)
if(NOT _tavrin_cl100k_sum STREQUAL TAVRIN_CL100K_SHA256)
  message(FATAL_ERROR "${TAVRIN_CL100K_JSON} does not match its pinned SHA-256")
endif()

add_executable(tavrin_tokenizer_ranks ${CMAKE_CURRENT_SOURCE_DIR}/core/tokens/TokenizerRankConverter.cxx)
target_link_libraries(tavrin_tokenizer_ranks PRIVATE Qt6::Core)
tavrin_warnings(tavrin_tokenizer_ranks)

set(_tavrin_cl100k_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/TokenizerCl100k.cpp)
add_custom_command(
  OUTPUT ${_tavrin_cl100k_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND tavrin_tokenizer_ranks ${TAVRIN_CL100K_JSON} ${_tavrin_cl100k_cpp}
  DEPENDS tavrin_tokenizer_ranks ${TAVRIN_CL100K_JSON}
  COMMENT "Compiling the cl100k_base rank table"
  VERBATIM)
set_source_files_properties(${_tavrin_cl100k_cpp} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON)
target_sources(tavrin_core PRIVATE ${_tavrin_cl100k_cpp})
