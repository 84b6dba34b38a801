# The built-in shader packs, made at build time: the sources here are assembled by kyshader,
# laid out in the two pack files by kyshaderpack, packed by kyarc into a block-compressed KYA
# image, and that image becomes a C++ array compiled into the library.
set(KY_PACK_SRC ${CMAKE_CURRENT_LIST_DIR})
set(KY_PACK_WORK ${CMAKE_BINARY_DIR}/generated/shader_packs)
set(KY_PACK_SHADERS)
foreach(name model_rigid_lit model_rigid_unlit model_skin4_lit model_skin4_unlit model_skin8_lit model_skin8_unlit)
  kylib_assemble_shader(out DESTINATION ${KY_PACK_WORK}/code ${KY_PACK_SRC}/${name}.vsa)
  list(APPEND KY_PACK_SHADERS ${out})
endforeach()
kylib_assemble_shader(KY_PACK_PIXEL DESTINATION ${KY_PACK_WORK}/code ${KY_PACK_SRC}/model_pixel.psa)
kylib_assemble_shader(KY_PACK_MIX DESTINATION ${KY_PACK_WORK}/code ${KY_PACK_SRC}/rgba_mix.psa)
kylib_assemble_shader(KY_PACK_INVERT DESTINATION ${KY_PACK_WORK}/code ${KY_PACK_SRC}/invert_filter.psa)
set(KY_PACK_DIR ${KY_PACK_WORK}/archive)
add_custom_command(OUTPUT ${KY_PACK_DIR}/MV1DefaultShaderPack.bin ${KY_PACK_DIR}/KyRgbaMixShaderPack.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KY_PACK_DIR}
  COMMAND $<TARGET_FILE:kyshaderpack> model ${KY_PACK_DIR}/MV1DefaultShaderPack.bin ${KY_PACK_SHADERS} ${KY_PACK_PIXEL}
  COMMAND $<TARGET_FILE:kyshaderpack> mix ${KY_PACK_DIR}/KyRgbaMixShaderPack.bin ${KY_PACK_MIX}
  COMMAND ${CMAKE_COMMAND} -E copy ${KY_PACK_INVERT} ${KY_PACK_DIR}/KyInvertFilter.pso
  DEPENDS kyshaderpack ${KY_PACK_SHADERS} ${KY_PACK_PIXEL} ${KY_PACK_MIX} ${KY_PACK_INVERT}
  COMMENT "Laying out the built-in shader packs" VERBATIM)
set(KY_PACK_IMAGE ${KY_PACK_WORK}/builtin_shaders.kya)
add_custom_command(OUTPUT ${KY_PACK_IMAGE}
  COMMAND $<TARGET_FILE:kyarc> pack ${KY_PACK_DIR} -o ${KY_PACK_IMAGE} --block
  DEPENDS kyarc ${KY_PACK_DIR}/MV1DefaultShaderPack.bin ${KY_PACK_DIR}/KyRgbaMixShaderPack.bin
  COMMENT "Packing the built-in shader packs" VERBATIM)
set(KY_PACK_CPP ${KY_PACK_WORK}/builtin_shader_archive.cpp)
add_custom_command(OUTPUT ${KY_PACK_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KY_PACK_IMAGE} -DOUTPUT=${KY_PACK_CPP} -P ${KY_PACK_SRC}/embed_archive.cmake
  DEPENDS ${KY_PACK_IMAGE} ${KY_PACK_SRC}/embed_archive.cmake
  COMMENT "Embedding the built-in shader archive" VERBATIM)
# The array is part of the library (the tools that make it link kylib_tooling, which has an
# empty one).
target_sources(kylib PRIVATE ${KY_PACK_CPP})
