# Fails when the committed page bindings differ from a fresh export of the command registry.
execute_process(COMMAND ${GENERATOR} ${FRESH} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vandrels-bindings failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FRESH} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "apps/desktop/web/src/bindings.ts is not the registry's current export; run `make bindings` and commit it")
endif()
