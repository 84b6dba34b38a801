# Runs the graph demo for five frames with and without the device; each run leaves a capture,
# which must be a PNG (without the device, the window painted from the software screen).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(mode device software)
  set(flag)
  if(mode STREQUAL "software")
    set(flag --software)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env KYLIB_VIDEO=dummy KYLIB_AUDIO=dummy SDL_VIDEODRIVER=dummy
                          SDL_AUDIODRIVER=dummy KYLIB_EXIT_AFTER_FRAMES=5 KYLIB_CAPTURE=${WORK}/${mode}.png ${DEMO} ${flag}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the demo (${mode}) ended with ${result}")
  endif()
  if(NOT EXISTS ${WORK}/${mode}.png)
    message(FATAL_ERROR "no capture was written (${mode})")
  endif()
  file(READ ${WORK}/${mode}.png head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "the capture is not a PNG (${mode}: ${head})")
  endif()
endforeach()
