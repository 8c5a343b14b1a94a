# cmake -DPROGRAM=<make-demo-app> -DFOLDER=<folder> [-DOPTION=--camera-view] -P MakeDemoApp.cmake
# The demo app made afresh: nothing of an earlier run's app is left in it.
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND "${PROGRAM}" ${OPTION} "${FOLDER}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${OPTION} ${FOLDER} failed (${result})")
endif()
