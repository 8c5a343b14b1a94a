# cmake -DPROGRAM=<make-demo-app> -DFOLDER=<folder> [-DOPTION=--camera-view] -P MakeDemoApp.cmake
# The demo app made afresh: nothing of an earlier run's app is left in it.
# It is written beside the folder, under a name of this run's own, and
# swapped in whole: tests copy the folder, and another test run of the same
# build (one module's tests run while the whole set runs) remakes it;
# written in place, a copy taken meanwhile held half an app.
string(RANDOM LENGTH 8 run)
set(part "${FOLDER}.part-${run}")
set(old "${FOLDER}.old-${run}")
execute_process(COMMAND "${PROGRAM}" ${OPTION} "${part}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE "${part}")
  message(FATAL_ERROR "${PROGRAM} ${OPTION} ${FOLDER} failed (${result})")
endif()
if(EXISTS "${FOLDER}")
  file(RENAME "${FOLDER}" "${old}")
endif()
# A run that swapped its own app in at the same moment has made the same app.
file(RENAME "${part}" "${FOLDER}" RESULT swapped)
file(REMOVE_RECURSE "${old}" "${part}")
