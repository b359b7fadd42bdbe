# Compiles lock_rule.cpp for one shape: the shape "accepted" must compile, any
# other must fail in without_gil, or at an opt-in written where Python is seen
# (not for some unrelated reason).
# -DCXX=compiler -DSOURCE=file -DSHAPE=name -DINCLUDES=dir|dir|...
set(args -std=c++20 -fsyntax-only -DPy_LIMITED_API=0x030a0000 -DSHAPE_${SHAPE}=1)
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
foreach(dir IN LISTS INCLUDES)
  list(APPEND args -I${dir})
endforeach()
execute_process(COMMAND ${CXX} ${args} ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(SHAPE STREQUAL "accepted")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the accepted shape does not compile:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "shape ${SHAPE} compiles, but runs Python-reaching work without the lock")
elseif(NOT out MATCHES "no matching function for call to [^a-z]*without_gil" AND
       NOT out MATCHES "may not be declared free of Python where Python is seen")
  message(FATAL_ERROR "shape ${SHAPE} fails, but not in without_gil:\n${out}")
else()
  message(STATUS "shape ${SHAPE} refused")
endif()
