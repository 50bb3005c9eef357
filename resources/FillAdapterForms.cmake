# Writes a document with the adapter forms of the registry's table, as
# rk_adapter_forms prints them, and the project version filled in:
#   cmake -DFORMS_TOOL=... -DTEMPLATE=... -DOUTPUT=... -DPROJECT_VERSION=... -P FillAdapterForms.cmake
# In the template, @RK_ADAPTER_FORMS_TROFF@ stands for the man-page lines and
# @RK_ADAPTER_FORMS_WORDS@ for the completion's words, "\n" between them as
# bash's $'...' quoting reads it.
foreach(shape IN ITEMS troff completion)
  execute_process(COMMAND ${FORMS_TOOL} ${shape} OUTPUT_VARIABLE forms_${shape} RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR forms_${shape} STREQUAL "")
    message(FATAL_ERROR "${FORMS_TOOL} ${shape} failed (${status})")
  endif()
  string(STRIP "${forms_${shape}}" forms_${shape})
endforeach()
set(RK_ADAPTER_FORMS_TROFF "${forms_troff}")
string(REPLACE "\n" "\\n" RK_ADAPTER_FORMS_WORDS "${forms_completion}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
