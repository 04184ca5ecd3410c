# Helpers shared by the source and test trees.

# vesk_layer(NAME): an object library built from every .cpp in src/NAME. Each layer of the daemon
# is one such library; the daemon, the tests, the fuzzers and the benchmarks pick the layers they
# need, so a test of one layer does not compile the others.
function(vesk_layer name)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(main|seam_os|appliance_runtime)\\.cpp$")
  if(NOT sources)
    message(FATAL_ERROR "vesk_layer(${name}): src/${name} holds no .cpp file")
  endif()
  add_library(vesk_${name} OBJECT ${sources})
  target_include_directories(vesk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# vesk_objects(OUT layer...): the object files of the given layers, for add_executable/add_library.
function(vesk_objects out)
  set(objs)
  foreach(layer IN LISTS ARGN)
    list(APPEND objs $<TARGET_OBJECTS:vesk_${layer}>)
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()
