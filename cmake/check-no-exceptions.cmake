# Fails the appliance build when the daemon binary holds C++ exception machinery: a throw, the
# personality routine or the demangler of the verbose terminate handler. They come back when a
# daemon layer uses something that can throw (a growing container, a throwing new), and they
# triple the binary's size. Run as: cmake -DNM=... -DBINARY=... -P check-no-exceptions.cmake
execute_process(COMMAND ${NM} ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${BINARY} failed")
endif()
string(REGEX MATCHALL "[^\n]*(__cxa_throw|__gxx_personality_v0|__cxa_demangle)[^\n]*" found
       "${symbols}")
if(found)
  list(JOIN found "\n" lines)
  message(FATAL_ERROR "${BINARY} holds exception machinery; the daemon must not throw:\n${lines}\n"
                      "Link with -Wl,--trace-symbol=__cxa_throw to see what pulls it in.")
endif()
