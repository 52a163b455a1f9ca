# Runs the documentation check on tests/data/docs, whose headers have planted
# gaps, and requires it to fail naming exactly those: the check must be able
# to fail, and must not flag private headers, private members or documented
# symbols.
foreach(var RUNDOXYGEN DOXYFILE FIXTURE_DIR WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND}
        -DMODE=check -DDOXYFILE=${DOXYFILE} -DSOURCE_DIR=${FIXTURE_DIR} -DWORK_DIR=${WORK_DIR}
        -P ${RUNDOXYGEN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
if(rc EQUAL 0)
    message(FATAL_ERROR "the check passed on headers with undocumented symbols:\n${report}")
endif()

set(failures)
foreach(planted PlantedClass plantedGetter PlantedKind plantedSignal plantedProtected
        plantedFreeFunction plantedGlobalFunction)
    if(NOT report MATCHES "core/undocumentedsample\\.h:[0-9]+: warning: [^\n]*${planted}")
        list(APPEND failures "not reported: ${planted}")
    endif()
endforeach()
foreach(clean documentedGetter DocumentedKind documentedProtected documentedMemberOfPlantedClass
        privateHelperIsNotChecked PrivateHeaderIsNotChecked privateHeaderMember privateHeaderFunction
        platform/documentedsample DocumentedGlobalSample setDocumentedValue documentedGlobalFunction)
    if(report MATCHES "warning: [^\n]*${clean}")
        list(APPEND failures "reported although documented or private: ${clean}")
    endif()
endforeach()
if(NOT report MATCHES "7 documentation warning")
    list(APPEND failures "expected 7 warnings, one per planted gap")
endif()
if(failures)
    string(REPLACE ";" "\n" failures "${failures}")
    message(FATAL_ERROR "${failures}\n--- check output:\n${report}")
endif()
message(STATUS "the check reports each planted gap once and nothing else")
