# The shader compiler is built on LLVM (Debian's llvm-15-dev). Only shader_jit.cpp sees LLVM's
# headers; the libraries link the shared libLLVM.
find_package(LLVM 15 REQUIRED CONFIG HINTS /usr/lib/llvm-15/lib/cmake/llvm)
separate_arguments(KYSHADER_LLVM_DEFINITIONS UNIX_COMMAND "${LLVM_DEFINITIONS}")
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/platform/d3d9/shader/shader_jit.cpp PROPERTIES
  COMPILE_OPTIONS "-isystem;${LLVM_INCLUDE_DIRS};${KYSHADER_LLVM_DEFINITIONS};-fno-rtti;-fexec-charset=UTF-8")
find_library(KYSHADER_LIBLLVM NAMES LLVM-${LLVM_VERSION_MAJOR} LLVM PATHS ${LLVM_LIBRARY_DIR} NO_DEFAULT_PATH REQUIRED)
foreach(lib kylib kylib_tooling)
  target_link_libraries(${lib} PUBLIC ${KYSHADER_LIBLLVM})
endforeach()
